// Walking folder trees by descriptors, to any depth the file system allows: each folder is
// opened from its parent's descriptor (openat, never through a symbolic link), so no path grows
// with the depth and no walk recurses. What a walk holds is bounded whatever the depth: a fixed
// number of open folders (FolderChain) and, per level, the listing of the folder it is in.
//
// Entries are kinded as the walks of the program need them: a regular file, a folder, or
// anything else (a symbolic link, a fifo, a socket, a device), which is never followed.
//
// A walk stays on the file system where it began: a folder mounted below its top (a bind mount,
// a user's FUSE mount) is another file system, and no walk enters it, so nothing there is
// copied, emptied or changed by one. Callers that change a tree look for mount points first
// (HoldsMountPoint), so that a tree holding one is refused before anything in it changes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/mount_id.h"

namespace Sys {

enum class TreeEntryKind : uint8_t { kFile, kFolder, kOther };

struct TreeEntry {
    std::string name;
    TreeEntryKind kind = TreeEntryKind::kOther;
};

// The entries of the open folder `folder` ("." and ".." aside) with their kinds, sorted by name.
// The kind comes with the name on the file systems the program meets; only where it does not is
// the entry looked at, without following a link. False (errno set) when the folder cannot be
// read to its end: a listing cut short is never taken for the whole folder.
bool ReadFolderEntries(int folder, std::vector<TreeEntry>& out);

// The folders from a walk's top down to the one it is in, each entered from its parent.
//
// Only the kHeldOpen deepest folders of the chain are held open: a deeper walk closes the
// shallowest it holds, and finds it again on the way back up through ".." of the folder below,
// checked against the device and inode it had. Holding every folder would cost a descriptor a
// level, and a tree deeper than the process's descriptor limit could not be walked; holding
// only the current one would cost an open and a check per folder on every walk, where trees
// of a few levels (nearly all) need none. A folder moved elsewhere meanwhile is not the one
// left, and the walk stops there rather than go on in a folder it was never given.
class FolderChain {
public:
    static constexpr size_t kHeldOpen = 16;

    FolderChain() = default;
    ~FolderChain() { Close(); }
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    // Opens the top folder; `followLink`: the path may be a symbolic link to a folder (a top its
    // caller named). False, with Error(), when it is not a folder, cannot be opened, or nothing
    // tells its mount (see mount_id.h). `shown` (when not empty) is the path the chain names the
    // top by where `path` reaches it another way (through a descriptor of the folder that holds
    // it).
    bool Open(const std::string& path, bool followLink, const std::string& shown = {});
    // Goes into the sub-folder `name` of the current folder, never through a link nor onto
    // another mount than the top's. False, with Error(), when it is no folder, cannot be opened,
    // is a mount point (see MountPointReason) or lies on a mount that nothing tells
    // (UntoldMountReason); the chain is then where it was.
    bool Enter(const std::string& name);
    // Goes back up to the parent folder. False, with Error(), when the parent cannot be found
    // again as it was; the chain is then of no further use.
    bool Leave();
    void Close();

    // The current folder's descriptor; -1 before Open.
    int Fd() const { return levels_.empty() ? -1 : levels_.back().fd; }
    // 0 in the top folder.
    size_t Depth() const { return levels_.empty() ? 0 : levels_.size() - 1; }
    // The current folder's path: the top's as given, then the names entered.
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }
    // The mount the top folder lies on, which the chain never leaves.
    const MountId& Mount() const { return levels_.front().mount; }

private:
    struct Level {
        int fd = -1;
        dev_t device = 0;  // with the inode, what the folder is found again by
        ino_t inode = 0;
        MountId mount;  // the mount it lies on
        size_t pathLength = 0;
    };
    bool Push(int fd);
    bool Fail(const std::string& what, const std::string& path, int error);

    std::vector<Level> levels_;
    size_t firstHeld_ = 0;  // the shallowest level whose folder is held open
    std::string path_;
    std::string error_;
};

