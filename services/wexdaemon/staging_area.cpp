/*
 * Carries out staged folder changes so that each step can be repeated after a cut-off. Intents are
 * written as "key=value" lines and read back strictly. `Apply` finds the staged folder by its
 * device and inode rather than by name, moves it into the area, and swaps it into the target.
 * Whatever it replaced then goes to the backups. A change runs `NewId`, then `Hold`,
 * `WriteIntent`, `Apply` and finally `RemoveIntent`. At start-up `PendingIntents` feeds the same
 * `Apply`, and `RemoveStrays` deletes area entries whose intent record is gone.
 */
#include "services/wexdaemon/staging_area.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/kiv/base/file.h"
#include "services/wexdaemon/crash_point.h"
#include "services/wexdaemon/daemon_log.h"

namespace wexd {

namespace {

constexpr std::string_view kIntentSuffix = ".intent";
constexpr std::string_view kOldSuffix = ".old";
// Size limit passed to `ReadSmallFile`, so a record that is too large is reported as bad instead
// of being decoded.
constexpr size_t kMaxIntentBytes = 16384;

// True only when the whole text is an unsigned decimal that fits in 64 bits: "12x" stops early, ""
// is refused, and too many digits gives a range error.
bool ParseU64(std::string_view text, uint64_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Counts a path as present when `GetEntryId` can read an identity for it.
bool Exists(const std::string& path) {
    EntryId id;
    return GetEntryId(path, id);
}

// Matches by device and inode, not by name, so the staged folder is still recognised after a
// rename to another name.
bool IsStaged(const std::string& path, const EntryId& staged) {
    EntryId id;
    return GetEntryId(path, id) && id == staged;
}

}  // namespace

// Always writes all six lines, "modified" included even when it is 0, so a record made here
// decodes with six fields.
std::string EncodeIntent(const ChangeIntent& intent) {
    return "op=" + intent.op + "\ntarget=" + intent.target + "\nsource=" + intent.source +
           "\ndevice=" + std::to_string(intent.staged.device) +
           "\ninode=" + std::to_string(intent.staged.inode) +
           "\nmodified=" + std::to_string(intent.modifiedAt) + "\n";
}

// Every line must end in a newline and contain '='. A repeated key, a missing final newline or a
// bad value makes the result false and leaves `out` unchanged.
bool DecodeIntent(std::string_view text, ChangeIntent& out) {
    std::map<std::string, std::string, std::less<>> fields;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;  // a record always ends its lines
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return false;
        if (!fields.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)))
                 .second)
            return false;
    }
    for (const char* key : {"op", "target", "source", "device", "inode"})
        if (!fields.count(key)) return false;
    // Besides the five required keys, only "modified" is allowed: with "modified" absent, an extra
    // key makes six fields against the five expected.
    if (fields.size() != (fields.count("modified") ? 6u : 5u)) return false;
    ChangeIntent intent;
    intent.op = fields["op"];
    intent.target = fields["target"];
    intent.source = fields["source"];
    if (intent.op != "install" && intent.op != "commit") return false;
    // The target is one folder name; anything that could climb out of local/ is refused.
    if (intent.target.empty() || intent.target == "." || intent.target == ".." ||
        intent.target.find('/') != std::string::npos || intent.source.empty())
        return false;
    if (!ParseU64(fields["device"], intent.staged.device) ||
        !ParseU64(fields["inode"], intent.staged.inode))
        return false;
    if (fields.count("modified")) {
        uint64_t modified = 0;
        // Limited to `INT64_MAX` so the cast below cannot turn the value negative.
        if (!ParseU64(fields["modified"], modified) || modified > uint64_t{INT64_MAX}) return false;
        intent.modifiedAt = static_cast<int64_t>(modified);
    }
    // The id is not part of the record: it comes from the record's file name and is set in `out`
    // before decoding.
    intent.id = out.id;
    out = std::move(intent);
    return true;
}

StagingArea::StagingArea(const DataPaths& paths)
    : root_(paths.root), local_(paths.Local()), folder_(paths.Staging()) {}

