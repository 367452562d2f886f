// File and folder helpers over the engine's file layer: finding entries, copying files and
// folder trees, replacing a file safely, temporary names, and the same inside the asset
// locations of the data root (making, renaming, deleting, testing paths).
//
// Folder walks never descend into a symbolic link (a link to a folder could lead anywhere,
// back into the tree itself included). Finding and deleting go as deep as the tree does (by
// descriptors, Sys::TreeWalk); a copy stops at kMaxFolderDepth levels. A file that replaces
// another is written to a temporary twin beside it and renamed over it only when every write
// succeeded, so a failure keeps the old file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/tstream.h"
#include "platform/kiv/base/path.h"

// Folder levels a copy goes down before it gives up (and reports failure), and the deepest an
// archive's files nest.
constexpr int kMaxFolderDepth = 128;

// An entry of that name exists, without following a final symbolic link (a dangling link
// counts).
bool EntryExists(std::string_view path);
// The entry is a symbolic link (not followed).
bool IsSymbolicLink(std::string_view path);

// True when the folder holds an entry other than "." and ".." that matches the wildcard pattern
// (the file layer's rule: '*', '?', letters ignoring case); an empty pattern is "*".
bool FindInFolder(std::string_view pattern, std::string_view folder);
// True when a file (not a folder) matching the pattern lies in the folder or, depth first, in
// any of its sub-folders.
bool FindFileRecursive(std::string_view pattern, std::string_view folder);

// Writes `target` through a temporary twin in its folder: `write` fills the twin; the twin is
// flushed to the disk and renamed over the target only when `write` returned true and the
// stream saw no error. Otherwise the twin is removed and the target left as it was, and
// `whyNot` (when given) receives the system's reason for the step that failed ("No space left
// on device"), and errno its number, for a caller that acts on it (a full disk); it stays empty
// (errno 0) when `write` gave up by itself.
bool WriteFileReplacing(std::string_view target, const std::function<bool(TStream&)>& write,
                        std::string* whyNot = nullptr);

// Writes `target` when no entry of its name (ignoring case, as the file layer finds names) is
// there yet, straight under its name: it replaces nothing, so it needs no twin. kExists, with
// nothing written, when one is there (the caller then writes through a twin); kFailed when it
// could not be written, what was made of it removed. Under a DeferredFileSync it is left to
// the scope's flush, as WriteFileReplacing's are. On kFailed `whyNot` (when given) receives the
// system's reason, as WriteFileReplacing's does.
enum class NewFileResult { kWritten, kExists, kFailed };
NewFileResult WriteNewFile(std::string_view target, const std::function<bool(TStream&)>& write,
                           std::string* whyNot = nullptr);

// While one lives on a thread, WriteFileReplacing on that thread leaves its twins to the page
// cache instead of flushing each to the disk (a flush per file makes writing thousands of small
// files many times slower), and Finish flushes the file systems written to, once, when the
// whole operation is written. An operation that reports success only after Finish has every
// byte on the disk as before; a crash before then may leave its files incomplete, as it may
// leave the operation itself incomplete. A scope opened inside another joins it: what is written
// in it waits for the outermost scope's Finish, so an operation made of many (an archive's
// assets, each extracted in a scope of its own) flushes once, when all of it is written.
class DeferredFileSync {
public:
    DeferredFileSync();
    ~DeferredFileSync();
    DeferredFileSync(const DeferredFileSync&) = delete;
    DeferredFileSync& operator=(const DeferredFileSync&) = delete;
    // Flushes the file system of every folder written to since the scope began; false (and the
    // system's reason in `whyNot`, when given) when a flush failed. A joined scope flushes
    // nothing and answers true: its outermost scope flushes.
    bool Finish(std::string* whyNot = nullptr);
    // Whether a scope is open on this thread.
    static bool Active();
    // Tests only: while set to a system error (0 clears it), every outermost Finish fails with
    // that error after flushing, as when the disk refuses a flush.
    static void FailFlushesForTests(int error);

private:
    bool joined_;
};

// Makes a file just written through the descriptor `fd` durable as WriteFileReplacing makes its
// twins: flushed now, or, while a DeferredFileSync is open on this thread, left to its one flush
// of the file's file system. False, with errno, when the flush failed.
bool SyncWrittenFile(int fd);

// Copies one file's bytes (replacing `to` through a twin). False when the source cannot be read
// whole or the target cannot be written; a failed copy leaves `to` as it was.
bool CopyFileContents(std::string_view from, std::string_view to);

