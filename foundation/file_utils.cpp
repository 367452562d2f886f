#include "foundation/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/data_root.h"
#include "foundation/paths.h"
#include "foundation/random.h"
#include "foundation/tfile.h"
#include "platform/kiv/base/find.h"
#include "platform/kiv/base/log.h"
#include "platform/kiv/base/text.h"
#include "platform/system/entry_open.h"
#include "platform/system/folder_tree.h"

namespace {

// What a DeferredFileSync of this thread has to flush: each file system written to, by a folder
// on it held open (the folder written to may be renamed or gone by the time of the flush), and
// the first failure to learn a file system; null without one.
struct DeferredSyncs {
    struct FileSystem {
        dev_t device;
        int folder;
    };
    std::vector<FileSystem> written;
    std::string lastFolder;  // the folder of the last file noted, its file system in `written`
    int error = 0;

    // Notes the file system of a file just written (by its open descriptor).
    void Note(int fd, const std::string& folder) {
        // Files come by the folderful: a folder's file system is learnt once.
        if (folder == lastFolder) return;
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            error = errno;
            return;
        }
        for (const FileSystem& f : written)
            if (f.device == st.st_dev) {
                lastFolder = folder;
                return;
            }
        std::string p = Kiv::File::ResolveCase(folder.empty() ? "." : folder);
        int held = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (held < 0) {
            error = errno;
            return;
        }
        written.push_back({st.st_dev, held});
        lastFolder = folder;
    }
    // Notes the file system of a file just written, by its open descriptor alone: a copy of the
    // descriptor is held for the flush.
    void NoteDescriptor(int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            error = errno;
            return;
        }
        for (const FileSystem& f : written)
            if (f.device == st.st_dev) return;
        const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (held < 0) {
            error = errno;
            return;
        }
        written.push_back({st.st_dev, held});
    }
    void CloseAll() {
        for (const FileSystem& f : written)
            ::close(f.folder);
        written.clear();
        lastFolder.clear();
    }
};
thread_local DeferredSyncs* tDeferredSync = nullptr;
std::atomic<int> gFailFlushes{0};

constexpr uint32_t kCopyChunk = 64 * 1024;
constexpr int kTemporaryNameTries = 100;
constexpr std::string_view kTemporaryPrefix = "temp-";

bool LStat(std::string_view path, struct stat& st) {
    if (path.empty()) return false;
    // A name the operation's kept listing of its folder lacks is not there: no look needed.
    if (Kiv::File::IsListedAbsent(path)) {
        errno = ENOENT;
        return false;
    }
    std::string p = Kiv::File::ResolveCase(path);
    // The look-up may just have listed the folder, which then settles it.
    if (Kiv::File::IsListedAbsent(p)) {
        errno = ENOENT;
        return false;
    }
    return ::lstat(p.c_str(), &st) == 0;
}

// Visits the entries of a folder other than "." and "..", in name order; stops early when the
// visitor returns false. False when the folder cannot be listed.
template <class Visit>
bool ForEachEntry(std::string_view folder, Visit visit) {
    Kiv::File::Find find;
    if (!find.Open(Kiv::File::Path(folder).AddPath("*").view())) return false;
    do {
        if (IsDotDirectory(find.GetName())) continue;
        if (!visit(find)) break;
    } while (find.Next());
    return true;
}

void LogNestedTooDeep(const char* function, std::string_view folder) {
    Kiv::Log::Write(Kiv::String::Printf("%s> folders nested too deep at '%s'", function,
                                        std::string(folder).c_str())
                        .view());
}

bool CopyFolderAtDepth(std::string_view from, std::string_view to, FileLinks fileLinks, int depth) {
    if (depth > kMaxFolderDepth) {
        LogNestedTooDeep("CopyFolderRecursive", from);
        return false;
    }
    if (!Kiv::File::Md(to)) return false;
    bool ok = true;
    // A folder that cannot be listed to its end is not copied whole.
    const bool listed = ForEachEntry(from, [&](const Kiv::File::Find& entry) {
        std::string source = entry.GetNameAndPath();
        Kiv::File::Path target = Kiv::File::Path(to).AddPath(entry.GetName());
        if (entry.IsDirectory() && entry.IsSymbolicLink()) {
            Kiv::Log::Write(
                Kiv::String::Printf("CopyFolderRecursive> skipping link to a folder '%s'",
                                    source.c_str())
                    .view());
        } else if (entry.IsSymbolicLink() && fileLinks == FileLinks::kSkip) {
            Kiv::Log::Write(Kiv::String::Printf("CopyFolderRecursive> skipping link to a file '%s'",
                                                source.c_str())
                                .view());
        } else if (entry.IsDirectory()) {
            ok = CopyFolderAtDepth(source, target.view(), fileLinks, depth + 1) && ok;
        } else {
            ok = CopyFileContents(source, target.view()) && ok;
        }
        return true;
    });
    return listed && ok;
}

