#include "platform/system/entry_open.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace Sys {

namespace {

std::atomic<EntryOpenHook> gHook{nullptr};

// What an entry that could not be opened is: a link or anything but a regular file is the
// caller's to leave out as such; the failure of a regular file (or of a name that is gone)
// stands, with its errno.
EntryOpen Unopened(int folder, const char* name, bool followLink) {
    const int why = errno;
    struct stat st {};
    if (::fstatat(folder, name, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return EntryOpen::kLink;
        if (!S_ISREG(st.st_mode)) return EntryOpen::kNotAFile;
    }
    errno = why;
    return EntryOpen::kFailed;
}

// Closes what was opened but is not handed out, keeping the errno that says why.
EntryOpen Refused(int opened, EntryOpen result) {
    const int why = errno;
    ::close(opened);
    errno = why;
    return result;
}

}  // namespace

EntryOpen OpenEntryToRead(int folder, const char* name, int& fd, const EntryOpenOptions& options,
                          struct statx* st) {
    fd = -1;
    if (EntryOpenHook hook = gHook.load()) hook(folder, name);
    // Non-blocking: a fifo opens at once instead of waiting for a writer, and is then seen for
    // what it is; no terminal a device might be becomes this process's.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.followLink ? 0 : O_NOFOLLOW);
    int opened;
    do {
        opened = ::openat(folder, name, flags);
    } while (opened == -1 && errno == EINTR);
    if (opened == -1) return Unopened(folder, name, options.followLink);
    struct statx facts {};
    EntryOpen result = EntryOpen::kOpened;
    if (!LookAt(opened, "", facts))
        result = EntryOpen::kFailed;
    else if (!S_ISREG(facts.stx_mode))
        result = EntryOpen::kNotAFile;
    else if (options.within != nullptr && !MountOf(facts).known)
        result = EntryOpen::kUntoldMount;
    else if (options.within != nullptr && !(MountOf(facts) == *options.within))
        result = EntryOpen::kOtherMount;
    if (result != EntryOpen::kOpened) return Refused(opened, result);
    if (st != nullptr) *st = facts;
    fd = opened;
    return result;
}

EntryOpen OpenOwnFileToWrite(int folder, const char* name, OwnFileWrite how, int& fd, mode_t mode) {
    fd = -1;
    if (EntryOpenHook hook = gHook.load()) hook(folder, name);
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CREAT;
    switch (how) {
        case OwnFileWrite::kAppend:
            flags |= O_WRONLY | O_APPEND;
            break;
        case OwnFileWrite::kKeep:
            flags |= O_RDWR;
            break;
        case OwnFileWrite::kNew:
            flags |= O_WRONLY | O_EXCL;
            break;
    }
    int opened;
    do {
        opened = ::openat(folder, name, flags, mode);
    } while (opened == -1 && errno == EINTR);
    if (opened == -1) {
        // A fifo without a reader refuses a non-blocking open to write (ENXIO); what stands
        // there is then told for what it is.
        return Unopened(folder, name, false);
    }
    struct stat st {};
    EntryOpen result = EntryOpen::kOpened;
    if (::fstat(opened, &st) != 0)
        result = EntryOpen::kFailed;
    else if (!S_ISREG(st.st_mode))
        result = EntryOpen::kNotAFile;
    else if (st.st_nlink > 1)
        result = EntryOpen::kLink;
    else if ((st.st_mode & 0077 & ~mode) != 0 &&
             ::fchmod(opened, (st.st_mode & 0700) | (st.st_mode & 0077 & mode)) != 0)
        result = EntryOpen::kFailed;
    else if (const int status = ::fcntl(opened, F_GETFL);
             status == -1 || ::fcntl(opened, F_SETFL, status & ~O_NONBLOCK) != 0)
        result = EntryOpen::kFailed;
    if (result != EntryOpen::kOpened) return Refused(opened, result);
    fd = opened;
    return result;
}

std::string CannotWriteReason(const std::string& path, EntryOpen result) {
    const std::string cannot = "cannot write " + path + ": ";
    switch (result) {
        case EntryOpen::kOpened:
            break;
        case EntryOpen::kLink:
            return cannot + "it is a link (never written through)";
        case EntryOpen::kNotAFile:
        case EntryOpen::kOtherMount:
        case EntryOpen::kUntoldMount:
            return cannot + "it is not a regular file";
        case EntryOpen::kFailed:
            return cannot + std::strerror(errno);
    }
    return cannot;
}

size_t ReadUpTo(int fd, void* buffer, size_t size) {
    char* const bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void SetEntryOpenHook(EntryOpenHook hook) {
    gHook.store(hook);
}

}  // namespace Sys
