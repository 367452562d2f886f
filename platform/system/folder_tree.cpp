#include "platform/system/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system/folder_entries.h"

namespace Sys {

namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

TreeEntryKind KindOfType(unsigned char type) {
    return type == DT_DIR   ? TreeEntryKind::kFolder
           : type == DT_REG ? TreeEntryKind::kFile
                            : TreeEntryKind::kOther;
}

TreeEntryKind KindOfMode(mode_t mode) {
    return S_ISDIR(mode)   ? TreeEntryKind::kFolder
           : S_ISREG(mode) ? TreeEntryKind::kFile
                           : TreeEntryKind::kOther;
}

}  // namespace

std::string HoldingFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool ReadFolderEntries(int folder, std::vector<TreeEntry>& out) {
    out.clear();
    // A descriptor of its own for the listing, which closes it; the caller's stays open. The
    // two share a position, which only listings move: each listing starts from the beginning.
    const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd == -1 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        const int why = errno;
        if (fd != -1) ::close(fd);
        errno = why;
        return false;
    }
    ::rewinddir(dir);
    bool failed = false;
    while (dirent* entry = NextFolderEntry(dir, failed)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        TreeEntryKind kind = KindOfType(entry->d_type);
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                failed = true;
                break;
            }
            kind = KindOfMode(st.st_mode);
        }
        out.push_back(TreeEntry{std::string(name), kind});
    }
    const int why = errno;
    ::closedir(dir);
    errno = why;
    std::sort(out.begin(), out.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
    return !failed;
}

// --- FolderChain -----------------------------------------------------------------------------

bool FolderChain::Fail(const std::string& what, const std::string& path, int error) {
    error_ = what + " " + path + ": " + std::strerror(error);
    return false;
}

bool FolderChain::Push(int fd) {
    struct statx st {};
    if (!LookAt(fd, "", st)) {
        const int why = errno;
        ::close(fd);
        return Fail("cannot look at", path_, why);
    }
    const MountId mount = MountOf(st);
    // A walk stays on its top's mount, which it must know to tell any other from it; a folder
    // whose mount nothing tells is no more known to be on another than on the same.
    if (!mount.known) {
        ::close(fd);
        error_ = UntoldMountReason(path_);
        return false;
    }
    // Entering a folder of another mount would take the walk onto another file system.
    if (!levels_.empty() && !(mount == Mount())) {
        ::close(fd);
        error_ = MountPointReason(path_);
        return false;
    }
    levels_.push_back(
        Level{fd, makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, mount, path_.size()});
    // Beyond the folders held, the shallowest is let go: found again through ".." on the way up.
    while (levels_.size() - firstHeld_ > kHeldOpen) {
        ::close(levels_[firstHeld_].fd);
        levels_[firstHeld_].fd = -1;
        ++firstHeld_;
    }
    return true;
}

bool FolderChain::Open(const std::string& path, bool followLink, const std::string& shown) {
    Close();
    error_.clear();
    path_ = shown.empty() ? path : shown;
    const int fd = ::open(path.c_str(), kFolderOpenFlags | (followLink ? 0 : O_NOFOLLOW));
    if (fd == -1) return Fail("cannot read", path_, errno);
    return Push(fd);
}

bool FolderChain::Enter(const std::string& name) {
    const size_t before = path_.size();
    path_ += '/';
    path_ += name;
    const int fd = ::openat(Fd(), name.c_str(), kFolderOpenFlags | O_NOFOLLOW);
    if (fd == -1 || !Push(fd)) {
        if (fd == -1) Fail("cannot read", path_, errno);
        path_.resize(before);
        return false;
    }
    return true;
}

bool FolderChain::Leave() {
    if (levels_.size() < 2) {
        error_ = "cannot go up from the top folder " + path_;
        return false;
    }
    Level& parent = levels_[levels_.size() - 2];
    const Level& child = levels_.back();
    if (parent.fd == -1) {
        const std::string parentPath = path_.substr(0, parent.pathLength);
        const int fd = ::openat(child.fd, "..", kFolderOpenFlags);
        if (fd == -1) return Fail("cannot read", parentPath, errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != parent.device || st.st_ino != parent.inode) {
            ::close(fd);
            error_ = path_ + " was moved out of " + parentPath + " while it was walked";
            return false;
        }
        parent.fd = fd;
        --firstHeld_;
    }
    ::close(child.fd);
    levels_.pop_back();
    path_.resize(parent.pathLength);
    return true;
}

void FolderChain::Close() {
    for (const Level& level : levels_)
        if (level.fd != -1) ::close(level.fd);
    levels_.clear();
    firstHeld_ = 0;
}