// The folder a file lies in, as a path that can be joined: "/" for a file at the root and "."
// for a bare name.
Kiv::File::Path FolderOf(std::string_view file) {
    Kiv::File::Path path(file);
    std::string_view folder = path.GetFolder();
    if (!folder.empty()) return Kiv::File::Path(folder);
    return Kiv::File::Path(!file.empty() && Kiv::File::Path::IsSeparator(file[0]) ? "/" : ".");
}

// The system's reason for the step that failed, for the caller to tell the user.
void TellWhy(std::string* whyNot, int error) {
    if (whyNot != nullptr && error != 0) *whyNot = std::strerror(error);
}

// Runs the writer into a file just made for `target`, then makes what it wrote durable: flushed
// now, or under a DeferredFileSync noted for the scope's one flush. The file is closed either
// way. False, with the system's reason in `error` when it gave one, when a step failed.
bool WriteAndSync(TFile& out, std::string_view target, const std::function<bool(TStream&)>& write,
                  int& error) {
    bool ok = write(out) && !out.HasError();
    error = out.GetSystemError();
    if (ok && tDeferredSync != nullptr) {
        tDeferredSync->Note(out.GetFile()->Handle(), FolderOf(target).str());
    } else if (ok) {
        ok = ::fsync(out.GetFile()->Handle()) == 0;
        if (!ok) error = errno;
    }
    out.CloseFile();
    return ok;
}

}  // namespace

bool EntryExists(std::string_view path) {
    struct stat st;
    return LStat(path, st);
}

bool IsSymbolicLink(std::string_view path) {
    struct stat st;
    return LStat(path, st) && S_ISLNK(st.st_mode);
}

bool FindInFolder(std::string_view pattern, std::string_view folder) {
    if (pattern.empty()) pattern = "*";
    Kiv::File::Find find;
    if (!find.Open(Kiv::File::Path(folder).AddPath(pattern).view())) return false;
    do {
        if (!IsDotDirectory(find.GetName())) return true;
    } while (find.Next());
    return false;
}

bool FindFileRecursive(std::string_view pattern, std::string_view folder) {
    if (pattern.empty()) pattern = "*";
    Sys::TreeWalk walk;
    if (!walk.Start(Kiv::File::ResolveCase(folder), true)) return false;
    while (walk.Next())
        if (!walk.Left() && walk.Kind() == Sys::TreeEntryKind::kFile &&
            Kiv::File::Find::Match(pattern, walk.Name()))
            return true;
    return false;
}

namespace {

std::atomic<uint32_t> gTemporaryNameCalls{0};

std::string TemporaryFileName(uint32_t call) {
    std::string name(kTemporaryPrefix);
    for (int i = 0; i < 8; ++i) {
        int32_t r = RandomIntLocked(35);
        name += static_cast<char>(r < 10 ? '0' + r : 'a' + (r - 10));
    }
    name += std::to_string(call);
    name += ".tmp";
    return name;
}

}  // namespace

std::string FormTemporaryFileName() {
    return TemporaryFileName(++gTemporaryNameCalls);
}

Kiv::File::Path FormTemporaryFilePath(const Kiv::File::Path& folder) {
    uint32_t call = ++gTemporaryNameCalls;
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        Kiv::File::Path path = folder;
        path.AddPath(TemporaryFileName(call));
        if (!EntryExists(path.view())) return path;
    }
    Kiv::Log::Write(
        Kiv::String::Printf("CreateTemporaryFilePath> unable to form valid temp path in "
                            "100 tries, at path '%s' with prefix '%s'",
                            folder.c_str(), std::string(kTemporaryPrefix).c_str())
            .view());
    return Kiv::File::Path();
}

bool IsTemporaryFileName(std::string_view name) {
    constexpr size_t kRandom = 8;
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kSuffix)) return false;
    std::string_view middle = name.substr(kTemporaryPrefix.size());
    middle.remove_suffix(kSuffix.size());
    if (middle.size() <= kRandom) return false;
    for (size_t i = 0; i < middle.size(); ++i) {
        char c = middle[i];
        bool digit = c >= '0' && c <= '9';
        if (!digit && !(i < kRandom && c >= 'a' && c <= 'z')) return false;
    }
    return true;
}

