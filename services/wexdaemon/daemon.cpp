#include "services/wexdaemon/daemon.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "assetdb/daemon_start_failure.h"
#include "foundation/control_characters.h"
#include "foundation/file_utils.h"
#include "platform/kiv/base/free_memory.h"
#include "platform/kiv/base/log.h"
#include "platform/kiv/base/pstring.h"
#include "platform/system/entry_open.h"
#include "platform/system/process.h"
#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/command_host_manager.h"
#include "services/wexdaemon/core_requests.h"
#include "services/wexdaemon/daemon_log.h"
#include "services/wexdaemon/database_holder.h"
#include "services/wexdaemon/folder_ops.h"
#include "services/wexdaemon/instance_lock.h"
#include "services/wexdaemon/link_server.h"
#include "services/wexdaemon/request_dispatcher.h"
#include "services/wexdaemon/vendrix_service.h"

namespace wexd {

namespace {

constexpr std::chrono::seconds kIdlePeriod{1};
// How long the daemon is idle after a request before it gives back what the request freed: the
// next of a run of commands finds its pages still there.
constexpr std::chrono::seconds kGiveBackAfterIdle{1};
// A daemon whose clients never leave it idle that long gives back all the same once its requests
// have interned this many names since the last give-back (about 6 MiB of them): the sweep is safe
// beside the requests, and walks the names once for as many new ones.
constexpr size_t kBusyGiveBackNames = 50000;

// The stop signals, received by a thread of their own: every other thread is started with
// them blocked, so none is interrupted inside a system call.
class SignalWatcher {
public:
    explicit SignalWatcher(Daemon& daemon) {
        sigemptyset(&set_);
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&set_, s);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        thread_ = std::thread([this, &daemon] {
            timespec step{0, 100 * 1000 * 1000};
            while (!done_.load(std::memory_order_acquire)) {
                int s = sigtimedwait(&set_, nullptr, &step);
                if (s > 0)
                    daemon.RequestStop(s == SIGTERM  ? "SIGTERM"
                                       : s == SIGINT ? "SIGINT"
                                                     : "SIGHUP");
            }
        });
    }
    ~SignalWatcher() {
        done_.store(true, std::memory_order_release);
        thread_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t set_;
    sigset_t previous_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void Complain(const std::string& text) {
    std::fprintf(stderr, "wexdaemon: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

void Daemon::TellStartFailure(const std::string& error) {
    if (startChannel_ < 0) return;
    if (!TellDaemonStartFailure(startChannel_, error))
        DaemonLog("the client that launched this daemon did not hear why it cannot start: %s",
                  std::strerror(errno));
    EndStartChannel();
}

void Daemon::EndStartChannel() {
    if (startChannel_ >= 0) ::close(startChannel_);
    startChannel_ = -1;
}

int Daemon::CannotStart(const std::string& error, bool logged) {
    if (logged) DaemonLog("cannot start: %s", error.c_str());
    TellStartFailure(error);
    Complain(error);
    return 1;
}

Daemon::Daemon(DaemonOptions options, std::unique_ptr<OwnerRecord> owner)
    : options_(std::move(options)), owner_(std::move(owner)) {
    AddCoreRequests(requests_);
    // The channel is the launching client's alone: nothing this daemon starts inherits it.
    startChannel_ = options_.startChannel;
    if (startChannel_ >= 0 && ::fcntl(startChannel_, F_SETFD, FD_CLOEXEC) != 0) startChannel_ = -1;
}

Daemon::~Daemon() {
    EndStartChannel();
}

void Daemon::RequestStop(const char* why) {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (!stop_) DaemonLog("stopping (%s)", why);
    stop_ = true;
    stopWake_.notify_all();
}

CommandHostManager::Options Daemon::HostOptions() {
    CommandHostManager::Options options;
    options.callLimit = std::chrono::seconds(options_.hostTimeoutSeconds);
    options.logFile = paths_.HostLogFile();
    // The host finds its database from where it lies: only the install's own data root has one
    // that the host would find.
    std::string program = Sys::GetProcessExecutable(Sys::GetCurrentProcessId());
    std::string ownRoot = DataRootForProgram(program);
    if (!ownRoot.empty() && IsSameDatabase(paths_.Database(), ownRoot))
        options.program = program.substr(0, program.find_last_of('/') + 1) + "HalvexUtil";
    options.revert = [this](uint64_t handle) {
        StoreResult result = store_->Revert(handle);
        if (!result.Ok())
            DaemonLog("reverting handle %llu after a failed call: %s",
                      static_cast<unsigned long long>(handle), result.message.c_str());
    };
    return options;
}

bool Daemon::StopRequested() {
    std::lock_guard<std::mutex> lock(stopMutex_);
    return stop_;
}

bool Daemon::WaitForStop(std::chrono::steady_clock::duration timeout) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopWake_.wait_for(lock, timeout, [this] { return stop_; });
    return stop_;
}

int Daemon::Run() {
    paths_.root = !options_.userData.empty()
                      ? options_.userData
                      : DataRootForProgram(Sys::GetProcessExecutable(Sys::GetCurrentProcessId()));
    if (paths_.root.empty())
        return CannotStart("cannot tell where the install's UserData folder is", false);
    std::string error;
    if (!MakeDataRoot(paths_, error)) return CannotStart(error, false);
    // The log names the user's folders and assets: it is the user's alone. It is open before the
    // folders are made, so that what making them says (a tree made private) is kept. One that
    // cannot be written as a file of the daemon's own (a fifo or a link in its place) is said
    // so, and the daemon serves without it.
    Kiv::Log::SetLineForm(&EscapeControlCharacters);
    int log = -1;
    const Sys::EntryOpen logOpened = Sys::OpenOwnFileToWrite(AT_FDCWD, paths_.LogFile().c_str(),
                                                             Sys::OwnFileWrite::kAppend, log);
    if (logOpened == Sys::EntryOpen::kOpened)
        Kiv::Log::ToOpenFile(log);
    else
        Complain(Sys::CannotWriteReason(paths_.LogFile(), logOpened));

    // Only the daemon that owns the database looks at its folders, and says why it cannot
    // start: the copies that clients start meanwhile leave quietly.
    InstanceLock lock;
    switch (lock.TryAcquire(paths_.LockFile(), error)) {
        case InstanceLock::Result::kAcquired:
            break;
        case InstanceLock::Result::kHeldElsewhere: {
            // One that the launching command cannot reach would keep it waiting for nothing.
            const std::string held = DatabaseHeldOutOfReach(paths_.root, lock.Holder());
            if (!held.empty()) return CannotStart(held);
            DaemonLog("another daemon owns %s; leaving", paths_.Database().c_str());
            return 0;
        }
        case InstanceLock::Result::kFailed:
            DaemonLog("%s", error.c_str());
            return CannotStart(error, false);
    }
    // Every folder it keeps is a real folder before anything is done in one.
    if (!MakeDataFolders(paths_, error)) return CannotStart(error);
    // Only the daemon holding the lock writes in the root and the settings: what one cut off
    // left of its twins goes, and the index, which SQLite writes in place, is made to share no
    // inode with another name (a copy of UserData made with hard links) before it is opened.
    RemoveLeftOwnTwins(paths_);
    if (!SetIndexFilesApart(paths_, error)) return CannotStart(error);
    DaemonLog("starting on %s", paths_.root.c_str());
    // What the content service fetched in an earlier run is nobody's now.
    EmptyVendrixCache(paths_.root);
    // So is an archive file handed to a command host that no host holds any more.
    RemoveLeftArchiveHandOvers(paths_.root);

    SignalWatcher signals(*this);
    store_ = std::make_unique<AssetStore>(paths_);
    // A store that cannot read its index's records once it has answered the start can answer
    // nothing whole, and what waits for it waits on (AssetStore::SetUnreadableIndexHook): the
    // daemon ends at once, having written nothing over a record it could not read. The next
    // start reads the index again, and says why when it cannot.
    store_->SetUnreadableIndexHook(
        [this](const std::string&) { RequestStop("the store cannot read its index"); });
    host_ = std::make_unique<CommandHostManager>(HostOptions());
    RequestDispatcher dispatcher(
        requests_, {[this] { store_->Flush(); }, [this] { RequestStop("request 270"); },
                    [this](uint64_t link) { return link == host_->HostLink(); }});
    std::string root = paths_.root;
    LinkServer server(dispatcher, [this, root](const ClientHello& hello, std::string& why) {
        // A link greeted now would be closed before its first answer: the client tries again,
        // and finds this daemon on its way out.
        if (StopRequested()) {
            why = "the daemon is stopping";
            return false;
        }
        if (IsSameDatabase(hello.databasePath, root)) return true;
        why = "the hello names another database (" + hello.databasePath + ")";
        return false;
    });
    // A command host keeps its link open as long as the daemon runs: it is no user.
    server.SetIdleExemption([this](uint64_t link) { return link == host_->HostLink(); });
    if (!server.Listen(error)) return CannotStart(error);
    server.Start();
    DaemonLog("listening on 127.0.0.1:%u", static_cast<unsigned>(server.Port()));
    // Published before the store is loaded: clients give up after about ten seconds, so they
    // are better connected and waiting than not finding the daemon at all.
    // A daemon no client can find would only hold the lock that keeps a findable one out.
    bool ready = owner_->Publish(paths_.Database(), server.Port(), error);
    if (!ready) {
        DaemonLog("clients cannot find this daemon: %s", error.c_str());
        TellStartFailure("clients cannot find the daemon: " + error);
        RequestStop("not published");
    } else if (store_->Open(error)) {
        dispatcher.SetReady();
        EndStartChannel();
    } else {
        ready = false;
        DaemonLog("the store cannot be used: %s", error.c_str());
        TellStartFailure("the asset store cannot be used: " + error);
        RequestStop("no store");
    }

    auto nextIdle = std::chrono::steady_clock::now() + kIdlePeriod;
    // What the requests freed goes back once the daemon has been idle a while after them, the
    // names they interned among it (every tag of a config read, every asset name and path
    // asked about): the daemon's memory is then that of its assets, however many commands it
    // served. The start's own reading of the store counts as work.
    Kiv::IdleGiveBack giveBack(kGiveBackAfterIdle, kBusyGiveBackNames);
    giveBack.Pass(true);
    for (;;) {
        auto wake = nextIdle;
        if (auto due = store_->BatchDue()) wake = std::min(wake, *due);
        if (auto due = giveBack.Due()) wake = std::min(wake, *due);
        if (WaitForStop(wake - std::chrono::steady_clock::now())) break;
        store_->FlushBatched();
        const bool worked = dispatcher.WorkedSince() || !store_->Reconciled();
        if (const std::optional<size_t> swept = giveBack.Pass(worked))
            DaemonLog("gave back the free memory (%s): %zu unused names swept, %zu kept",
                      worked ? "busy" : "idle", *swept, Kiv::PStringCache::Size());
        if (std::chrono::steady_clock::now() >= nextIdle) {
            owner_->Idle();
            nextIdle = std::chrono::steady_clock::now() + kIdlePeriod;
            if (options_.idleTimeoutSeconds != 0 &&
                server.IdleFor() >= std::chrono::seconds(options_.idleTimeoutSeconds))
                RequestStop("idle time-out");
        }
    }

    // With an unreadable index the handlers are not joined nor the store closed: the requests
    // that wait for the store are never answered, their links close under them, and the process
    // ends without them once the rest of the stop is through.
    const bool unreadable = store_->Unreadable();
    // A test's pause after each step of the stop, for a command to be started in it.
    auto pause = [this] {
        if (options_.stopPause.count() != 0) std::this_thread::sleep_for(options_.stopPause);
    };
    // No client looking from here on is told a port that would soon answer nothing: it finds
    // the owner without a port, and waits for this daemon to go.
    owner_->WithdrawPort();
    pause();
    // A command-host call in hand would wait out its time limit for a host whose own requests
    // are no longer served: it ends now, failed and undone, so the handlers can be joined.
    host_->Stop();
    pause();
    // No handler runs from here on; then every link is closed and its thread joined.
    if (!unreadable) dispatcher.Shutdown();
    pause();
    server.Stop();
    pause();
    if (!unreadable) store_->Close();
    pause();
    DaemonLog("stopped");
    // The database is let go before the ownership, so that a client that sees no owner any
    // more finds the database free, and the daemon it launches takes it.
    lock.Release();
    pause();
    owner_->Withdraw();
    if (unreadable) {
        std::fflush(nullptr);
        ::_exit(1);
    }
    return ready ? 0 : 1;
}

}  // namespace wexd
