// Which mounted file system an entry lies on. The walks of the program stay on the one where
// they began: a folder or a file mounted inside a tree (a bind mount, a user's FUSE mount, a
// tmpfs) belongs to another file system, and nothing on it is the walk's to enter, copy, empty
// or change. A bind mount of a folder of the same file system has the device of its source, so
// the device alone does not tell a mount point from any other entry: the kernel's id of the
// mount does. Where the kernel gives no mount id, only the device is compared.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace Sys {

struct MountId {
    uint64_t device = 0;
    uint64_t mount = 0;  // 0 where the kernel does not give it
    bool operator==(const MountId&) const = default;
};

// Looks at the entry `name` of the open folder `folder` (AT_FDCWD: a path), never through a
// link; an empty name looks at `folder` itself. The basic facts and the mount id are asked
// for. False (errno set) when it cannot be looked at.
bool LookAt(int folder, const char* name, struct statx& out);
MountId MountOf(const struct statx& st);

}  // namespace Sys