bool WriteFileReplacing(std::string_view target, const std::function<bool(TStream&)>& write,
                        std::string* whyNot) {
    auto fail = [whyNot](int error) {
        TellWhy(whyNot, error);
        errno = error;
        return false;
    };
    if (whyNot != nullptr) whyNot->clear();
    if (target.empty()) return false;
    Kiv::File::Path twin = FormTemporaryFilePath(FolderOf(target));
    if (twin.IsEmpty()) return fail(EEXIST);
    TFile out;
    errno = 0;
    // The twin's name was free a moment ago; made only if it still is, so that nothing that
    // appeared there since (a link above all) is truncated or followed.
    if (!out.Open(twin.view(), Kiv::File::kModeCreateNew)) {
        const int error = errno;
        Kiv::Log::Write(
            Kiv::String::Printf("WriteFileReplacing> unable to create '%s'", twin.c_str()).view());
        return fail(error != 0 ? error : EIO);
    }
    int error = 0;
    bool ok = WriteAndSync(out, target, write, error);
    if (ok) {
        errno = 0;
        ok = Kiv::File::Rename(twin.view(), target);
        if (!ok) error = errno != 0 ? errno : EIO;
    }
    if (!ok) {
        Kiv::File::Delete(twin.view());
        return fail(error);
    }
    return true;
}

NewFileResult WriteNewFile(std::string_view target, const std::function<bool(TStream&)>& write,
                           std::string* whyNot) {
    auto fail = [whyNot](int error) {
        TellWhy(whyNot, error);
        return NewFileResult::kFailed;
    };
    if (whyNot != nullptr) whyNot->clear();
    if (target.empty()) return NewFileResult::kFailed;
    const std::string path = Kiv::File::ResolveCase(target);
    // Made only if nothing is there: an entry of any kind, a link included, fails the open.
    TFile out;
    errno = 0;
    if (!out.Open(path, Kiv::File::kModeCreateNew)) {
        const int error = errno;
        return error == EEXIST ? NewFileResult::kExists : fail(error);
    }
    int error = 0;
    if (!WriteAndSync(out, target, write, error)) {
        Kiv::File::Delete(path);
        return fail(error);
    }
    return NewFileResult::kWritten;
}

bool SyncWrittenFile(int fd) {
    if (tDeferredSync != nullptr) {
        tDeferredSync->NoteDescriptor(fd);
        return true;
    }
    return ::fsync(fd) == 0;
}

DeferredFileSync::DeferredFileSync() : joined_(tDeferredSync != nullptr) {
    if (!joined_) tDeferredSync = new DeferredSyncs();
}

DeferredFileSync::~DeferredFileSync() {
    if (joined_) return;
    tDeferredSync->CloseAll();
    delete tDeferredSync;
    tDeferredSync = nullptr;
}

bool DeferredFileSync::Active() {
    return tDeferredSync != nullptr;
}

void DeferredFileSync::FailFlushesForTests(int error) {
    gFailFlushes.store(error);
}

bool DeferredFileSync::Finish(std::string* whyNot) {
    if (joined_) return true;
    int error = tDeferredSync->error;
    // One flush of a file system covers every file written to it.
    for (const DeferredSyncs::FileSystem& f : tDeferredSync->written)
        if (::syncfs(f.folder) != 0 && error == 0) error = errno;
    if (error == 0) error = gFailFlushes.load();
    tDeferredSync->CloseAll();
    tDeferredSync->error = 0;
    if (error != 0 && whyNot != nullptr) *whyNot = std::strerror(error);
    return error == 0;
}

size_t RemoveLeftTwins(const std::string& folder, const std::vector<std::string>& files) {
    const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held == -1) return 0;
    std::vector<std::string> twins;
    if (DIR* listing = ::fdopendir(::dup(held))) {
        while (const dirent* entry = ::readdir(listing))
            for (const std::string& file : files)
                if (Sys::IsOwnTwinName(entry->d_name, file)) twins.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    size_t removed = 0;
    // Whatever stands under such a name (a fifo or a link included) is removed, never opened.
    for (const std::string& name : twins)
        if (::unlinkat(held, name.c_str(), 0) == 0) ++removed;
    ::close(held);
    return removed;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
    std::string twin;
    int fd = -1;
    for (int attempt = 0; fd == -1; ++attempt) {
        twin = Sys::OwnTwinName(path);
        const Sys::EntryOpen opened =
            Sys::OpenOwnFileToWrite(AT_FDCWD, twin.c_str(), Sys::OwnFileWrite::kNew, fd);
        if (opened == Sys::EntryOpen::kFailed && errno != EEXIST) return false;
        // Something already holds the name: another one is drawn.
        if (fd == -1 && attempt + 1 >= kTemporaryNameTries) {
            errno = EEXIST;
            return false;
        }
    }
    bool ok = Sys::WriteAll(fd, bytes.data(), bytes.size());
    int error = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && ::rename(twin.c_str(), path.c_str()) == 0) return true;
    if (ok) error = errno;
    ::unlink(twin.c_str());
    errno = error;
    return false;
}

