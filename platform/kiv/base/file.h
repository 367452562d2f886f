// The engine's file layer: one open file, plus the static file-system services the program
// calls (existence, folders, rename, delete). Paths may use '\' as they come from files and
// from the product's own literals; it is read as '/'. Because the product's files were made on
// a case-insensitive file system, a path component that does not exist as written is looked up
// ignoring case in its folder (ResolveCase); the text a caller holds keeps its own case. That
// holds for reading and for the folders of a path; a file made, truncated or renamed into place
// is the one named, as written (ResolveFolderCase), so that writing "out.CDP" never replaces
// an "out.cdp" beside it. A caller that means to replace an entry whichever case it has on disk
// (a file of an asset's folder) resolves its case first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kiv/base/pstring.h"

namespace Kiv {

class File {
public:
    class Path;
    class Find;

    // Open modes. Reading modes need an existing file; creating modes make or truncate it.
    static constexpr uint32_t kModeRead = 0x10;
    static constexpr uint32_t kModeReadShared = 0x20;
    static constexpr uint32_t kModeCreate = 0x101;
    static constexpr uint32_t kModeCreateShared = 0x301;
    // Makes a file that must not exist yet (never truncates one): fails, errno EEXIST, when an
    // entry of that name is there.
    static constexpr uint32_t kModeCreateNew = 0x501;
    // Reads an entry found in a folder its user can change (an asset's config, say): as
    // kModeRead, and never through a symbolic link in the entry's place.
    static constexpr uint32_t kModeReadEntry = 0x810;

    // Seek origins.
    static constexpr int kFromStart = 0;
    static constexpr int kFromCurrent = 1;
    static constexpr int kFromEnd = 2;

    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path` with one of the modes above (a creating mode makes or truncates the file
    // named, in its folder as ResolveFolderCase finds it); `flags` is kept with the file and handed
    // back by GetOpenFlags (the stream's reset reopens with it). True on success. A reading mode
    // opens only a regular file, and never waits on a fifo (see Sys::OpenEntryToRead): false,
    // with errno 0, when the entry is there but is no regular file (with kModeReadEntry, also
    // when it is a symbolic link).
    bool Open(std::string_view path, uint32_t mode, uint32_t flags = 0);
    bool Open(const PString& folder, std::string_view name, uint32_t mode, uint32_t flags = 0);
    void Close();

    bool IsOpen() const { return fd_ != -1; }
    int Handle() const { return fd_; }
    const std::string& GetPath() const { return path_; }
    uint32_t GetMode() const { return mode_; }
    uint32_t GetOpenFlags() const { return flags_; }

    // Raw transfers; the result is the count moved (a short count is a failure or the end).
    uint32_t Read(void* dest, uint32_t n);
    uint32_t Write(const void* src, uint32_t n);
    // Moves by offset from kFromStart, kFromCurrent or kFromEnd. False on failure.
    bool Seek(int64_t offset, int origin);
    uint64_t Tell() const;
    uint64_t GetSize() const;
    // True when the position is at or past the end of the file (or no file is open).
    bool Eof() const;

    // Reads one line (up to '\n', which is dropped with a preceding '\r'); false at the end of
    // the file with nothing read. A line longer than maxLength is cut there and the rest is
    // left for the next call; *truncated tells when that happened.
    bool ReadLine(std::string& line, size_t maxLength = SIZE_MAX, bool* truncated = nullptr);
    // Writes the text followed by "\r\n".
    bool WriteLine(std::string_view text);

    // Static services. Exists follows the engine's convention: 0 means "exists". Callers use
    // IsPresent, which cannot be read backwards.
    static int Exists(std::string_view path);
    static bool IsPresent(std::string_view path) { return Exists(path) == 0; }
    static bool IsDirectory(std::string_view path);
    static bool IsRegularFile(std::string_view path);
    // Makes the folder and any missing parents; true when it exists afterwards.
    static bool Md(std::string_view path);
    // Makes a folder of a name its caller made up, as written, in a parent that exists: no case
    // is looked up (Md lists the parent for that). False when anything stands there already.
    // Within a FolderListingScope it is known empty.
    static bool MdNew(std::string_view path);
    static bool Delete(std::string_view path);
    static bool Rmd(std::string_view path);  // an empty folder
    // Moves the entry `from` (its case resolved) to `to`, in its folder as ResolveFolderCase
    // finds it: an entry of that name as written is replaced, one whose name differs in case
    // is not.
    static bool Rename(std::string_view from, std::string_view to);
    static bool Load(std::string_view path, std::string& contents);

    // The path with '\' read as '/' and each component that does not exist as written replaced
    // by an entry of its folder equal to it ignoring case, when there is one. A name that exists
    // as written costs one lookup; only a miss lists the folder.
    static std::string ResolveCase(std::string_view path);
    // The path of an entry to make or replace: its folders resolved as ResolveCase does, its
    // last component as written.
    static std::string ResolveFolderCase(std::string_view path);

    // While one lives on a thread, ResolveCase on that thread lists each folder once and keeps
    // its names, together with the names this thread makes, removes and renames there through
    // this class, for the rest of the operation: writing many new files into one folder then
    // costs one listing instead of one per file. Changes other processes make to a folder
    // already listed are not seen until the scope ends, so a scope spans one operation on
    // folders the program is filling itself (extracting an archive), never more. Scopes nest.
    //
    // Within a scope a lookup of a name in a folder it keeps asks the system nothing when the
    // listing settles it (the name held as written, or in no spelling).
    class FolderListingScope {
    public:
        FolderListingScope();
        ~FolderListingScope();
        FolderListingScope(const FolderListingScope&) = delete;
        FolderListingScope& operator=(const FolderListingScope&) = delete;
    };

    // Folders whose contents are their user's alone: every file and folder this class (and the
    // log) makes inside one, the folder itself included, is made 0600 (a file) or 0700 (a
    // folder) instead of 0644 and 0755, so that no umask lets another user read what lies
    // there. Paths are compared as written (made absolute, "." and ".." taken out), not through
    // symbolic links. A folder stays registered for the rest of the process.
    static void AddPrivateFolder(std::string_view folder);

    // True when a FolderListingScope of this thread keeps the listing of the path's folder and
    // that listing holds the path's name in no spelling: the entry is not there, as far as this
    // operation knows, without a look at the disk. False when no scope keeps the folder.
    static bool IsListedAbsent(std::string_view path);
    // The mode a new entry at `path` is made with (the umask may take more away).
    static unsigned NewEntryMode(std::string_view path, bool folder);

    // Path substitutions: a name that stands for a folder. Subst registers or replaces one (an
    // empty folder removes it; false for an empty name); ResolveSubst turns a path whose first
    // component is a registered name (letter case ignored) into the path inside that folder,
    // and leaves any other path as it is.
    static bool Subst(std::string_view name, std::string_view folder);
    static std::string ResolveSubst(std::string_view path);

private:
    int fd_ = -1;
    // The position, kept here rather than asked of the system: every read and write moves it
    // and every seek sets it, and no one else moves the descriptor (no file is opened to
    // append), so a stream that asks where it is costs no system call.
    uint64_t pos_ = 0;
    std::string path_;
    uint32_t mode_ = 0;
    uint32_t flags_ = 0;
};

}  // namespace Kiv
