#include "services/wexdaemon/folder_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/system/folder_entries.h"
#include "services/wexdaemon/crash_point.h"
#include "services/wexdaemon/daemon_log.h"

namespace wexd {

namespace {

std::atomic<bool> gExchangeUnsupported{false};

std::string Join(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool CopyFileInto(const std::string& from, const std::string& to, std::string& error,
                  KeptFile* keep) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in == -1) {
        error = Reason("cannot read", from);
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (out == -1) {
        error = Reason("cannot create", to);
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    if (keep != nullptr) {
        keep->kept = false;
        keep->bytes.clear();
    }
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Reason("cannot read", from);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (keep != nullptr && keep->bytes.size() + static_cast<size_t>(n) > keep->limit) {
            // Copied, not kept: whoever wanted its bytes reads the copy instead, as a file.
            std::string().swap(keep->bytes);
            keep = nullptr;
        }
        if (keep != nullptr) keep->bytes.append(buffer, static_cast<size_t>(n));
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = Reason("cannot write", to);
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    struct stat st {};
    if (keep != nullptr && ok) {
        // Nothing writes the copy after this: its time now is its time once placed.
        keep->kept = ::fstat(out, &st) == 0;
        keep->stamp = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        if (!keep->kept) error = Reason("cannot look at", to);
        ok = keep->kept;
    }
    if (::close(out) != 0 && ok) {
        error = Reason("cannot write", to);
        ok = false;
    }
    if (keep != nullptr && !ok) keep->kept = false;
    return ok;
}

namespace {

using KindedEntries = std::vector<std::pair<std::string, EntryKind>>;

// The entries of a folder with their kinds, sorted by name; false (errno set) when it cannot be
// read. The kind comes with the name on the file systems the daemon meets; only where it does
// not is the entry looked at, so that a walk or a copy costs no look at each file. `follow`:
// the folder may be a link (a walk's own top, named by its caller).
bool ListKinds(const std::string& folder, bool follow, KindedEntries& out) {
    out.clear();
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    DIR* dir = fd == -1 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        if (fd != -1) ::close(fd);
        return false;
    }
    bool whole = true;
    bool failed = false;
    while (dirent* entry = Sys::NextFolderEntry(dir, failed)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                whole = false;
                break;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        out.emplace_back(std::string(name), type == DT_DIR   ? EntryKind::kFolder
                                            : type == DT_REG ? EntryKind::kFile
                                                             : EntryKind::kOther);
    }
    const int why = errno;
    ::closedir(dir);
    errno = why;
    std::sort(out.begin(), out.end());
    return whole && !failed;
}

bool CopyLevel(const std::string& from, const std::string& to, int depth,
               std::vector<std::string>& skipped, std::string& error, KeptFile* keep) {
    if (depth > kMaxTreeDepth) {
        error = "folders nested too deeply under " + from;
        return false;
    }
    KindedEntries entries;
    if (!ListKinds(from, false, entries)) {
        error = Reason("cannot read", from);
        return false;
    }
    if (::mkdir(to.c_str(), kPrivateFolderMode) != 0) {
        error = Reason("cannot make", to);
        return false;
    }
    for (const auto& [name, kind] : entries) {
        std::string source = Join(from, name);
        std::string target = Join(to, name);
        if (kind == EntryKind::kFolder) {
            if (!CopyLevel(source, target, depth + 1, skipped, error, nullptr)) return false;
        } else if (kind == EntryKind::kFile) {
            KeptFile* kept = keep != nullptr && name == keep->name ? keep : nullptr;
            if (!CopyFileInto(source, target, error, kept)) return false;
            CrashPoint("copy.file");
        } else {
            skipped.push_back(source);
        }
    }
    return true;
}

bool RemoveLevel(const std::string& path, int depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (depth > kMaxTreeDepth) return false;
    bool ok = true;
    for (const std::string& name : ListFolder(path))
        ok = RemoveLevel(Join(path, name), depth + 1) && ok;
    return (::rmdir(path.c_str()) == 0 || errno == ENOENT) && ok;
}

bool SameFile(const std::string& a, const std::string& b) {
    int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool same = fa != -1 && fb != -1;
    char ba[16384];
    char bb[sizeof ba];
    while (same) {
        ssize_t na = ::read(fa, ba, sizeof ba);
        if (na < 0 && errno == EINTR) continue;
        if (na < 0) {
            same = false;
            break;
        }
        // Read exactly as much of the other, so a short read on one side is no difference.
        ssize_t nb = 0;
        while (nb < na) {
            ssize_t n = ::read(fb, bb + nb, static_cast<size_t>(na - nb));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            nb += n;
        }
        if (nb != na || std::memcmp(ba, bb, static_cast<size_t>(na)) != 0) {
            same = false;
            break;
        }
        if (na == 0) {
            // Both ended together only when the other has nothing more either.
            char extra;
            ssize_t n;
            do {
                n = ::read(fb, &extra, 1);
            } while (n < 0 && errno == EINTR);
            same = n == 0;
            break;
        }
    }
    if (fa != -1) ::close(fa);
    if (fb != -1) ::close(fb);
    return same;
}

bool SameLevel(const std::string& a, const std::string& b, int depth) {
    if (depth > kMaxTreeDepth) return false;
    bool wholeA = false;
    bool wholeB = false;
    std::vector<std::string> names = ListFolder(a, &wholeA);
    if (names != ListFolder(b, &wholeB) || !wholeA || !wholeB) return false;
    for (const std::string& name : names) {
        std::string pa = Join(a, name);
        std::string pb = Join(b, name);
        struct stat sa {};
        struct stat sb {};
        if (::lstat(pa.c_str(), &sa) != 0 || ::lstat(pb.c_str(), &sb) != 0) return false;
        if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) return false;
        if (S_ISDIR(sa.st_mode)) {
            if (!SameLevel(pa, pb, depth + 1)) return false;
        } else if (S_ISREG(sa.st_mode)) {
            if (sa.st_size != sb.st_size || !SameFile(pa, pb)) return false;
        } else {
            // Links and other entries are never copied into a store folder; one standing in
            // either tree is a difference.
            return false;
        }
    }
    return true;
}

}  // namespace

bool SameTree(const std::string& a, const std::string& b) {
    return IsFolder(a) && IsFolder(b) && SameLevel(a, b, 0);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool ExchangePaths(const std::string& a, const std::string& b) {
    if (gExchangeUnsupported.load(std::memory_order_relaxed)) {
        errno = EINVAL;
        return false;
    }
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

void SetExchangeUnsupported(bool unsupported) {
    gExchangeUnsupported.store(unsupported, std::memory_order_relaxed);
}

bool CopyTree(const std::string& from, const std::string& to, std::vector<std::string>& skipped,
              std::string& error, KeptFile* keep) {
    if (keep != nullptr) {
        keep->kept = false;
        keep->bytes.clear();
    }
    if (!IsFolder(from)) {
        error = "no folder " + from;
        return false;
    }
    return CopyLevel(from, to, 0, skipped, error, keep);
}

bool RemoveTree(const std::string& path) {
    return RemoveLevel(path, 0);
}

namespace {

uint64_t TreeBytes(const std::string& folder, int depth) {
    if (depth > kMaxTreeDepth) return 0;
    uint64_t total = 0;
    for (const std::string& name : ListFolder(folder)) {
        std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            total += TreeBytes(path, depth + 1);
        else if (S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

}  // namespace

uint32_t FolderFileBytes(const std::string& folder) {
    return static_cast<uint32_t>(std::min<uint64_t>(TreeBytes(folder, 0), 0xFFFFFFFEu));
}

std::vector<std::string> ListFolder(const std::string& folder, bool* whole) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (whole != nullptr) *whole = dir != nullptr;
    if (dir == nullptr) return names;
    bool failed = false;
    while (dirent* entry = Sys::NextFolderEntry(dir, failed)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    if (failed) {
        DaemonLog("%s could not be read whole: %s", folder.c_str(), std::strerror(errno));
        if (whole != nullptr) *whole = false;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool GetEntryId(const std::string& path, EntryId& out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    return true;
}

namespace {

// `follow`: the folder is the walk's own top, named by the caller, which may be a link.
bool WalkLevel(const std::string& folder, int depth, const EntryVisitor& visit, bool follow) {
    KindedEntries entries;
    if (!ListKinds(folder, follow, entries)) return false;
    bool whole = true;
    for (const auto& [name, kind] : entries) {
        std::string path = Join(folder, name);
        visit(path, name, kind);
        if (kind != EntryKind::kFolder) continue;
        if (depth == 0) {
            whole = false;
        } else {
            whole = WalkLevel(path, depth - 1, visit, false) && whole;
        }
    }
    return whole;
}

// The mode every folder and file below the data root is given, whatever it was made with.
mode_t PrivateMode(EntryKind kind) {
    return kind == EntryKind::kFolder ? kPrivateFolderMode : kPrivateFileMode;
}

// Gives the entry (a file or a folder, never a link) its private mode unless it has it already
// (a mode set anew would still count as a change of the entry to those who watch it). False
// (errno set) when it cannot be looked at or set; `changed` counts a mode set.
bool SetPrivateMode(const std::string& path, EntryKind kind, size_t& changed) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const mode_t wanted = PrivateMode(kind);
    if ((st.st_mode & 07777) == wanted) return true;
    if (::fchmodat(AT_FDCWD, path.c_str(), wanted, AT_SYMLINK_NOFOLLOW) != 0) return false;
    ++changed;
    return true;
}

// Gives every folder and file below `root` (not the root itself) its private mode, links
// neither followed nor changed. A folder is made private before its entries are listed: one
// that its user could not enter becomes one that it can. `follow`: the root may be a link.
bool SetEntriesPrivate(const std::string& root, bool follow, size_t& changed, std::string& error) {
    std::string failed;
    const bool whole = WalkLevel(
        root, kMaxTreeDepth,
        [&](const std::string& path, std::string_view, EntryKind kind) {
            if (kind == EntryKind::kOther) return;
            if (!SetPrivateMode(path, kind, changed) && failed.empty())
                failed = Reason("cannot make private", path);
        },
        follow);
    if (failed.empty() && whole) return true;
    error = !failed.empty() ? failed : "cannot walk the whole of " + root;
    return false;
}

}  // namespace

bool WalkFolder(const std::string& folder, int depth, const EntryVisitor& visit) {
    return WalkLevel(folder, depth, visit, true);
}

bool MakeTreePrivate(const std::string& root, bool walked, size_t& changed, std::string& error) {
    changed = 0;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = Reason("cannot look at", root);
        return false;
    }
    // A root closed to others is not yet a private tree: a daemon of an older build started by
    // hand made its root 0700 and still made the folders and files in it open. So the record
    // is the root and what lies directly in it, a listing of a dozen entries per start.
    bool open = !walked || (st.st_mode & 0077) != 0;
    if (!open)
        WalkFolder(root, 0, [&open](const std::string& path, std::string_view, EntryKind kind) {
            struct stat entry {};
            open = open || (kind != EntryKind::kOther && ::lstat(path.c_str(), &entry) == 0 &&
                            (entry.st_mode & 0077) != 0);
        });
    if (!open) return true;
    if (!SetEntriesPrivate(root, true, changed, error)) return false;
    if ((st.st_mode & 07777) != kPrivateFolderMode) {
        if (::chmod(root.c_str(), kPrivateFolderMode) != 0) {
            error = Reason("cannot make private", root);
            return false;
        }
        ++changed;
    }
    return true;
}

bool MakeFolderPrivate(const std::string& folder, std::string& error) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        error = Reason("cannot look at", folder);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = folder + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a folder");
        return false;
    }
    // The folder first: its entries can then be listed whatever its mode was.
    size_t changed = 0;
    if (!SetPrivateMode(folder, EntryKind::kFolder, changed)) {
        error = Reason("cannot make private", folder);
        return false;
    }
    return SetEntriesPrivate(folder, false, changed, error);
}

bool MakePrivateFile(const std::string& path, bool* empty) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd == -1) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && (st.st_mode & 0077) != 0) ok = ::fchmod(fd, st.st_mode & 0700) == 0;
    if (empty != nullptr) *empty = st.st_size == 0;
    ::close(fd);
    return ok;
}

bool MakePrivate(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    return (st.st_mode & 0077) == 0 || ::chmod(path.c_str(), st.st_mode & 0700) == 0;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
    std::string twin = path + ".partial";
    int fd = ::open(twin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                    kPrivateFileMode);
    if (fd == -1) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            ok = false;
        else
            done += static_cast<size_t>(w);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(twin.c_str(), path.c_str()) == 0) return true;
    ::unlink(twin.c_str());
    return false;
}

bool ReadSmallFile(const std::string& path, std::string& bytes, size_t limit) {
    bytes.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd == -1) return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (bytes.size() + static_cast<size_t>(n) > limit) {
            ok = false;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace wexd