bool CopyFileContents(std::string_view from, std::string_view to) {
    TFile in;
    if (!in.Open(from, Kiv::File::kModeRead)) return false;
    uint64_t size = in.GetFile()->GetSize();
    return WriteFileReplacing(to, [&](TStream& out) {
        std::string chunk(kCopyChunk, '\0');
        uint64_t copied = 0;
        while (uint32_t got = in.ReadBytes(chunk.data(), kCopyChunk)) {
            if (out.Write(chunk.data(), got) != got) return false;
            copied += got;
        }
        // A file that shrank or grew under the copy, or a read error, is not a copy.
        return !in.HasError() && copied == size;
    });
}

bool CopyFolderRecursive(std::string_view from, std::string_view to, FileLinks fileLinks) {
    if (!Kiv::File::IsDirectory(from) || to.empty()) return false;
    std::error_code sourceError;
    std::error_code targetError;
    std::filesystem::path source =
        std::filesystem::canonical(Kiv::File::ResolveCase(from), sourceError);
    std::filesystem::path target =
        std::filesystem::weakly_canonical(Kiv::File::ResolveCase(to), targetError);
    if (sourceError || targetError) return false;
    if (target == source || IsPathInside(target.string(), source.string())) {
        Kiv::Log::Write(Kiv::String::Printf("CopyFolderRecursive> refusing to copy '%s' into "
                                            "itself ('%s')",
                                            std::string(from).c_str(), std::string(to).c_str())
                            .view());
        return false;
    }
    return CopyFolderAtDepth(from, to, fileLinks, 0);
}

namespace {

// Deletes a file, a link (never what it points at) or a folder with everything in it, at any
// depth. The entry itself goes through the file layer, so that an operation's kept listing of
// its folder learns it is gone.
bool DeleteTree(const std::string& path) {
    struct stat st;
    if (!LStat(path, st)) return false;
    if (!S_ISDIR(st.st_mode)) return Kiv::File::Delete(path);
    std::string why;
    if (!Sys::RemoveFolderContents(path, &why)) {
        Kiv::Log::Write(Kiv::String::Printf("DeleteLocationPath> unable to delete '%s': %s",
                                            path.c_str(), why.c_str())
                            .view());
        return false;
    }
    return Kiv::File::Rmd(path);
}

// The folder part of the entry, once every link in it is resolved, still lies in `base` (also
// resolved): a link inside the location cannot lead the delete elsewhere.
bool ResolvesInside(const Kiv::File::Path& entry, const Kiv::File::Path& base) {
    Kiv::File::Path parent = entry;
    parent.Normalize();
    parent.RemoveTrailingSeparator();
    if (!parent.PrevDir()) return false;
    std::error_code ec;
    std::filesystem::path realBase = std::filesystem::canonical(Kiv::File::ResolveCase(base), ec);
    if (ec) return false;
    std::filesystem::path realParent =
        std::filesystem::canonical(Kiv::File::ResolveCase(parent), ec);
    if (ec) return false;
    return realParent == realBase || IsPathInside(realParent.string(), realBase.string());
}

}  // namespace

bool DeleteLocationPath(std::string_view location, std::string_view path) {
    Kiv::File::Path base = location.empty() ? GetDataRoot() : GetDataFolder(location);
    Kiv::File::Path full;
    if (!location.empty()) {
        full = ResolveInLocation(location, path);
    } else if (!path.empty() && !base.IsEmpty()) {
        // Without a location the path is taken as it is, from the working folder when relative.
        Kiv::File::Path given(path);
        given.ReplaceBackSlashes();
        base.ReplaceBackSlashes();
        std::error_code ec;
        full = Kiv::File::Path(std::filesystem::absolute(given.str(), ec).string());
        std::string absoluteBase = std::filesystem::absolute(base.str(), ec).string();
        if (!IsPathInside(full.view(), absoluteBase)) full = Kiv::File::Path();
    }
    if (full.IsEmpty() || IsDotDirectory(path)) {
        Kiv::Log::Write(
            Kiv::String::Printf("DeleteLocationPath> refusing to delete '%s' outside '%s'",
                                std::string(path).c_str(), base.c_str())
                .view());
        return false;
    }
    full.Normalize();
    full.RemoveTrailingSeparator();
    if (!EntryExists(full.view())) return false;
    if (!ResolvesInside(full, base)) {
        Kiv::Log::Write(Kiv::String::Printf(
                            "DeleteLocationPath> refusing to delete '%s': a link leads out of '%s'",
                            full.c_str(), base.c_str())
                            .view());
        return false;
    }
    return DeleteTree(Kiv::File::ResolveCase(full.view()));
}
