#include "services/wexdaemon/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/entry_open.h"
#include "platform/system/process.h"

namespace wexd {

InstanceLock::Result InstanceLock::TryAcquire(const std::string& path, std::string& error) {
    Release();
    // It lies in the data root with everything else the daemon makes: the user's alone, and
    // never anything but a regular file there (a link would have the lock made outside).
    int fd = -1;
    const Sys::EntryOpen opened =
        Sys::OpenOwnFileToWrite(AT_FDCWD, path.c_str(), Sys::OwnFileWrite::kKeep, fd);
    if (opened != Sys::EntryOpen::kOpened) {
        error = Sys::CannotWriteReason(path, opened);
        return Result::kFailed;
    }
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        int e = errno;
        holder_ = e == EWOULDBLOCK ? Sys::FindLockHolder(fd) : 0;
        ::close(fd);
        if (e == EWOULDBLOCK) return Result::kHeldElsewhere;
        error = "cannot lock " + path + ": " + std::strerror(e);
        return Result::kFailed;
    }
    fd_ = fd;
    return Result::kAcquired;
}

void InstanceLock::Release() {
    if (fd_ == -1) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace wexd
