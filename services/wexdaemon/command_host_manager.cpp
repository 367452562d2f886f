#include "services/wexdaemon/command_host_manager.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "archive/crak_file.h"
#include "assetdb/command_host.h"
#include "foundation/tbuffer.h"
#include "platform/system/entry_open.h"
#include "services/wexdaemon/daemon_log.h"
#include "services/wexdaemon/data_paths.h"
#include "services/wexdaemon/folder_ops.h"

namespace wexd {

namespace {

// How often a waiting call looks whether the host's link or process is gone.
constexpr std::chrono::milliseconds kLookStep{50};

// The process still runs the program started: a process id may have been reused since.
bool StillRunsProgram(Sys::ProcessId pid, const std::string& program) {
    if (pid == 0 || !Sys::IsProcessAlive(pid)) return false;
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(program, ec);
    return !ec && Sys::GetProcessExecutable(pid) == real.string();
}

constexpr const char* kStopping = "the daemon is stopping";

// What a call is, by its command id (the payload's first word), for those who wait behind it.
const char* CallName(const std::vector<uint8_t>& payload) {
    uint32_t id = UINT32_MAX;
    if (payload.size() >= 4) std::memcpy(&id, payload.data(), 4);
    switch (id) {
        case kHostCallValidate:
            return "a validation";
        case kHostCallTextureConvert:
            return "a texture conversion";
        case kHostCallSaveToDisk:
            return "saving an archive";
        case kHostCallInstall:
            return "an archive install";
        default:
            return "a call";
    }
}

// The requester of a call that stops when it goes has gone.
bool RequesterGone(const CommandHostManager::Requester* requester) {
    return requester != nullptr && requester->stopsWhenGone && requester->link &&
           requester->link->IsGone();
}

// True, with why (and logged), when the call's requester has gone before the call went out: it
// is then not made.
bool NotWanted(const CommandHostManager::Requester* requester, const char* when, std::string& why) {
    if (!RequesterGone(requester)) return false;
    why = std::string("whoever asked for it had gone ") + when;
    DaemonLog("command-host call not made: %s", why.c_str());
    return true;
}

// A token no other host can have guessed: 16 random bytes in hex.
std::string NewHostToken() {
    uint8_t bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    std::string token;
    for (uint8_t b : bytes) {
        token += "0123456789abcdef"[b >> 4];
        token += "0123456789abcdef"[b & 15];
    }
    return token;
}

constexpr std::string_view kHandOverPrefix = "archive-";
constexpr std::string_view kHandOverSuffix = ".crak";

std::string CacheFolder(const std::string& dataRoot) {
    return DataPaths{dataRoot}.Cache();
}

}  // namespace

std::string ArchiveHandOverPath(const std::string& dataRoot, uint32_t word) {
    return CacheFolder(dataRoot) + "/" + std::string(kHandOverPrefix) + std::to_string(word) +
           std::string(kHandOverSuffix);
}

bool HaveArchiveHandOverFolder(const std::string& dataRoot, std::string& why) {
    return UseDataFolder(dataRoot, CacheFolder(dataRoot), why);
}

size_t RemoveLeftArchiveHandOvers(const std::string& dataRoot) {
    const std::string cache = CacheFolder(dataRoot);
    // Never through a link: what it leads to is not the daemon's to clear.
    if (std::string why; !UseDataFolder(dataRoot, cache, why, false)) {
        if (errno != ENOENT) DaemonLog("%s; no archive file was looked for there", why.c_str());
        return 0;
    }
    size_t removed = 0;
    for (const std::string& name : ListFolder(cache)) {
        if (!name.starts_with(kHandOverPrefix) || !name.ends_with(kHandOverSuffix)) continue;
        const std::string path = cache + "/" + name;
        switch (RemoveCrakFileUnlessHeld(path)) {
            case CrakLeftover::kRemoved:
                DaemonLog("removed the archive file %s an earlier run left", path.c_str());
                ++removed;
                break;
            case CrakLeftover::kHeld:
                DaemonLog("the archive file %s is a command host's still; left", path.c_str());
                break;
            case CrakLeftover::kNotAFile:
                DaemonLog("%s is not a regular file; left alone", path.c_str());
                break;
            case CrakLeftover::kFailed:
                if (errno == ENOENT) break;  // gone meanwhile
                DaemonLog("cannot remove the archive file %s: %s", path.c_str(),
                          std::strerror(errno));
                break;
        }
    }
    return removed;
}

CommandHostManager::CommandHostManager(Options options) : options_(std::move(options)) {}

CommandHostManager::~CommandHostManager() = default;

void CommandHostManager::Register(const std::shared_ptr<NoteSink>& link, std::string_view token) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A host started by a daemon that has ended would serve one it never linked to.
    if (!token.empty() && (launchedToken_.empty() || token != launchedToken_)) {
        DaemonLog(
            "link %llu asked to be the command host as a host this daemon did not start; "
            "closed",
            static_cast<unsigned long long>(link->LinkId()));
        link->Close();
        return;
    }
    if (host_ && !host_->IsGone()) {
        DaemonLog("link %llu asked to be the command host; link %llu is; ignored",
                  static_cast<unsigned long long>(link->LinkId()),
                  static_cast<unsigned long long>(host_->LinkId()));
        return;
    }
    host_ = link;
    DaemonLog("link %llu is the command host", static_cast<unsigned long long>(link->LinkId()));
    changed_.notify_all();
}

