// The folders the program keeps for its user below the data root (the installed assets, the
// editing copies, the backups, the settings, the caches) are used only where each is a real
// folder. A symbolic link in such a place would carry every file written, moved or removed there
// into a folder the program was never given, so it is refused even when it leads to a folder; a
// file, a fifo or any other entry in a folder's place is refused too, never opened as what it is.
// Where the data root itself lies is the user's to choose: only what is below it is held to this.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// The kind of an entry as the program names it in a reason ("a fifo", "a symbolic link"), by
// its mode as lstat gives it.
const char* EntryKindName(mode_t mode);

// Opens the folder `name` of the open folder `parentFd` as a real folder its user can read,
// write in and go through; when it is missing and `make` says so, it is made first, with the mode
// the file layer gives a new folder there (its user's alone below a private root). Returns the
// open folder (close-on-exec), or -1 with errno and, when given, `whyNot` naming `shown` (the
// folder's whole path) and the reason:
// - a symbolic link, wherever it leads (errno ELOOP): "<shown> is a symbolic link, and <keeps>
//   only in real folders", `keeps` saying what the place holds ("the backups are kept");
// - any other entry that is not a folder (ENOTDIR): "cannot use <shown>, a fifo, as a folder:
//   Not a directory";
// - a folder its user may not use, or one that cannot be made or opened: the system's reason
//   ("cannot use the folder <shown>: Permission denied", "cannot make the folder <shown>: ...").
int OpenRealFolder(int parentFd, const std::string& name, const std::string& shown,
                   std::string_view keeps, bool make, std::string* whyNot);

// OpenRealFolder, refusing besides a folder mounted there (a bind mount, a tmpfs, a user's FUSE
// mount), which lies on another mount than the folder that holds it: another file system, which
// nothing of the program's enters (EXDEV): "<shown> is a mount point, and <keeps> only on the file
// system of the data root".
int OpenRealFolderOnMount(int parentFd, const std::string& name, const std::string& shown,
                          std::string_view keeps, bool make, std::string& why);

// What the folder `below` (a path below the data root: "editing", "backups/24-05-01") holds, for
// the reason a link or a mount in its place is refused with ("the editing copies are kept"): a
// folder inside one of the program's folders holds what that one holds.
std::string_view WhatDataFolderHolds(std::string_view below);

// Opens `folder`, a path below the data root `root`, as a real folder of the data root: the root
// is opened wherever it leads (where it lies is the user's choice), and each folder on the way
// below it is opened from the one above it by OpenRealFolder (made when missing and `make` says
// so), never through a link, and only on the mount of the folder above it
// (OpenRealFolderOnMount). Returns the open folder (close-on-exec), or -1 with errno and the
// reason, naming the folder, in `why`.
int OpenDataFolderBelow(const std::string& root, const std::string& folder, bool make,
                        std::string& why);

// Why the folder at `path` could not be made, where making it failed with `error` (errno): the
// system's reason, except where something stands in its place. A symbolic link whose target is
// missing is named with its target ("it is a symbolic link to <target>, which does not exist"),
// since the system's own word for it, "No such file or directory", reads as if the link were not
// there; any other entry that is not a folder is "Not a directory".
std::string CannotMakeFolderReason(const std::string& path, int error);
