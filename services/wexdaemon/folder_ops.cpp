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

#include "foundation/file_utils.h"
#include "platform/system/entry_open.h"
#include "platform/system/folder_entries.h"
#include "services/wexdaemon/crash_point.h"
#include "services/wexdaemon/daemon_log.h"

namespace wexd {

namespace {

std::atomic<bool> gExchangeUnsupported{false};

// The failure of a step, with the system's reason, taken by its caller right after the call
// that failed: nothing that could change errno runs between the two.
std::string Reason(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// How the copy of one file ended: a source that was no regular file once opened (a fifo or a
// link put in its place since its folder was listed) is left out, with nothing made.
enum class Copied : uint8_t { kCopied, kLink, kNotAFile, kFailed };

// Opens the file `name` of the open folder `folder` to copy its bytes, as Sys::OpenEntryToRead
// opens a listed entry, on `within` when given (the mount of the walk that listed it): kCopied
// with `in` open, or what it is instead, or kFailed with the reason ("cannot read <path>: ..."),
// which is what every copy of the file would meet. A file the store takes in by a rename (an
// editing copy's, at a commit) is opened here too, so that it is refused as a copy of it would be.
Copied OpenToCopy(int folder, const std::string& name, const std::string& path,
                  const Sys::MountId* within, int& in, std::string& error) {
    Sys::EntryOpenOptions how;
    how.within = within;
    switch (Sys::OpenEntryToRead(folder, name.c_str(), in, how)) {
        case Sys::EntryOpen::kOpened:
            return Copied::kCopied;
        case Sys::EntryOpen::kLink:
            return Copied::kLink;
        case Sys::EntryOpen::kNotAFile:
            return Copied::kNotAFile;
        case Sys::EntryOpen::kOtherMount:
            error = Sys::MountPointReason(path);
            return Copied::kFailed;
        case Sys::EntryOpen::kUntoldMount:
            error = Sys::UntoldMountReason(path);
            return Copied::kFailed;
        case Sys::EntryOpen::kFailed:
            break;
    }
    error = Reason("cannot read", path, errno);
    return Copied::kFailed;
}

// Copies the file `fromName` of the open folder `fromFolder` into the new file `toName` of
// `toFolder`, made only if no entry has that name and then its user's alone; the source is
// opened by OpenToCopy. The paths name both in what is said of a failure.
Copied CopyFileAt(int fromFolder, const std::string& fromName, const std::string& fromPath,
                  int toFolder, const std::string& toName, const std::string& toPath,
                  std::string& error, KeptFile* keep, const Sys::MountId* within = nullptr) {
    int in = -1;
    if (const Copied opened = OpenToCopy(fromFolder, fromName, fromPath, within, in, error);
        opened != Copied::kCopied)
        return opened;
    int out = ::openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                       kPrivateFileMode);
    if (out == -1) {
        error = Reason("cannot create", toPath, errno);
        ::close(in);
        return Copied::kFailed;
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
            error = Reason("cannot read", fromPath, errno);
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
                error = Reason("cannot write", toPath, w < 0 ? errno : ENOSPC);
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
        if (!keep->kept) error = Reason("cannot look at", toPath, errno);
        keep->stamp = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        ok = keep->kept;
    }
    if (::close(out) != 0 && ok) {
        error = Reason("cannot write", toPath, errno);
        ok = false;
    }
    if (keep != nullptr && !ok) keep->kept = false;
    return ok ? Copied::kCopied : Copied::kFailed;
}

// Whether the files `nameA` of `folderA` and `nameB` of `folderB` hold the same bytes; each is
// opened as a listed entry (Sys::OpenEntryToRead), and on `within` when given: anything but a
// regular file there is a difference.
bool SameFileAt(int folderA, const std::string& nameA, int folderB, const std::string& nameB,
                const Sys::MountId* withinA, const Sys::MountId* withinB) {
    auto open = [](int folder, const std::string& name, const Sys::MountId* within) {
        int fd = -1;
        Sys::EntryOpenOptions how;
        how.within = within;
        Sys::OpenEntryToRead(folder, name.c_str(), fd, how);
        return fd;
    };
    int fa = open(folderA, nameA, withinA);
    int fb = fa == -1 ? -1 : open(folderB, nameB, withinB);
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

bool SameSize(int folderA, const std::string& nameA, int folderB, const std::string& nameB) {
    struct stat sa {};
    struct stat sb {};
    return ::fstatat(folderA, nameA.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(folderB, nameB.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) && sa.st_size == sb.st_size;
}

}  // namespace

bool CopyFileInto(const std::string& from, const std::string& to, std::string& error,
                  KeptFile* keep) {
    switch (CopyFileAt(AT_FDCWD, from, from, AT_FDCWD, to, to, error, keep)) {
        case Copied::kCopied:
            return true;
        case Copied::kLink:
            error = from + " is a symbolic link";
            return false;
        case Copied::kNotAFile:
            error = from + " is not a file";
            return false;
        case Copied::kFailed:
            break;
    }
    return false;
}

bool SameTree(const std::string& a, const std::string& b) {
    if (!IsFolder(a) || !IsFolder(b)) return false;
    // `a` is walked; `b` is followed along, folder by folder, each of its listings compared
    // name by name with the entries the walk meets (both in name order).
    Sys::TreeWalk walk;
    Sys::FolderChain other;
    struct Listing {
        std::vector<Sys::TreeEntry> entries;
        size_t next = 0;
        bool Done() const { return next == entries.size(); }
    };
    std::vector<Listing> listings(1);
    if (!walk.Start(a, false) || !other.Open(b, false) ||
        !Sys::ReadFolderEntries(other.Fd(), listings.back().entries))
        return false;
    while (walk.Next()) {
        if (!walk.Whole()) return false;
        if (walk.Left()) {
            if (!listings.back().Done() || !other.Leave()) return false;
            listings.pop_back();
            continue;
        }
        Listing& listing = listings.back();
        if (listing.Done()) return false;
        const Sys::TreeEntry& theirs = listing.entries[listing.next++];
        const std::string& name = walk.Name();
        if (theirs.name != name || theirs.kind != walk.Kind()) return false;
        switch (walk.Kind()) {
            case EntryKind::kFolder:
                listings.emplace_back();
                if (!other.Enter(name) ||
                    !Sys::ReadFolderEntries(other.Fd(), listings.back().entries))
                    return false;
                break;
            case EntryKind::kFile:
                if (!SameSize(walk.FolderFd(), name, other.Fd(), name) ||
                    !SameFileAt(walk.FolderFd(), name, other.Fd(), name, &walk.Mount(),
                                &other.Mount()))
                    return false;
                break;
            case EntryKind::kOther:
                // Links and other entries are never copied into a store folder; one standing
                // in either tree is a difference.
                return false;
        }
    }
    return walk.Whole() && listings.size() == 1 && listings.back().Done();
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
    // The copy is followed along, folder by folder, as the walk goes down and back up.
    Sys::TreeWalk walk;
    if (!walk.Start(from, false)) {
        error = walk.Error();
        return false;
    }
    if (::mkdir(to.c_str(), kPrivateFolderMode) != 0) {
        error = Reason("cannot make", to, errno);
        return false;
    }
    Sys::FolderChain copy;
    if (!copy.Open(to, false)) {
        error = copy.Error();
        return false;
    }
    while (walk.Next() && walk.Whole()) {
        if (walk.Left()) {
            if (!copy.Leave()) {
                error = copy.Error();
                return false;
            }
            continue;
        }
        const std::string& name = walk.Name();
        const std::string target = copy.Path() + "/" + name;
        if (walk.Kind() == EntryKind::kFolder) {
            if (::mkdirat(copy.Fd(), name.c_str(), kPrivateFolderMode) != 0) {
                error = Reason("cannot make", target, errno);
                return false;
            }
            if (!copy.Enter(name)) {
                error = copy.Error();
                return false;
            }
        } else if (walk.Kind() == EntryKind::kFile) {
            KeptFile* kept =
                keep != nullptr && walk.Depth() == 0 && name == keep->name ? keep : nullptr;
            const Copied copied = CopyFileAt(walk.FolderFd(), name, walk.EntryPath(), copy.Fd(),
                                             name, target, error, kept, &walk.Mount());
            if (copied == Copied::kFailed) return false;
            // No longer a file when opened: left out as if it had been listed as it is now.
            if (copied != Copied::kCopied) skipped.push_back(walk.EntryPath());
            CrashPoint("copy.file");
        } else {
            skipped.push_back(walk.EntryPath());
        }
    }
    if (!walk.Whole()) {
        error = walk.Error();
        return false;
    }
    return true;
}

uint32_t FolderFileBytes(const std::string& folder) {
    uint64_t total = 0;
    WalkFolder(folder, kWholeTree, [&total](const WalkedEntry& entry) {
        struct stat st {};
        if (entry.kind == EntryKind::kFile &&
            ::fstatat(entry.folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
    });
    return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFEu));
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
    const int why = errno;
    ::closedir(dir);
    if (failed) {
        DaemonLog("%s could not be read whole: %s", folder.c_str(), std::strerror(why));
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

bool WalkFolder(const std::string& folder, int depth, const EntryVisitor& visit, std::string* why) {
    // The top is the caller's to name: it may be a link to the folder meant.
    Sys::TreeWalk walk;
    bool deeper = false;
    if (walk.Start(folder, true)) {
        while (walk.Next()) {
            if (walk.Left()) continue;
            visit(WalkedEntry{walk.FolderFd(), walk.FolderPath(), walk.Name(), walk.Kind()});
            if (walk.Kind() == EntryKind::kFolder && walk.Depth() >= static_cast<size_t>(depth)) {
                walk.Skip();
                deeper = true;
            }
        }
    }
    if (why != nullptr)
        *why = !walk.Whole() ? walk.Error()
               : deeper      ? folder + " holds folders deeper than " + std::to_string(depth) +
                              " levels, which the walk does not go into"
                        : std::string();
    return walk.Whole() && !deeper;
}

namespace {

std::atomic<PrivateModeHook> gPrivateModeHook{nullptr};

// The daemon's log line for a file a walk leaves as it is because it has other links: its
// other names (a hard link to a file outside the data root, say) are not the store's to change.
void LogOtherLinks(const std::string& path, uintmax_t links) {
    DaemonLog(
        "left the mode of %s as it is: the file has %ju links, and the others are not the "
        "store's to change",
        path.c_str(), links);
}

// Sets the mode of the entry `name` of `folder` through one descriptor, opened on the entry
// itself (never through a link) before it is looked at: `decide` is given what the descriptor
// is and answers the mode it is to have (or -1: left as it is), and the mode is set on the
// inode looked at, whatever bears its name by then (/proc/self/fd/<n> leads the kernel to the
// open file, never to a name). A rename between the look and the change cannot bring a file
// from elsewhere (a hard link to a file outside, say) under it. 0, or the system's error;
// `within` (when given): the entry must lie on that mount, else EXDEV (kUntoldMount when nothing
// tells the entry's mount).
constexpr int kUntoldMount = -1;
template <typename Decide>
int SetModeThroughDescriptor(int folder, const std::string& name, const Sys::MountId* within,
                             Decide decide, bool& set) {
    set = false;
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1) return errno;
    struct statx st {};
    int error = 0;
    if (!Sys::LookAt(fd, "", st)) {
        error = errno;
    } else if (within != nullptr && !Sys::MountOf(st).known) {
        error = kUntoldMount;
    } else if (within != nullptr && !(Sys::MountOf(st) == *within)) {
        error = EXDEV;
    } else if (const int wanted = decide(st); wanted >= 0 && (st.stx_mode & 07777) != wanted) {
        if (PrivateModeHook hook = gPrivateModeHook.load()) hook(folder, name.c_str());
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::chmod(self.c_str(), static_cast<mode_t>(wanted)) != 0)
            error = errno;
        else
            set = true;
    }
    ::close(fd);
    return error;
}

// Gives the entry `name` of the open folder `folder` (a file or a folder, never a link) its
// private mode unless it has it already (a mode set anew would still count as a change of the
// entry to those who watch it); a file with other links is left as it is, and logged. Empty,
// or the reason it could not be looked at or set; `changed` counts a mode set. An entry on
// another mount than `within` (when given) is a mount point, left as it is and refused.
std::string SetPrivateModeAt(int folder, const std::string& name, const std::string& path,
                             size_t& changed, const Sys::MountId* within = nullptr) {
    bool set = false;
    const int why = SetModeThroughDescriptor(
        folder, name, within,
        [&](const struct statx& st) -> int {
            if (S_ISDIR(st.stx_mode)) return kPrivateFolderMode;
            if (!S_ISREG(st.stx_mode)) return -1;
            if (st.stx_nlink <= 1) return kPrivateFileMode;
            LogOtherLinks(path, st.stx_nlink);
            return -1;
        },
        set);
    if (set) ++changed;
    if (why == EXDEV) return Sys::MountPointReason(path);
    if (why == kUntoldMount) return Sys::UntoldMountReason(path);
    return why == 0 ? std::string() : Reason("cannot make private", path, why);
}

// A file of a folder taken into the store that has other links is given a copy of its own,
// through a twin beside it renamed over it: the store's file is then its alone, and the other
// names keep the inode, its modes and its bytes. A twin left by a cut-off commit has the form
// of a temporary file, which start-up removes from editing copies. kCopied also when no copy
// was needed; kLink or kNotAFile when the entry is no longer a file (something put in its place
// since it was listed), for the caller to leave out; kFailed with the reason.
Copied OwnCopyOf(int folder, const std::string& folderPath, const std::string& name,
                 const Sys::MountId& within, std::string& error) {
    const std::string path = folderPath + "/" + name;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = Reason("cannot look at", path, errno);
        return Copied::kFailed;
    }
    if (S_ISLNK(st.st_mode)) return Copied::kLink;
    if (!S_ISREG(st.st_mode)) return Copied::kNotAFile;
    if (st.st_nlink <= 1) return Copied::kCopied;
    const std::string twin = FormTemporaryFileName();
    std::string why;
    const Copied copied = CopyFileAt(folder, name, path, folder, twin, folderPath + "/" + twin, why,
                                     nullptr, &within);
    if (copied != Copied::kCopied) {
        ::unlinkat(folder, twin.c_str(), 0);
        if (copied == Copied::kFailed) error = "cannot give " + path + " a copy of its own: " + why;
        return copied;
    }
    if (::renameat(folder, twin.c_str(), folder, name.c_str()) != 0) {
        const int failed = errno;
        ::unlinkat(folder, twin.c_str(), 0);
        error = Reason("cannot give a copy of its own to", path, failed);
        return Copied::kFailed;
    }
    DaemonLog("%s had %ju links: the store keeps a copy of its own", path.c_str(),
              static_cast<uintmax_t>(st.st_nlink));
    return Copied::kCopied;
}

// Makes every folder and file below `root` (not the root itself) private. `leftOut`: the tree
// is being taken into the store: links and other entries are removed (named there) and files
// with other links given copies of their own; without it they are left as they are. A folder
// is made private before its entries are listed: one that its user could not enter becomes one
// that it can. `followRoot`: the root may be a link. The walk goes on past a failure, so that
// all it can make private is; the first is the reason. Nothing on another mount is changed: a
// mount point met is the reason.
bool MakeBelowPrivate(const std::string& root, bool followRoot, std::vector<LeftOutEntry>* leftOut,
                      size_t& changed, std::string& error, const std::string& shown = {}) {
    std::string failed;
    Sys::TreeWalk walk;
    if (walk.Start(root, followRoot, shown)) {
        while (walk.Next()) {
            if (walk.Left()) continue;
            const int folder = walk.FolderFd();
            const std::string& name = walk.Name();
            auto leaveOut = [&](bool link) {
                if (::unlinkat(folder, name.c_str(), 0) == 0) {
                    leftOut->push_back(LeftOutEntry{walk.EntryPath(), link});
                } else if (failed.empty()) {
                    const int why = errno;
                    failed = Reason("cannot leave out", walk.EntryPath(), why);
                }
            };
            if (walk.Kind() == EntryKind::kOther) {
                if (leftOut == nullptr) continue;
                struct stat st {};
                leaveOut(::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(st.st_mode));
                continue;
            }
            if (leftOut != nullptr && walk.Kind() == EntryKind::kFile) {
                std::string why;
                const Copied own = OwnCopyOf(folder, walk.FolderPath(), name, walk.Mount(), why);
                if (own == Copied::kLink || own == Copied::kNotAFile)
                    leaveOut(own == Copied::kLink);
                if (own == Copied::kFailed && failed.empty()) failed = std::move(why);
                if (own != Copied::kCopied) continue;
            }
            if (std::string why =
                    SetPrivateModeAt(folder, name, walk.EntryPath(), changed, &walk.Mount());
                !why.empty() && failed.empty())
                failed = std::move(why);
            // A file taken in that its user cannot read even now it is private (another user's)
            // would fail every later copy of the asset: refused here, as a copy of it is.
            if (leftOut != nullptr && walk.Kind() == EntryKind::kFile && failed.empty()) {
                int in = -1;
                std::string why;
                const Copied readable =
                    OpenToCopy(folder, name, walk.EntryPath(), &walk.Mount(), in, why);
                if (readable == Copied::kCopied) ::close(in);
                if (readable == Copied::kFailed) failed = std::move(why);
            }
        }
    }
    if (failed.empty() && walk.Whole()) return true;
    error = !failed.empty() ? failed
                            : "cannot walk the whole of " + (shown.empty() ? root : shown) + ": " +
                                  walk.Error();
    return false;
}

}  // namespace

bool MakeTreePrivate(const std::string& root, bool walked, size_t& changed, std::string& error) {
    changed = 0;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        error = Reason("cannot look at", root, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = Reason("cannot look at", root, ENOTDIR);
        return false;
    }
    // A root closed to others is not yet a private tree: a daemon of an older build started by
    // hand made its root 0700 and still made the folders and files in it open. So the record
    // is the root and what lies directly in it, a listing of a dozen entries per start. A file
    // with other links is left open by every walk: it is no reason to walk again.
    bool open = !walked || (st.st_mode & 0077) != 0;
    if (!open)
        WalkFolder(root, 0, [&open](const WalkedEntry& entry) {
            struct stat in {};
            open = open ||
                   (entry.kind != EntryKind::kOther &&
                    ::fstatat(entry.folder, entry.name.c_str(), &in, AT_SYMLINK_NOFOLLOW) == 0 &&
                    (in.st_mode & 0077) != 0 && (S_ISDIR(in.st_mode) || in.st_nlink == 1));
        });
    if (!open) return true;
    if (!MakeBelowPrivate(root, true, nullptr, changed, error)) return false;
    if ((st.st_mode & 07777) != kPrivateFolderMode) {
        if (::chmod(root.c_str(), kPrivateFolderMode) != 0) {
            error = Reason("cannot make private", root, errno);
            return false;
        }
        ++changed;
    }
    return true;
}

std::string LeftOutLine(const std::string& path, bool symbolicLink) {
    return (symbolicLink ? "The symbolic link " : "The entry ") + path +
           " was left out: only files and folders are installed.";
}

bool PrepareCopyForStore(const std::string& folder, std::vector<LeftOutEntry>& leftOut,
                         std::string& error, const std::string& shown) {
    const std::string& named = shown.empty() ? folder : shown;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        error = Reason("cannot look at", named, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = named + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a folder");
        return false;
    }
    // The folder first: its entries can then be listed whatever its mode was.
    size_t changed = 0;
    if (std::string why = SetPrivateModeAt(AT_FDCWD, folder, named, changed); !why.empty()) {
        error = std::move(why);
        return false;
    }
    return MakeBelowPrivate(folder, false, &leftOut, changed, error, shown);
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

bool MakePrivate(const std::string& path, const Sys::MountId* within) {
    bool link = false;
    bool set = false;
    const int why = SetModeThroughDescriptor(
        AT_FDCWD, path, within,
        [&](const struct statx& st) -> int {
            link = S_ISLNK(st.stx_mode);
            if (link || (st.stx_mode & 0077) == 0) return -1;
            if (!S_ISDIR(st.stx_mode) && st.stx_nlink > 1) {
                LogOtherLinks(path, st.stx_nlink);
                return -1;
            }
            return st.stx_mode & 0700;
        },
        set);
    if (why != 0) errno = why;
    return why == 0 && !link;
}

void SetPrivateModeHook(PrivateModeHook hook) {
    gPrivateModeHook.store(hook);
}

bool ReadSmallFile(const std::string& path, std::string& bytes, size_t limit) {
    bytes.clear();
    int fd = -1;
    if (Sys::OpenEntryToRead(AT_FDCWD, path.c_str(), fd) != Sys::EntryOpen::kOpened) return false;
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