void CommandHostManager::Answer(uint64_t linkId, const void* bytes, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!host_ || host_->LinkId() != linkId || !waiting_) {
        DaemonLog("link %llu sent a command-host answer nobody waits for; ignored",
                  static_cast<unsigned long long>(linkId));
        return;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    answer_.assign(p, p + length);
    answered_ = true;
    changed_.notify_all();
}

void CommandHostManager::NoteHandle(uint64_t linkId, uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_ && host_ && host_->LinkId() == linkId) callHandles_.insert(handle);
}

uint64_t CommandHostManager::HostLink() {
    std::lock_guard<std::mutex> lock(mutex_);
    return host_ && !host_->IsGone() ? host_->LinkId() : 0;
}

Sys::ProcessId CommandHostManager::LaunchedHost() {
    std::lock_guard<std::mutex> lock(mutex_);
    return launched_;
}

void CommandHostManager::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

bool CommandHostManager::IsStopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void CommandHostManager::ForgetLaunchedLocked() {
    launched_ = 0;
    launchedToken_.clear();
}

bool CommandHostManager::HostGoneLocked() const {
    return !host_ || host_->IsGone();
}

bool CommandHostManager::HaveHostLocked(std::unique_lock<std::mutex>& lock, std::string& why) {
    if (!HostGoneLocked()) return true;
    host_.reset();
    if (options_.program.empty()) {
        why =
            "no command host is registered, and none is started for a database outside the "
            "install's own UserData folder";
        return false;
    }
    if (::access(options_.program.c_str(), X_OK) != 0) {
        why = "there is no " + options_.program + " to run as the command host";
        return false;
    }
    Sys::LaunchRequest request;
    request.file = options_.program;
    // With its engine log on standard output, the host's own account of each call (what it
    // was, whether it was stopped early and why) lands in its log file beside the daemon's.
    request.arguments = {"wexcommandhost", "norender", "-kivlog"};
    request.directory = options_.program.substr(0, options_.program.find_last_of('/'));
    // Opened here, under the lock, by an open that never waits; a log that cannot be written
    // as a file of the daemon's own (a fifo or a link in its place) costs the host's account of
    // its calls, never the calls: the host's output is then discarded.
    int log = -1;
    if (!options_.logFile.empty()) {
        const Sys::EntryOpen opened = Sys::OpenOwnFileToWrite(AT_FDCWD, options_.logFile.c_str(),
                                                              Sys::OwnFileWrite::kAppend, log);
        if (opened != Sys::EntryOpen::kOpened)
            DaemonLog("the command host's output is discarded: %s",
                      Sys::CannotWriteReason(options_.logFile, opened).c_str());
    }
    request.outputFile = log;
    const std::string token = NewHostToken();
    request.environment = {std::string(kHostTokenEnvironment) + "=" + token};
    Sys::ProcessId pid = Sys::LaunchDetached(request);
    if (log != -1) ::close(log);
    if (pid == 0) {
        why = "the command host " + options_.program + " could not be started";
        return false;
    }
    launched_ = pid;
    launchedToken_ = token;
    DaemonLog("started the command host (process %u)", pid);
    auto deadline = std::chrono::steady_clock::now() + options_.registerWait;
    while (HostGoneLocked()) {
        if (!Sys::IsProcessAlive(pid)) {
            why = "the command host ended before it registered (see " + options_.logFile + ")";
            ForgetLaunchedLocked();
            return false;
        }
        if (stopping_ || std::chrono::steady_clock::now() >= deadline) {
            why = stopping_ ? kStopping : "the command host did not register in time";
            Sys::TerminateProcess(pid);
            ForgetLaunchedLocked();
            return false;
        }
        changed_.wait_for(lock, kLookStep);
    }
    return true;
}