// Writes a small file of its user's alone (0600) through a twin beside it, flushed, then renamed
// over `path` (whatever stood there, a fifo or a link included, is replaced, never opened). The
// twin is made new under a name of its own, "<path>.partial-<process>-<8 of 0-9 and a-z>"
// (Sys::OwnTwinName), as Sys::OpenOwnFileToWrite makes one: nothing put beside the file
// beforehand is opened or written through. False, with errno saying why, when a step failed:
// the twin is then removed and `path` left as it was.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);
// Removes every entry of the folder that has the name of a twin of one of `files` (the names of
// the files written there through twins, Sys::IsOwnTwinName), whatever it is, without following
// a link: what a writer cut off left, for whoever alone writes in that folder to remove at its
// start. Any other name is left alone, one that merely looks like a twin's included (a user's
// "notes.partial"). Returns how many went.
size_t RemoveLeftTwins(const std::string& folder, const std::vector<std::string>& files);

// What a folder copy does with a link to a file: copy the bytes it leads to, or leave it out
// (logged) where what is copied must come from the tree itself and nowhere else.
enum class FileLinks { kCopyTarget, kSkip };

// Makes the target folder and copies every file of the source into it, going down into
// sub-folders. Links to files are copied as files, or skipped; links to folders are skipped
// (and logged). Refuses a target that is the source or lies inside it. True when everything
// was copied.
bool CopyFolderRecursive(std::string_view from, std::string_view to,
                         FileLinks fileLinks = FileLinks::kCopyTarget);

// A name "temp-" + 8 characters of 0-9 and a-z + the call count + ".tmp" in the folder that no
// entry has yet; an empty path (and a log line) when 100 tries all found an entry.
Kiv::File::Path FormTemporaryFilePath(const Kiv::File::Path& folder);
// A name of that form alone, for a twin made relative to an open folder (which makes it only if
// the name is still free).
std::string FormTemporaryFileName();
// True for a file name of exactly that form (what a cut-off run may leave behind).
bool IsTemporaryFileName(std::string_view name);

// --- inside the asset locations ---------------------------------------------------------------
// A location is a name of GetDataFolder (data_root.h); an empty location means none. Paths
// given with a location are relative to its folder (or absolute inside it); a path that would
// leave the location's folder is refused.

// Makes a folder and its missing parents: inside the location, or, without one, only when the
// path is absolute.
bool MakeLocationDirectory(std::string_view location, std::string_view path);
// Renames a file or folder; never over an existing entry (false then).
bool RenameLocationPath(std::string_view location, std::string_view from, std::string_view to);
// A file or folder exists.
bool PathExists(std::string_view location, std::string_view path);
// Deletes a file, or a folder with everything in it. Refuses "", ".", "..", a root, the
// location's folder itself and anything outside it (outside the data root when no location is
// given), also when a symbolic link on the way leads out. Links are deleted, never followed.
bool DeleteLocationPath(std::string_view location, std::string_view path);
// A free temporary file path in the location's folder, or in the data root when no location is
// given; empty when the folder is unknown or no free name was found.
Kiv::File::Path CreateTemporaryFilePath(std::string_view location = {});
// Deletes old dated backup folders ("%02d-%02d-%02d", year-month-day) in the data root's
// "backups" folder, keeping the kBackupsKept newest; other entries are left alone.
constexpr int kBackupsKept = 10;
void ThinBackupsFolder();

// The name of today's folder of the backups ("yy-mm-dd", local time), the form that
// ThinBackupsFolder thins.
std::string TodaysBackupFolderName();
// Moves the file or folder `path` whole into today's folder of the backups of the data root `root`
// ("<root>/backups/<yy-mm-dd>", both made when missing), under `name`, or "name (2)",
// "name (3)", ... when that is taken: never over an entry. One rename, so the backups folder must
// be on the same file system. The backups folder and the day's folder are opened from the data
// root as real folders of it (OpenDataFolderBelow), and the move is made into what was opened: a
// symbolic link in either place could lead anywhere, out of the user's data above all, so it is
// refused (errno ELOOP), as is a folder mounted there (EXDEV) and any other entry that is not a
// folder (ENOTDIR). `path` may reach the entry through an open folder ("/proc/self/fd/<n>/<name>").
// True with the new path in `placed` (when given) and, when `dayFolder` is given, today's folder
// left open there for the caller to close (a move back acts through it); false, with errno and
// `whyNot` (when given: the path and the reason) saying why, when it could not be moved, and the
// entry is then where it was.
bool MoveToBackupsFolder(std::string_view root, std::string_view path, std::string_view name,
                         std::string* placed = nullptr, std::string* whyNot = nullptr,
                         int* dayFolder = nullptr);
