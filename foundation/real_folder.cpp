#include "foundation/real_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/kiv/base/file.h"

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
