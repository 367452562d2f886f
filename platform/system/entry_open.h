// Opening a file to read where the file is an entry found by listing a folder that a user can
// change (a folder being installed, an editing copy, an asset folder being packed), or a path
// a user named. Between the listing and the open the entry may have become a fifo, whose open
// waits for a writer that may never come (and with it whoever waits: the daemon's store under
// its lock, and every client behind it), a device, or a symbolic link to anything. So the open
// never blocks and never follows a link, and what was opened is judged by its descriptor, never
// by its name: only a regular file is read. The daemon, the command host and the client all
// open such entries here.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system/mount_id.h"

namespace Sys {

enum class EntryOpen : uint8_t {
    kOpened,       // a regular file, open to read
    kLink,         // a symbolic link, not followed
    kNotAFile,     // a fifo, a socket, a device or a folder
    kOtherMount,   // a file of another mount than the one asked for, or than its folder's (a
                   // file mounted there)
    kUntoldMount,  // a file whose mount nothing tells, where one was asked for (UntoldMountReason)
    kFailed,       // it could not be opened or looked at: errno says why
};

struct EntryOpenOptions {
    // The entry may be a symbolic link to the file: a path its caller was given to read, not a
    // name found by listing a folder.
    bool followLink = false;
    // When given, the file must lie on this mount: the one of the walk that listed it.
    const MountId* within = nullptr;
};

// Opens the entry `name` of the open folder `folder` (AT_FDCWD: `name` is a path, of which only
// the last component is never followed) to read, as above. Only on kOpened is `fd` open
// (close-on-exec; non-blocking, which makes no difference to a regular file), with the facts of
// the file in `st` when given. The other kinds are the caller's to leave out, each as what it is.
EntryOpen OpenEntryToRead(int folder, const char* name, int& fd,
                          const EntryOpenOptions& options = {}, struct statx* st = nullptr);

// How a file of the program's own is opened to write.
enum class OwnFileWrite : uint8_t {
    kAppend,  // written at its end (a log); made when missing
    kKeep,    // read and written as it is (a lock file); made empty when missing
    kNew,     // made new: an entry of that name, of any kind, fails the open (a twin)
};

// Opens the entry `name` of the open folder `folder` (AT_FDCWD: `name` is a path) that the
// program keeps for itself in its data (its logs, its lock, the twins of its small files, its
// listing's lists) to write. Such a name lies where the user, or anything the user runs, may
// have put something else first: a fifo, whose open would wait for a reader that never comes
// (with the daemon's locks held and its clients waiting), or a link, through which the program
// would write outside its data. So the open never blocks and never follows a link, and only a
// regular file is written. A file mounted at the name (a file bind-mounted there from
// elsewhere) is refused too (kOtherMount): nothing on another file system is written or has
// its mode changed. A file made here gets `mode`; one that was there loses any access `mode`
// does not give its group and others, unless it has other hard links (a copy of the data made
// with `cp -al` shares its inodes): their mode is not the program's to change. Such a file
// opened to be appended to (a log) is first given an inode of its own, a copy of its bytes put
// in its place under its name (through a twin, OwnTwinName), so that nothing written reaches
// the other names; a lock (kKeep) is taken as it is, since nothing is written to it. Only on
// kOpened is `fd` open (close-on-exec, blocking again); kLink, kNotAFile, kOtherMount and
// kFailed (errno) say what stood in the way.
EntryOpen OpenOwnFileToWrite(int folder, const char* name, OwnFileWrite how, int& fd,
                             mode_t mode = 0600);

// For a file of the program's own that another library opens and writes in place (the
// daemon's index, which SQLite opens itself): one with other hard links is given an inode of
// its own, as OpenOwnFileToWrite gives a file it appends to, and nothing is kept open. A
// missing file is left missing (kOpened); kLink, kNotAFile and kOtherMount say what stands
// there instead of a regular file of the folder's mount, left as it is; kFailed (errno) when a
// copy was needed and could not be put in place.
EntryOpen SetOwnFileApart(int folder, const char* name, mode_t mode = 0600);

// The name of a twin of the file `name` (a name or a path) made new beside it:
// "<name>.partial-<process>-<8 of 0-9 and a-z>", a name that no other writer of the file
// (another process, another thread) and nothing put there beforehand can be holding.
std::string OwnTwinName(std::string_view name);
// True for the name of such a twin of the file named `of`, and for "<of>.partial", the one name
// an older build gave it: what a writer cut off may leave behind.
bool IsOwnTwinName(std::string_view name, std::string_view of);

// What stood in the way of opening `path` to write, as the end of a sentence: "cannot write
// <path>: <it>", or, when nothing tells the mount, "cannot tell the mount of <path>: <why>".
// kFailed takes its reason from errno.
std::string CannotWriteReason(const std::string& path, EntryOpen result);

// Reads up to `size` bytes of the open file into `buffer`, going on after a short read or an
// interruption, until the size is read, the file ends or a read fails (errno then says why).
// Returns how many bytes were read: fewer than `size` when the file ended or a read failed.
size_t ReadUpTo(int fd, void* buffer, size_t size);
// Writes all `size` bytes to the open file, going on after a short write or an interruption.
// False when a write failed (errno then says why; ENOSPC for a write that took nothing).
bool WriteAll(int fd, const void* bytes, size_t size);

// Tests only: called with the folder and the name just before each open above, so that a test
// can put a fifo (or anything else) in the file's place at exactly that moment. Null: none.
using EntryOpenHook = void (*)(int folder, const char* name);
void SetEntryOpenHook(EntryOpenHook hook);

}  // namespace Sys