bool StagingArea::Prepare(std::string& error) {
    if (Kiv::File::Md(folder_)) return true;
    error = "cannot make the staging folder " + folder_;
    return false;
}

// The id is the process id, the current second and a counter. The counter is raised until neither
// a staged folder nor an intent of that id exists, which skips names left by an earlier process
// with the same pid and second.
std::string StagingArea::NewId() {
    for (;;) {
        std::string id = std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr)) +
                         "-" + std::to_string(++counter_);
        if (!Exists(StagedPath(id)) && !Exists(IntentPath(id))) return id;
    }
}

bool StagingArea::Hold(const ChangeIntent& intent, ChangeFolders& folders,
                       std::string& error) const {
    if (!folders.local.Open(root_, local_, error) || !folders.staging.Open(root_, folder_, error))
        return false;
    // The source's folder is the text before its last '/'. When that folder is the staging area,
    // nothing more is opened, and `SourceFolder` falls back to the staging folder.
    const size_t slash = intent.source.rfind('/');
    const std::string from =
        slash == std::string::npos ? std::string() : intent.source.substr(0, slash);
    return from == folder_ || folders.source.Open(root_, from, error);
}

std::string StagingArea::IntentName(const std::string& id) {
    return id + std::string(kIntentSuffix);
}

std::string StagingArea::OldName(const std::string& id) {
    return id + std::string(kOldSuffix);
}

bool StagingArea::WriteIntent(const ChangeIntent& intent, const HeldDataFolder& staging,
                              std::string& error) {
    if (WriteFileAtomically(staging.Entry(IntentName(intent.id)), EncodeIntent(intent)))
        return true;
    error = "cannot write " + IntentPath(intent.id) + ": " + std::strerror(errno);
    return false;
}

// A failed unlink is not reported; the record is then found again by `PendingIntents`.
void StagingArea::RemoveIntent(const ChangeIntent& intent, const HeldDataFolder& staging) {
    ::unlinkat(staging.Fd(), IntentName(intent.id).c_str(), 0);
}

bool StagingArea::MoveToBackups(const std::string& path, const std::string& name,
                                std::string* placed, std::string* whyNot, int* dayFolder) {
    return MoveToBackupsFolder(root_, path, name, placed, whyNot, dayFolder);
}