std::string MountPointReason(const std::string& path) {
    return path + " is a mount point: nothing on another file system is entered or changed";
}

// --- TreeWalk --------------------------------------------------------------------------------

void TreeWalk::Note(const std::string& error) {
    if (error_.empty()) error_ = error;
}

bool TreeWalk::Start(const std::string& top, bool followTop, const std::string& shown) {
    frames_.clear();
    enter_ = left_ = false;
    error_.clear();
    if (!chain_.Open(top, followTop, shown)) {
        Note(chain_.Error());
        return false;
    }
    Frame frame;
    if (!ReadFolderEntries(chain_.Fd(), frame.entries)) {
        Note("cannot read " + chain_.Path() + ": " + std::strerror(errno));
        chain_.Close();
        return false;
    }
    frames_.push_back(std::move(frame));
    return true;
}

void TreeWalk::EnterPending() {
    enter_ = false;
    if (!chain_.Enter(Name())) {
        Note(chain_.Error());
        return;
    }
    Frame frame;
    if (ReadFolderEntries(chain_.Fd(), frame.entries)) {
        frames_.push_back(std::move(frame));
        return;
    }
    Note("cannot read " + chain_.Path() + ": " + std::strerror(errno));
    // Its parent was held open a moment ago: going back cannot fail.
    chain_.Leave();
}

bool TreeWalk::Next() {
    left_ = false;
    if (enter_) EnterPending();
    while (!frames_.empty()) {
        Frame& frame = frames_.back();
        if (frame.next < frame.entries.size()) {
            enter_ = frame.entries[frame.next++].kind == TreeEntryKind::kFolder;
            return true;
        }
        // The top's end is the walk's: it has no parent to be back in.
        if (frames_.size() == 1) break;
        frames_.pop_back();
        if (!chain_.Leave()) {
            Note(chain_.Error());
            break;
        }
        left_ = true;
        return true;
    }
    frames_.clear();
    chain_.Close();
    return false;
}

// --- removing --------------------------------------------------------------------------------

bool RemoveFolderContents(const std::string& folder, std::string* why, const std::string& shown) {
    TreeWalk walk;
    std::string first;
    // A folder left full by an entry that could not be removed or read fails for that reason.
    auto note = [&](const std::string& what) {
        if (first.empty()) first = walk.Whole() ? what : walk.Error();
    };
    if (walk.Start(folder, false, shown)) {
        while (walk.Next()) {
            if (walk.Kind() == TreeEntryKind::kFolder && !walk.Left()) continue;
            if (::unlinkat(walk.FolderFd(), walk.Name().c_str(), walk.Left() ? AT_REMOVEDIR : 0) !=
                    0 &&
                errno != ENOENT)
                note("cannot remove " + walk.EntryPath() + ": " + std::strerror(errno));
        }
    }
    if (first.empty() && !walk.Whole()) first = walk.Error();
    if (why != nullptr) *why = first;
    return first.empty();
}

bool RemoveTree(const std::string& path, std::string* why, const std::string& shown) {
    auto fail = [&](int error) {
        if (why != nullptr)
            *why = "cannot remove " + (shown.empty() ? path : shown) + ": " + std::strerror(error);
        return false;
    };
    if (why != nullptr) why->clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || fail(errno);
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT || fail(errno);
    if (!RemoveFolderContents(path, why, shown)) return false;
    return ::rmdir(path.c_str()) == 0 || errno == ENOENT || fail(errno);
}

// --- mount points ----------------------------------------------------------------------------

bool HoldsMountPoint(const std::string& top, std::string& why) {
    why.clear();
    TreeWalk walk;
    if (!walk.Start(top, false)) return false;
    // The top itself, mounted on the folder that holds it: ".." of a mount's root is found in
    // the folder it is mounted on.
    // An entry whose mount nothing tells may be on either: it is refused for that, never taken
    // for a mount point.
    struct statx up {};
    if (LookAt(walk.FolderFd(), "..", up) && !(MountOf(up) == walk.Mount())) {
        why = MountOf(up).known ? MountPointReason(top) : UntoldMountReason(HoldingFolder(top));
        return true;
    }
    while (walk.Next()) {
        if (walk.Left()) continue;
        struct statx st {};
        if (!LookAt(walk.FolderFd(), walk.Name().c_str(), st)) {
            if (errno == ENOENT) continue;
            why = "cannot look at " + walk.EntryPath() + ": " + std::strerror(errno);
            return true;
        }
        if (!(MountOf(st) == walk.Mount())) {
            why = MountOf(st).known ? MountPointReason(walk.EntryPath())
                                    : UntoldMountReason(walk.EntryPath());
            return true;
        }
    }
    return false;
}

}  // namespace Sys
