// The file-system steps the asset store is made of, each one call that either happens whole or
// not at all (a rename, an exchange), plus copying, comparing, sizing, tightening and removing
// folder trees. Walks never follow symbolic links (an asset folder holding a link could lead
// anywhere; links are skipped and reported), never step onto another file system (a mount point
// stops them), never wait on a fifo met where a file was listed, and go as deep as the file
// system lets a tree be: each folder is opened from its parent's descriptor (Sys::TreeWalk),
// never by a path that grows with the depth, and none recurses.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_utils.h"
#include "platform/system/folder_tree.h"

namespace wexd {

// A walk of WalkFolder that goes down every folder, however deep.
constexpr int kWholeTree = INT_MAX;

// Everything the daemon makes under the data root is its user's alone, whatever the umask:
// asset files, unsaved edits, backups and logs are nobody else's to read.
constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPrivateFolderMode = 0700;

// Renames `from` to `to` only when `to` does not exist.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Swaps two existing entries in one step, so that each path always names a complete folder.
bool ExchangePaths(const std::string& a, const std::string& b);
// Tests only: while set, ExchangePaths fails with EINVAL as on a file system that cannot
// exchange, so that the way around it is run (and cut off) like the exchange itself.
void SetExchangeUnsupported(bool unsupported);

// A file of a copied folder whose bytes the copy keeps as it writes them, so that whoever reads
// the copy reads exactly what it holds without reading it again.
struct KeptFile {
    std::string name;         // in: the entry's name in the top folder of the copy
    size_t limit = SIZE_MAX;  // in: a file larger than this is copied but not kept
    bool kept = false;        // out: the entry was a file, copied whole and kept
    std::string bytes;        // out: its bytes
    int64_t stamp = 0;        // out: the modification time of the copy (ns) once written
};

// Copies the folder tree `from` into the new folder `to` (which must not exist). Symbolic
// links and other entries that are neither files nor folders are skipped and named in
// `skipped`, also a file found to be one of those only when it is opened (put in the file's
// place since its folder was listed: a fifo is never waited on). False (with a reason) on any
// failure, a mount point below `from` among them (nothing on another file system is copied);
// what was made of `to` is then left for the caller to remove. `keep` (when given) names a file
// of the top folder whose bytes are kept.
bool CopyTree(const std::string& from, const std::string& to, std::vector<std::string>& skipped,
              std::string& error, KeptFile* keep = nullptr);
// Copies one file's bytes into the new file `to` (which must not exist), made its user's alone.
// False (with a reason) when it cannot; what was made of `to` is then left for the caller. With
// `keep`, its bytes and the copy's time are kept there.
bool CopyFileInto(const std::string& from, const std::string& to, std::string& error,
                  KeptFile* keep = nullptr);
// Removes a file or a folder with everything in it; links are removed, never followed. True
// when nothing is left (also when there was nothing); false, with the reason in `why` (when
// given), when something is still there.
using Sys::RemoveTree;

// True when the two folder trees hold the same names, each the same kind of entry, and files
// of the same bytes (permissions and times do not count). False also when either cannot be
// read whole, holds a mount point, or holds a file that is no longer one when it is opened.
bool SameTree(const std::string& a, const std::string& b);

// The bytes of the regular files below the folder (links not followed), held at 0xFFFFFFFE so
// that it never reads as "not installed".
uint32_t FolderFileBytes(const std::string& folder);
// The names in a folder (no "." or ".."), sorted; empty when it cannot be read. A listing cut
// short by a failure is logged, and `whole`, when given, says whether every name was read.
std::vector<std::string> ListFolder(const std::string& folder, bool* whole = nullptr);
bool IsFolder(const std::string& path);
bool IsFile(const std::string& path);

// The identity of a file-system entry, which a rename keeps: how an interrupted swap tells
// which of two paths the staged folder has reached.
struct EntryId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const EntryId&) const = default;
};
bool GetEntryId(const std::string& path, EntryId& out);

// What a folder walk meets: a regular file, a folder, or anything else (a symbolic link, a
// fifo, a device), which is never followed.
using EntryKind = Sys::TreeEntryKind;
// An entry met by a walk, with the open folder that holds it: a visitor that looks at or
// changes the entry does so relative to that folder, at any depth.
struct WalkedEntry {
    int folder;
    const std::string& folderPath;
    const std::string& name;
    EntryKind kind;