// The folder that holds the entry at `path`, as the path names it: "." for a bare name, "/" for
// an entry of the root.
std::string HoldingFolder(const std::string& path);

// What a walk says of a mount point it does not go into, or a caller of one it refuses.
std::string MountPointReason(const std::string& path);

// A walk of a folder tree, one step at a time, each folder's entries in name order:
//
//     Sys::TreeWalk walk;
//     if (!walk.Start(top, false)) ... walk.Error()
//     while (walk.Next()) {
//         if (walk.Left()) ...             // the folder Name() is done; FolderFd() is its parent
//         else if (walk.Kind() == ...)     // an entry Name() of the folder FolderFd()
//     }
//     if (!walk.Whole()) ... walk.Error()
//
// A folder met is entered at the next step, unless Skip() is called first (and it may be changed
// before then: made enterable, say); the entry in hand may be removed. A folder that cannot be
// entered or read, and a mount point, is passed over and makes the walk not whole (Error() names
// the first), and the walk goes on; a folder that cannot be found again on the way up ends it.
class TreeWalk {
public:
    // False, with Error(), when the top cannot be opened or read. `shown`: as for
    // FolderChain::Open.
    bool Start(const std::string& top, bool followTop, const std::string& shown = {});
    // The next step; false once the walk is over.
    bool Next();
    // The folder just met is not entered.
    void Skip() { enter_ = false; }

    // The step is the end of the folder Name(), the walk now back in its parent.
    bool Left() const { return left_; }
    const std::string& Name() const { return Current().name; }
    TreeEntryKind Kind() const { return Current().kind; }
    // The folder that holds the entry of the step.
    int FolderFd() const { return chain_.Fd(); }
    const std::string& FolderPath() const { return chain_.Path(); }
    std::string EntryPath() const { return chain_.Path() + "/" + Name(); }
    // 0 for the top folder's own entries.
    size_t Depth() const { return chain_.Depth(); }
    // The mount the walk stays on: a file the caller opens from FolderFd() must lie on it too.
    const MountId& Mount() const { return chain_.Mount(); }

    bool Whole() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    struct Frame {
        std::vector<TreeEntry> entries;
        size_t next = 0;
    };
    const TreeEntry& Current() const {
        const Frame& frame = frames_.back();
        return frame.entries[frame.next - 1];
    }
    void EnterPending();
    void Note(const std::string& error);

    FolderChain chain_;
    std::vector<Frame> frames_;
    bool enter_ = false;
    bool left_ = false;
    std::string error_;
};

// Removes everything in the folder, at any depth, links removed and never followed; the folder
// itself stays. True when it is empty; false with the reason in `why` (when given), naming the
// first entry that could not be removed or folder that could not be read or is a mount point
// (what is mounted there is left whole). All else that can be removed is removed. `shown`: as
// for FolderChain::Open, the path the reason names the folder by.
bool RemoveFolderContents(const std::string& folder, std::string* why = nullptr,
                          const std::string& shown = {});
// Removes a file, a link (never what it leads to) or a folder with everything in it. True when
// nothing is left, also when there was nothing; false with the reason as above.
bool RemoveTree(const std::string& path, std::string* why = nullptr, const std::string& shown = {});

// Whether there is a mount point at `top` or below it, links not followed: `top` itself mounted
// on the folder that holds it, or an entry below (a folder, or a single file mounted on its
// own) on another mount than `top`. True with the reason in `why` (MountPointReason of the first
// met, in name order), also when an entry cannot be looked at (why then says so, with the
// system's reason: an entry that answers nobody but its owner may be another user's FUSE mount)
// or nothing tells its mount (UntoldMountReason).
// A folder that cannot be read is not looked into: the walks' own refusal to go onto another
// mount stands there.
bool HoldsMountPoint(const std::string& top, std::string& why);

}  // namespace Sys
