// Reading a folder's entries so that a failure is not taken for the end: readdir answers null
// for both, and tells them apart only through errno, which it leaves alone at the end. A
// listing that stopped at a failure is not the folder's whole content, and what is built on it
// (a copy, a size, a look-up, a reconciliation) must not pass for complete.
#pragma once

#include <dirent.h>

#include <cerrno>

namespace Sys {

// The folder's next entry; nullptr at the end and at a failure, which then sets `failed` (and
// leaves errno saying why).
inline dirent* NextFolderEntry(DIR* folder, bool& failed) {
    errno = 0;
    dirent* entry = ::readdir(folder);
    if (entry == nullptr && errno != 0) failed = true;
    return entry;
}

}  // namespace Sys