    std::string Path() const { return folderPath + "/" + name; }
};
using EntryVisitor = std::function<void(const WalkedEntry& entry)>;
// Calls `visit` for every entry of `folder` and, `depth` levels down (0: the folder's own
// entries only; kWholeTree: all), of its sub-folders: a folder before what it holds, each
// folder's entries listed before any is visited (so the visitor may change or remove the entry
// it is given). Links below the folder are never followed. False when a folder could not be
// read or held folders deeper than `depth`, with the reason in `why` (when given).
bool WalkFolder(const std::string& folder, int depth, const EntryVisitor& visit,
                std::string* why = nullptr);

// Makes the tree at `root` its user's alone when an older program left it open to other users:
// every folder below 0700, every file 0600, links neither followed nor changed, and the root
// itself last. A file with other links is left as it is (its other names are not the store's
// to close), and the daemon's log says so. The modes of the root and of the folders and files
// directly in it are the record:
// when none of them is open to other users and `walked` says that the whole tree was walked
// once before (the caller keeps that record, see MakeDataFolders), the tree is taken as private
// throughout and not walked at all (so a start costs no walk of a large store), and a walk cut
// off or failed part-way leaves the root open, to be walked again. `changed` counts the entries
// whose mode was set, the root included. False (with the reason) when the tree could not be made
// private whole.
bool MakeTreePrivate(const std::string& root, bool walked, size_t& changed, std::string& error);

// An entry a folder taken into the store leaves out: a symbolic link, or another entry that is
// neither a file nor a folder (a fifo, a socket, a device).
struct LeftOutEntry {
    std::string path;
    bool symbolicLink = false;
};
// The line that tells the user of it.
std::string LeftOutLine(const std::string& path, bool symbolicLink);

// Makes a folder of the user's that is about to be put in place below the data root by a rename
// (an editing copy, whose entries the user made as they pleased) the store's own, before any of
// it is put in place:
// - links and other entries that are neither files nor folders are removed, never followed, and
//   named in `leftOut` (an install leaves them out of its copy the same way);
// - a file with other links (a hard link to a file outside, which would share its inode with
//   the installed asset) is replaced by a copy of its own, made through a twin beside it and
//   renamed over it, so that the file outside keeps its inode, modes and bytes;
// - the folder and every folder below are made 0700, every file 0600, whatever they were; each
//   mode is looked at and set through one descriptor of the entry, so that no rename between
//   the two brings another file under the change;
// - every file must then be readable (another user's private file is not): one that is not is
//   refused as a copy of it is ("cannot read <path>: <reason>"), so that the asset never holds
//   a file that its later copies would fail on.
// A file that is no longer one when its copy is made (a fifo put in its place) is left out as
// a fifo listed there is. The folder itself must not be a link (one that is is refused). Nothing
// on another file system is changed (callers refuse a tree that holds a mount point before
// this, Sys::HoldsMountPoint; the walk does not enter one made since). False (with the reason)
// when an entry could not be removed, copied or made private, or the tree could not be walked
// whole. `shown` (when not empty): the path the folder is named by, in what is said and logged,
// where `folder` reaches it another way (through a descriptor of the folder that holds it).
bool PrepareCopyForStore(const std::string& folder, std::vector<LeftOutEntry>& leftOut,
                         std::string& error, const std::string& shown = {});

// Tests only: called with the folder and the name of an entry whose mode a walk of the store
// (or MakePrivate) has looked at and is about to set, between the look and the change.
using PrivateModeHook = void (*)(int folder, const char* name);
void SetPrivateModeHook(PrivateModeHook hook);

// Makes sure the file exists and is its owner's alone (mode 0600, or narrower as it was),
// creating it empty when missing; never follows a link. `empty` tells whether it holds
// nothing. False (errno set) when it cannot be opened.
bool MakePrivateFile(const std::string& path, bool* empty = nullptr);
// Takes the group's and others' access from a file or folder; a file with other links is left
// as it is (and logged), as every walk of the store leaves one. With `within`, an entry on
// another mount (one mounted at `path`) is left as it is too, and refused (errno EXDEV).
bool MakePrivate(const std::string& path, const Sys::MountId* within = nullptr);

// Writes a small file through a temporary twin, flushed, then renamed over `path`.
using ::WriteFileAtomically;
bool ReadSmallFile(const std::string& path, std::string& bytes, size_t limit);

}  // namespace wexd