bool StagingArea::Apply(const ChangeIntent& intent, std::string& error,
                        const ChangeFolders& folders,
                        const std::function<bool(std::string& why)>& beforePlacing) {
    // Acted on through the held folders; said with the paths the user knows.
    const std::string target = folders.local.Entry(intent.target);
    const std::string staged = folders.staging.Entry(intent.id);
    const std::string old = folders.staging.Entry(OldName(intent.id));
    const HeldDataFolder& from = folders.SourceFolder();
    // When the source has no '/', `rfind` gives npos, and npos + 1 wraps to 0, so the whole source
    // is taken as the name.
    const std::string source = from.Entry(intent.source.substr(intent.source.rfind('/') + 1));
    const std::string shownTarget = TargetPath(intent.target);
    const std::string shownStaged = StagedPath(intent.id);

    // A target that already has the staged identity means placing finished earlier, so only the
    // backups step remains.
    if (!IsStaged(target, intent.staged)) {
        // The staged folder still waits: first bring it into the area.
        if (IsStaged(source, intent.staged) && source != staged) {
            if (!RenameNoReplace(source, staged)) {
                error = "cannot move " + intent.source + " to " + shownStaged + ": " +
                        std::strerror(errno);
                return false;
            }
            CrashPoint("change.staged");
        }
        // The staged folder is found neither at the target nor in the area. The folder moved aside
        // goes back only into an empty target, so nothing is overwritten.
        if (!IsStaged(staged, intent.staged)) {
            // Nothing of the change is left; put the old folder back if it was moved aside.
            if (!Exists(target) && Exists(old))
                ::renameat(folders.staging.Fd(), OldName(intent.id).c_str(), folders.local.Fd(),
                           intent.target.c_str());
            error = "the staged folder of " + intent.target + " is gone";
            return false;
        }
        // Asked on every run that reaches this point, including a resumed one, because this branch
        // runs until the target holds the staged folder.
        if (beforePlacing && !beforePlacing(error)) return false;
        if (Exists(target)) {
            // After an exchange, the staged name holds the replaced folder; the leftover loop
            // below moves it to the backups.
            if (ExchangePaths(staged, target)) {
                CrashPoint("change.exchanged");
            } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
                // No exchange on this file system: move aside, then in.
                if (!RenameNoReplace(target, old)) {
                    error = "cannot move " + shownTarget + " aside: " + std::strerror(errno);
                    return false;
                }
                CrashPoint("change.moved-aside");
                if (!RenameNoReplace(staged, target)) {
                    error = "cannot move " + shownStaged + " in: " + std::strerror(errno);
                    return false;
                }
            } else {
                error = "cannot exchange " + shownStaged + " with " + shownTarget + ": " +
                        std::strerror(errno);
                return false;
            }
        } else if (!RenameNoReplace(staged, target)) {
            error =
                "cannot move " + shownStaged + " to " + shownTarget + ": " + std::strerror(errno);
            return false;
        }
        CrashPoint("change.placed");
    }

    // The target holds the new folder; what it replaced goes to the backups.
    for (const std::string& leftover : {staged, old}) {
        if (!Exists(leftover) || IsStaged(leftover, intent.staged)) continue;
        std::string whyNot;
        if (!MoveToBackups(leftover, intent.target, nullptr, &whyNot)) {
            error = "cannot move the replaced folder of " + intent.target +
                    " to the backups: " + folders.staging.Said(whyNot);
            return false;
        }
        CrashPoint("change.backed-up");
    }
    return true;
}

std::vector<ChangeIntent> StagingArea::PendingIntents(const HeldDataFolder& staging,
                                                      std::vector<std::string>& bad) {
    std::vector<ChangeIntent> intents;
    // Only ".intent" entries are read. The id is the name without the suffix, set before decoding
    // so the intent carries it.
    for (const std::string& name : ListFolder(staging.Entry(""))) {
        if (!name.ends_with(kIntentSuffix)) continue;
        std::string text;
        ChangeIntent intent;
        intent.id = name.substr(0, name.size() - kIntentSuffix.size());
        // A record that is unreadable, too large or malformed is listed in `bad` and left in
        // place.
        if (ReadSmallFile(staging.Entry(name), text, kMaxIntentBytes) &&
            DecodeIntent(text, intent)) {
            intents.push_back(std::move(intent));
        } else {
            bad.push_back(name);
        }
    }
    return intents;
}

std::vector<ChangeIntent> StagingArea::PendingIntents(std::vector<std::string>& bad) {
    HeldDataFolder staging;
    std::string why;
    if (staging.Open(root_, folder_, why)) return PendingIntents(staging, bad);
    DaemonLog("%s; no interrupted change was looked for there", why.c_str());
    return {};
}

std::vector<std::string> StagingArea::RemoveStrays(const HeldDataFolder& staging) {
    std::vector<std::string> removed;
    for (const std::string& name : ListFolder(staging.Entry(""))) {
        if (name.ends_with(kIntentSuffix)) continue;
        // A change whose intent is still here (one that could not be read or carried
        // through) keeps its folders: one of them may be the only copy of an asset.
        std::string id =
            name.ends_with(kOldSuffix) ? name.substr(0, name.size() - kOldSuffix.size()) : name;
        if (Exists(staging.Entry(IntentName(id)))) continue;
        std::string why;
        // A failed removal is only logged, and the name is left out of the returned list.
        if (RemoveTree(staging.Entry(name), &why))
            removed.push_back(name);
        else
            DaemonLog("cannot remove the unfinished staged folder %s: %s", name.c_str(),
                      staging.Said(why).c_str());
    }
    return removed;
}

}  // namespace wexd
