#include "foundation/real_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "platform/kiv/base/file.h"
#include "platform/system/folder_tree.h"
#include "platform/system/mount_id.h"

const char* EntryKindName(mode_t mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a fifo";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "an entry of another kind";
}

namespace {

// What each folder of the data root holds, by its path below the root.
struct DataFolder {
    std::string_view path;
    std::string_view holds;
};
constexpr DataFolder kDataFolders[] = {
    {"local", "the installed assets are kept"},
    {"local/.wexstage", "changes to installed assets are staged"},
    {"editing", "the editing copies are kept"},
    {"backups", "the backups are kept"},
    {"settings", "the settings are kept"},
    {"cache", "the files handed to the command host are kept"},
    {"cache/vendrix", "the content service's files are kept"},
};

int Refuse(int error, std::string why, std::string* whyNot) {
    if (whyNot != nullptr) *whyNot = std::move(why);
    errno = error;
    return -1;
}

}  // namespace

int OpenRealFolder(int parentFd, const std::string& name, const std::string& shown,
                   std::string_view keeps, bool make, std::string* whyNot) {
    if (make && ::mkdirat(parentFd, name.c_str(), Kiv::File::NewEntryMode(shown, true)) != 0 &&
        errno != EEXIST) {
        const int error = errno;
        return Refuse(error, "cannot make the folder " + shown + ": " + std::strerror(error),
                      whyNot);
    }
    // Asked for a folder, the system refuses anything else by its name alone: a fifo in the
    // folder's place is never opened, so the open cannot wait for a writer.
    const int fd =
        ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // The system answers a link as "not a directory" or as a loop: looked at.
        struct stat st {};
        if ((error == ENOTDIR || error == ELOOP) &&
            ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(st.st_mode)) {
            if (S_ISLNK(st.st_mode))
                return Refuse(ELOOP,
                              shown + " is a symbolic link, and " + std::string(keeps) +
                                  " only in real folders",
                              whyNot);
            return Refuse(ENOTDIR,
                          "cannot use " + shown + ", " + EntryKindName(st.st_mode) +
                              ", as a folder: " + std::strerror(ENOTDIR),
                          whyNot);
        }
        return Refuse(error, "cannot use the folder " + shown + ": " + std::strerror(error),
                      whyNot);
    }
    // Read, but not written in or gone through, it would fail each use later with a reason that
    // names some entry of it rather than the folder.
    if (::faccessat(fd, ".", R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        ::close(fd);
        return Refuse(error, "cannot use the folder " + shown + ": " + std::strerror(error),
                      whyNot);
    }
    return fd;
}

namespace {

// Whether the folder `here` (named `shown`) lies on the mount of the folder `above` that holds
// it (named `aboveShown`): a folder mounted there lies on another. False, with the reason and
// errno set, when it does not (EXDEV), or when either cannot be looked at or nothing tells its
// mount (ENOTSUP): two mounts that nothing tells are never taken for the same one, nor for two.
bool OnMountAbove(int above, int here, const std::string& aboveShown, const std::string& shown,
                  std::string_view keeps, std::string& why) {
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
    why = shown + " is a mount point, and " + std::string(keeps) +
          " only on the file system of the data root";
    errno = EXDEV;
    return false;
}

}  // namespace

int OpenRealFolderOnMount(int parentFd, const std::string& name, const std::string& shown,
                          std::string_view keeps, bool make, std::string& why) {
    const int fd = OpenRealFolder(parentFd, name, shown, keeps, make, &why);
    if (fd < 0 || OnMountAbove(parentFd, fd, Sys::HoldingFolder(shown), shown, keeps, why))
        return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

std::string_view WhatDataFolderHolds(std::string_view below) {
    for (;;) {
        for (const DataFolder& folder : kDataFolders)
            if (folder.path == below) return folder.holds;
        const size_t slash = below.find_last_of('/');
        if (slash == std::string_view::npos) return "the asset database's files are kept";
        below = below.substr(0, slash);
    }
}

int OpenDataFolderBelow(const std::string& root, const std::string& folder, bool make,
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
        size_t end = std::min(folder.find('/', at), folder.size());
        const std::string name = folder.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        const std::string shown = folder.substr(0, end);
        const int next = OpenRealFolderOnMount(
            fd, name, shown, WhatDataFolderHolds(shown.substr(top.size())), make, why);
        const int error = errno;
        ::close(fd);
        errno = error;
        if (next < 0) return -1;
        fd = next;
    }
    return fd;
}

std::string CannotMakeFolderReason(const std::string& path, int error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::strerror(error);
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
        target.resize(size > 0 ? static_cast<size_t>(size) : 0);
        struct stat led {};
        if (::stat(path.c_str(), &led) != 0) {
            const int why = errno;
            if (why == ENOENT)
                return "it is a symbolic link to " + target + ", which does not exist";
            return "it is a symbolic link to " + target + ": " + std::strerror(why);
        }
        st = led;
    }
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    return std::strerror(error);
}
