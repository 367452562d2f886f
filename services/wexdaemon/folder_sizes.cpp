#include "services/wexdaemon/folder_sizes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "services/wexdaemon/folder_ops.h"

namespace wexd {

namespace {

int64_t Nanoseconds(const struct timespec& t) {
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

FolderSizes::~FolderSizes() {
    for (const auto& [path, fd] : parents_)
        ::close(fd);
}

bool FolderSizes::Look(const std::string& folder, struct stat& st) {
    // Looked at from its parent folder, held open: one step of the path rather than every one.
    // Parents are only ever added (up to kParentsKept), so one found stays open while in use.
    size_t slash = folder.find_last_of('/');
    int parentFd = -1;
    if (slash != std::string::npos && slash != 0 && slash + 1 != folder.size()) {
        const std::string_view parent(folder.data(), slash);
        std::lock_guard<std::mutex> hold(lock_);
        auto it = parents_.find(parent);
        if (it == parents_.end() && parents_.size() < kParentsKept) {
            std::string path(parent);
            int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd != -1) it = parents_.emplace(std::move(path), fd).first;
        }
        if (it != parents_.end()) parentFd = it->second;
    }
    if (parentFd == -1) return ::lstat(folder.c_str(), &st) == 0;
    return ::fstatat(parentFd, folder.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

uint32_t FolderSizes::Bytes(const KUID& asset, const std::string& folder) {
    struct stat st {};
    if (!Look(folder, st) || !S_ISDIR(st.st_mode)) {
        std::lock_guard<std::mutex> hold(lock_);
        kept_.erase(asset);
        ++walks_;
        return FolderFileBytes(folder);
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = kept_.find(asset);
        if (it != kept_.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
            it->second.modified == Nanoseconds(st.st_mtim) &&
            it->second.changed == Nanoseconds(st.st_ctim))
            return it->second.bytes;
        ++walks_;
    }
    Kept now;
    now.device = st.st_dev;
    now.inode = st.st_ino;
    now.modified = Nanoseconds(st.st_mtim);
    now.changed = Nanoseconds(st.st_ctim);
    struct timespec clock {};
    ::clock_gettime(CLOCK_REALTIME, &clock);
    now.bytes = FolderFileBytes(folder);
    const int64_t settle = settle_.count();
    std::lock_guard<std::mutex> hold(lock_);
    if (Nanoseconds(clock) - std::max(now.modified, now.changed) >= settle) {
        kept_[asset] = now;
    } else {
        kept_.erase(asset);
    }
    return now.bytes;
}

uint64_t FolderSizes::Walks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return walks_;
}

}  // namespace wexd
