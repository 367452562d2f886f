#include "services/wexdaemon/data_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/file_utils.h"
#include "foundation/real_folder.h"
#include "platform/kiv/base/file.h"
#include "platform/kiv/base/path.h"
#include "platform/kiv/base/text.h"
#include "platform/system/entry_open.h"
#include "platform/system/folder_tree.h"
#include "platform/system/mount_id.h"
#include "services/wexdaemon/daemon_log.h"
#include "services/wexdaemon/folder_ops.h"

namespace wexd {

namespace {

constexpr std::string_view kDatabaseName = "assets.wbi";
// The files of the index: its own, and those SQLite keeps beside it, by the ends of their names.
constexpr std::string_view kIndexFileSuffixes[] = {"", "-journal", "-wal", "-shm"};
// The settings file that records a whole walk of the data root by a build that keeps every entry
// private (see MakeDataFolders); its text names the walk, so that a build with a new reason to
// walk once more can ask for another.
constexpr std::string_view kPrivateTreeRecord = "private-tree";
constexpr std::string_view kPrivateTreeRecordText = "walked after commits were made private\n";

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
    // The settings' folder is on the data root's mount (UseDataFolder); a file mounted in it
    // from elsewhere belongs to another file system, whose modes are never the daemon's to
    // change. The record of the walk below is the daemon's own file: one mounted there ends the
    // start, as a folder of its own mounted in its place does, and is neither read nor written.
    struct statx settings {};
    if (!Sys::LookAt(AT_FDCWD, paths.Settings().c_str(), settings)) {
        error = "cannot look at " + paths.Settings() + ": " + std::strerror(errno);
        return false;
    }
    const Sys::MountId settingsMount = Sys::MountOf(settings);
    // A tree an older program left open to other users becomes the user's alone, once. An
    // older build also committed the files a user added to an editing copy with the modes they
    // were made with, deep in local/ where the modes at the top do not tell: the record of a
    // whole walk since then makes the first start of this build walk the tree once.
    const std::string record = paths.Settings() + "/" + std::string(kPrivateTreeRecord);
    if (struct statx at{};
        Sys::LookAt(AT_FDCWD, record.c_str(), at) && !(Sys::MountOf(at) == settingsMount)) {
        error = record + " is a mount point, and the daemon's own files are kept only on the " +
                "file system of the data root";
        errno = EXDEV;
        return false;
    }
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
    for (const std::string& name : ListFolder(paths.Settings())) {
        const std::string file = paths.Settings() + "/" + name;
        if (IsFile(file) && !MakePrivate(file, &settingsMount) && errno == EXDEV)
            DaemonLog("left the mode of %s as it is: %s", file.c_str(),
                      Sys::MountPointReason(file).c_str());
    }
    return true;
}

bool SetIndexFilesApart(const DataPaths& paths, std::string& error) {
    for (const std::string_view suffix : kIndexFileSuffixes) {
        const std::string file = paths.Database() + std::string(suffix);
        const Sys::EntryOpen apart = Sys::SetOwnFileApart(AT_FDCWD, file.c_str());
        // A link or anything but a file there is the index's own check to name.
        if (apart == Sys::EntryOpen::kOpened || apart == Sys::EntryOpen::kLink ||
            apart == Sys::EntryOpen::kNotAFile)
            continue;
        error = Sys::CannotWriteReason(file, apart);
        return false;
    }
    return true;
}

void RemoveLeftOwnTwins(const DataPaths& paths) {
    // The root: the index's files (an older build wrote the index whole through a twin; they
    // and the logs are given copies of their own through one when they have other links) and
    // the start-failure note older builds left for their clients. The settings: the record of
    // the walk above. Nothing else is written there through a twin of this form.
    const auto remove = [](const std::string& folder, const std::vector<std::string>& files) {
        if (const size_t left = RemoveLeftTwins(folder, files); left != 0)
            DaemonLog("removed %zu unfinished twins of the daemon's files in %s", left,
                      folder.c_str());
    };
    const auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    std::vector<std::string> root = {name(paths.LogFile()), name(paths.HostLogFile()),
                                     "wexdaemon.failed"};
    for (const std::string_view suffix : kIndexFileSuffixes)
        root.push_back(name(paths.Database()) + std::string(suffix));
    remove(paths.root, root);
    remove(paths.Settings(), {std::string(kPrivateTreeRecord)});
}

namespace {

std::atomic<DataFolderStepHook> gStepHook{nullptr};

constexpr std::string_view kDescriptorFolders = "/proc/self/fd/";

}  // namespace

bool UseDataFolder(const std::string& root, const std::string& folder, std::string& why,
                   bool make) {
    const int fd = OpenDataFolderBelow(root, folder, make, why);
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
    fd_ = OpenDataFolderBelow(root, folder, make, why);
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
