// Which mounted file system an entry lies on. The walks of the program stay on the one where
// they began: a folder or a file mounted inside a tree (a bind mount, a user's FUSE mount, a
// tmpfs) belongs to another file system, and nothing on it is the walk's to enter, copy, empty
// or change.
//
// The kernel's id of the mount tells them apart, and only it: a bind mount of a folder of the
// same file system has the device of its source, and on one mount entries may report differing
// devices (an overlay whose layers lie on two file systems gives its files other devices than
// its folders; a btrfs subvolume has a device of its own). Kernels before statx gave the mount
// id give the same id through a file handle of the entry or, on a file system without file
// handles, in the descriptor's information in /proc. An entry whose mount none of them tells is
// on no known mount: it is never taken for one on the mount of a walk, so a walk refuses rather
// than enter it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace Sys {

struct MountId {
    uint64_t id = 0;
    bool known = false;  // false where nothing told the mount
    // The same mount: never when either is not known.
    bool operator==(const MountId& other) const { return known && other.known && id == other.id; }
};

// Looks at the entry `name` of the open folder `folder` (AT_FDCWD: a path), never through a
// link; an empty name looks at `folder` itself. The basic facts and the mount id are asked
// for; the mount id is in `out` (STATX_MNT_ID set in its mask) whenever any of the ways above
// tells it, and the facts are then those of the entry it was told for. False (errno set) when
// it cannot be looked at.
bool LookAt(int folder, const char* name, struct statx& out);
MountId MountOf(const struct statx& st);
// What is said of the entry at `path` when nothing tells its mount: "cannot tell the mount of
// <path>: Operation not supported". Two untold mounts are never the same one (see MountId), so
// such an entry is refused for this reason, never taken for a mount point.
std::string UntoldMountReason(const std::string& path);

// Tests only: the ways of telling a mount id passed over, as on a system that lacks them:
// kStatx as a kernel before statx gave it, kHandle that and a file system without file handles
// as well, kAll a system where nothing tells it.
enum class HiddenMountIds : uint8_t { kNone, kStatx, kHandle, kAll };
void HideMountIds(HiddenMountIds hidden);

}  // namespace Sys
