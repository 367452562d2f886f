#include "services/wexdaemon/data_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/real_folder.h"
#include "platform/kiv/base/file.h"
#include "platform/kiv/base/path.h"
#include "platform/kiv/base/text.h"
#include "platform/system/mount_id.h"
#include "services/wexdaemon/daemon_log.h"
#include "services/wexdaemon/folder_ops.h"

namespace wexd {

namespace {

constexpr std::string_view kDatabaseName = "assets.wbi";
// The settings file that records a whole walk of the data root by a build that keeps every entry
// private (see MakeDataFolders); its text names the walk, so that a build with a new reason to
// walk once more can ask for another.
constexpr std::string_view kPrivateTreeRecord = "private-tree";
constexpr std::string_view kPrivateTreeRecordText = "walked after commits were made private\n";

// What each folder of the data root holds, for the reason a link in its place is refused with
// ("<folder> is a symbolic link, and <what it holds> only in real folders"); by its path below
// the root.
struct HeldFolder {
    std::string_view path;
    std::string_view holds;
};
constexpr HeldFolder kHeldFolders[] = {
    {"local", "the installed assets are kept"},
    {"local/.wexstage", "changes to installed assets are staged"},
    {"editing", "the editing copies are kept"},
    {"backups", "the backups are kept"},
    {"settings", "the settings are kept"},
    {"cache", "the files handed to the command host are kept"},
    {"cache/vendrix", "the content service's files are kept"},
};

// A folder inside one of them (a day's folder of the backups) holds what that one holds.
std::string_view WhatItHolds(std::string_view below) {
    for (;;) {
        for (const HeldFolder& folder : kHeldFolders)
            if (folder.path == below) return folder.holds;
        const size_t slash = below.find_last_of('/');
        if (slash == std::string_view::npos) return "the asset database's files are kept";
        below = below.substr(0, slash);
    }
}

bool SameFolder(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string DataRootForProgram(std::string_view programPath) {
    Kiv::File::Path install(programPath);
    install.Normalize();
    if (!install.PrevDir() || !install.PrevDir() || install.IsEmpty()) return {};
    install.AddPath("UserData");
    return Kiv::File::ResolveCase(install.view());
}

bool MakeDataRoot(const DataPaths& paths, std::string& error) {
    // What the daemon makes under the data root, also through the file layer, is the user's
    // alone from the start.
    Kiv::File::AddPrivateFolder(paths.root);
    if (::mkdir(paths.root.c_str(), kPrivateFolderMode) == 0) return true;
    const int made = errno;
    // Something of that name may be there and still be no folder: a link that leads nowhere.
    struct stat st {};
    if (made == EEXIST && ::stat(paths.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    error =
        "cannot make the folder " + paths.root + ": " + CannotMakeFolderReason(paths.root, made);
    return false;
}

bool MakeDataFolders(const DataPaths& paths, std::string& error) {
    if (!MakeDataRoot(paths, error)) return false;
    // Every folder is held to the rule before anything walks or changes one: what a link leads
    // to, or a mount holds, is never made private, emptied or adopted.
    for (const std::string& folder : {paths.Local(), paths.Staging(), paths.Editing(),
                                      paths.Backups(), paths.Settings(), paths.Cache()}) {
        if (!UseDataFolder(paths.root, folder, error)) return false;
    }
    // The content service's folder is made when it first fetches; one that is there is held to
    // the same rule.
    if (!UseDataFolder(paths.root, paths.ServiceCache(), error, false) && errno != ENOENT)
        return false;
    error.clear();
    // A tree an older program left open to other users becomes the user's alone, once. An
    // older build also committed the files a user added to an editing copy with the modes they
    // were made with, deep in local/ where the modes at the top do not tell: the record of a
    // whole walk since then makes the first start of this build walk the tree once.
    const std::string record = paths.Settings() + "/" + std::string(kPrivateTreeRecord);
    std::string text;
    const bool walked = ReadSmallFile(record, text, 64) && text == kPrivateTreeRecordText;
    size_t changed = 0;
    std::string why;
    const bool made = MakeTreePrivate(paths.root, walked, changed, why);
    if (!made)
        DaemonLog("the data root is still open to other users: %s", why.c_str());
    else if (changed != 0)
        DaemonLog("made %zu folders and files of %s the user's alone", changed, paths.root.c_str());
    // Not written, the next start walks again: no harm beyond the time it takes.
    if (made && !walked && !WriteFileAtomically(record, std::string(kPrivateTreeRecordText)))
        DaemonLog("cannot write %s: %s", record.c_str(), std::strerror(errno));
    // The settings hold the user's password: their folder and files are the user's alone,
    // also where an older daemon made them readable to others.
    MakePrivate(paths.Settings());
    for (const std::string& name : ListFolder(paths.Settings()))
        if (IsFile(paths.Settings() + "/" + name)) MakePrivate(paths.Settings() + "/" + name);
    return true;
}

namespace {

// Whether the folder `here` (named `shown`) lies on the mount of the folder `above` that holds
// it (named `aboveShown`): a folder mounted there lies on another. False, with the reason and
// errno set, when it does not (EXDEV), or when either cannot be looked at or nothing tells its
// mount (ENOTSUP): two mounts that nothing tells are never taken for the same one, nor for two.
bool OnMountAbove(int above, int here, const std::string& aboveShown, const std::string& shown,
                  std::string_view holds, std::string& why) {
    struct statx facts[2]{};
    const std::pair<int, const std::string*> looked[2] = {{above, &aboveShown}, {here, &shown}};
    for (int i = 0; i < 2; ++i) {
        if (!Sys::LookAt(looked[i].first, "", facts[i])) {
            const int error = errno;
            why = "cannot look at " + *looked[i].second + ": " + std::strerror(error);
            errno = error;
            return false;
        }
        if (!Sys::MountOf(facts[i]).known) {
            why = Sys::UntoldMountReason(*looked[i].second);
            errno = ENOTSUP;
            return false;
        }
    }
    if (Sys::MountOf(facts[0]) == Sys::MountOf(facts[1])) return true;
    why = shown + " is a mount point, and " + std::string(holds) +
          " only on the file system of the data root";
    errno = EXDEV;
    return false;
}

// Opens the folder as UseDataFolder checks it: -1 when it is not a real folder.
int OpenDataFolder(const std::string& root, const std::string& folder, bool make,
                   std::string& why) {
    const std::string top = root + "/";
    if (!folder.starts_with(top) || folder.size() == top.size()) {
        why = folder + " is not a folder of the data root " + root;
        errno = EINVAL;
        return -1;
    }
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        why = "cannot use the data root " + root + ": " + std::strerror(error);
        errno = error;
        return -1;
    }
    // Each folder on the way is opened from the one above it, never through a link.
    for (size_t at = top.size(); at < folder.size();) {
        const size_t start = at;
        size_t end = std::min(folder.find('/', at), folder.size());
        const std::string name = folder.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        const std::string shown = folder.substr(0, end);
        const std::string_view holds = WhatItHolds(shown.substr(top.size()));
        int next = OpenRealFolder(fd, name, shown, holds, make, &why);
        if (next >= 0 && !OnMountAbove(fd, next, folder.substr(0, start - 1), shown, holds, why)) {
            const int error = errno;
            ::close(next);
            next = -1;
            errno = error;
        }
        const int error = errno;
        ::close(fd);
        errno = error;
        if (next < 0) return -1;
        fd = next;
    }
    return fd;
}

std::atomic<DataFolderStepHook> gStepHook{nullptr};

constexpr std::string_view kDescriptorFolders = "/proc/self/fd/";

}  // namespace

bool UseDataFolder(const std::string& root, const std::string& folder, std::string& why,
                   bool make) {
    const int fd = OpenDataFolder(root, folder, make, why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

HeldDataFolder::~HeldDataFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool HeldDataFolder::Open(const std::string& root, const std::string& folder, std::string& why,
                          bool make) {
    if (fd_ >= 0) ::close(fd_);
    path_ = folder;
    fd_ = OpenDataFolder(root, folder, make, why);
    return fd_ >= 0;
}

std::string HeldDataFolder::Entry(std::string_view name) const {
    return std::string(kDescriptorFolders) + std::to_string(fd_) + "/" + std::string(name);
}

std::string HeldDataFolder::Said(std::string text) const {
    const std::string through = std::string(kDescriptorFolders) + std::to_string(fd_) + "/";
    const std::string own = path_ + "/";
    for (size_t at = text.find(through); at != std::string::npos;
         at = text.find(through, at + own.size()))
        text.replace(at, through.size(), own);
    return text;
}

void SetDataFolderStepHook(DataFolderStepHook hook) {
    gStepHook.store(hook);
}

void DataFolderStep(const char* step) {
    if (DataFolderStepHook hook = gStepHook.load()) hook(step);
}

bool IsSameDatabase(std::string_view claimed, std::string_view root) {
    Kiv::File::Path path(claimed);
    path.Normalize();
    if (!Kiv::EqualsIgnoreCase(path.GetFileName(), kDatabaseName)) return false;
    std::string folder(path.GetFolder());
    if (folder.empty()) return false;
    return SameFolder(Kiv::File::ResolveCase(folder), std::string(root));
}

}  // namespace wexd