void CommandHostManager::FailLocked(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<NoteSink> host = std::move(host_);
    if (StillRunsProgram(launched_, options_.program)) {
        DaemonLog("ending the command host (process %u)", launched_);
        Sys::TerminateProcess(launched_);
    }
    ForgetLaunchedLocked();
    std::set<uint64_t> handles;
    handles.swap(callHandles_);
    lock.unlock();
    for (uint64_t handle : handles)
        if (options_.revert) options_.revert(handle);
    lock.lock();
}

void CommandHostManager::WaitForTurnLocked(std::unique_lock<std::mutex>& lock, uint64_t ticket,
                                           const Requester* requester) {
    const auto since = std::chrono::steady_clock::now();
    bool told = requester == nullptr || !requester->link || requester->transactionId == 0;
    while (serving_ != ticket && !stopping_) {
        changed_.wait_for(lock, kLookStep);
        const auto now = std::chrono::steady_clock::now();
        if (told || serving_ == ticket || now - since < options_.busyNotice) continue;
        told = true;
        // Said once: a command that sat silent behind another user's long call would look hung.
        const auto busyFor =
            std::chrono::duration_cast<std::chrono::seconds>(now - inHandSince_).count();
        const uint64_t ahead = ticket - serving_ - 1;
        std::string text = "Waiting for the command host: it is busy with " + std::string(inHand_) +
                           " begun " + std::to_string(busyFor) + " s ago for another request";
        text += ahead == 0 ? std::string(", which this one follows.")
                           : ", and " + std::to_string(ahead) + " more " +
                                 (ahead == 1 ? "waits" : "wait") + " before this one.";
        DaemonLog("link %llu: %s", static_cast<unsigned long long>(requester->link->LinkId()),
                  text.c_str());
        TBuffer note;
        note.WriteU32(requester->transactionId);
        note.WriteString(text);
        std::shared_ptr<NoteSink> link = requester->link;
        lock.unlock();
        link->SendNote(kNoteNotice, note.GetData(), note.GetDataLength());
        lock.lock();
    }
}

bool CommandHostManager::Call(const std::vector<uint8_t>& payload, std::vector<uint8_t>& answer,
                              std::string& why, const Requester* requester) {
    answer.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    WaitForTurnLocked(lock, ticket, requester);
    // A call still waiting for its turn leaves the turns to those before it.
    if (serving_ != ticket) {
        why = kStopping;
        return false;
    }
    struct Next {
        CommandHostManager& m;
        ~Next() {
            m.serving_++;
            m.changed_.notify_all();
        }
    } next{*this};

    if (stopping_) {
        why = kStopping;
        return false;
    }
    // Nobody would hear the answer of a call whose requester left while it waited its turn.
    if (NotWanted(requester, "before its turn came", why)) return false;
    inHand_ = CallName(payload);
    inHandSince_ = std::chrono::steady_clock::now();
    if (!HaveHostLocked(lock, why)) return false;
    // Nor while a host was started for it: the call would then run for nobody, holding up the
    // calls behind it until the host was told to stop.
    if (NotWanted(requester, "while the command host was started", why)) return false;
    waiting_ = true;
    answered_ = false;
    answer_.clear();
    callHandles_.clear();
    std::shared_ptr<NoteSink> host = host_;
    lock.unlock();
    const bool sent =
        host->SendNote(kNoteCommandHostCall, payload.data(), static_cast<uint32_t>(payload.size()));
    lock.lock();

    auto deadline = std::chrono::steady_clock::now() + options_.callLimit;
    if (!sent) why = "the command host's link dropped";
    bool requesterGone = false;
    while (sent && !answered_) {
        const auto now = std::chrono::steady_clock::now();
        if (stopping_) {
            why = kStopping;
            break;
        }
        if (host->IsGone()) {
            why = "the command host's link dropped";
            break;
        }
        if (now >= deadline) {
            why = requesterGone ? "the command host did not stop the call when its requester "
                                  "had gone"
                                : "the command host did not answer in time";
            break;
        }
        if (!requesterGone && RequesterGone(requester)) {
            requesterGone = true;
            DaemonLog(
                "link %llu, which the command-host call serves, closed; the host is told "
                "to stop the call",
                static_cast<unsigned long long>(requester->link->LinkId()));
            lock.unlock();
            if (requester->gone) requester->gone();
            host->SendNote(kNoteStopCall, nullptr, 0);
            lock.lock();
            deadline = std::min(deadline, now + options_.stopGrace);
            continue;
        }
        changed_.wait_for(lock, kLookStep);
    }
    waiting_ = false;
    if (answered_ && answer_.empty()) why = "the command host answered nothing";
    if (answered_ && !answer_.empty()) {
        answer.swap(answer_);
        callHandles_.clear();
        return true;
    }
    DaemonLog("command-host call failed: %s", why.c_str());
    FailLocked(lock);
    return false;
}

}  // namespace wexd
