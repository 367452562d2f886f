#include "platform/system/entry_open.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/system/folder_tree.h"

namespace Sys {

namespace {

std::atomic<EntryOpenHook> gHook{nullptr};

// What an entry that could not be opened is: a link or anything but a regular file is the
// caller's to leave out as such; the failure of a regular file (or of a name that is gone)
// stands, with its errno.
EntryOpen Unopened(int folder, const char* name, bool followLink) {
    const int why = errno;
    struct stat st {};
    if (::fstatat(folder, name, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return EntryOpen::kLink;
        if (!S_ISREG(st.st_mode)) return EntryOpen::kNotAFile;
    }
    errno = why;
    return EntryOpen::kFailed;
}

// Closes what was opened but is not handed out, keeping the errno that says why.
EntryOpen Refused(int opened, EntryOpen result) {
    const int why = errno;
    ::close(opened);
    errno = why;
    return result;
}

constexpr std::string_view kTwinMark = ".partial";
constexpr size_t kTwinRandom = 8;
constexpr int kTwinNameTries = 100;

// A file of the program's own, open as `opened`, that has other names (a copy of UserData made
// with hard links shares its inodes): what is written to it would reach them. So it is given an
// inode of its own before anything is written: its bytes are copied into a twin made new beside
// it, which is renamed over its name, and `opened` becomes the twin. The other names keep the
// inode as it was, its mode included. kOpened, or kFailed (errno) with `opened` as it was and
// the name as it was.
EntryOpen OwnCopyInPlace(int holder, const char* name, const struct statx& facts, mode_t mode,
                         int& opened) {
    int twin = -1;
    std::string twinName;
    for (int attempt = 0; twin == -1 && attempt < kTwinNameTries; ++attempt) {
        twinName = OwnTwinName(name);
        twin =
            ::openat(holder, twinName.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
        if (twin == -1 && errno != EEXIST && errno != EINTR) return EntryOpen::kFailed;
    }
    if (twin == -1) return EntryOpen::kFailed;
    // The bytes are read through the descriptor, never the name: the very inode opened.
    const std::string self = "/proc/self/fd/" + std::to_string(opened);
    const int source = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    bool copied = source != -1 &&
                  ::fchmod(twin, (facts.stx_mode & 0700) | (facts.stx_mode & 0077 & mode)) == 0;
    char buffer[65536];
    while (copied) {
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        copied = WriteAll(twin, buffer, static_cast<size_t>(n));
    }
    if (copied) copied = ::renameat(holder, twinName.c_str(), holder, name) == 0;
    const int why = errno;
    if (source != -1) ::close(source);
    if (!copied) {
        ::unlinkat(holder, twinName.c_str(), 0);
        ::close(twin);
        errno = why;
        return EntryOpen::kFailed;
    }
    ::close(opened);
    opened = twin;
    return EntryOpen::kOpened;
}

// Opens, as a place only, the folder that holds the entry `name` of `folder` (AT_FDCWD: a path),
// and points `entry` at the entry's name in it: the entry is then opened from that very folder,
// whose mount it is held to. -1 (errno set) when the folder cannot be opened.
int OpenHolder(int folder, const char* name, const char*& entry) {
    const char* const slash = std::strrchr(name, '/');
    entry = slash == nullptr ? name : slash + 1;
    return ::openat(folder, HoldingFolder(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// What the file open as `opened` (the entry of `holder`) is to a writer of the program's own:
// kOpened for a regular file on the mount of its folder, with its facts in `file`.
EntryOpen JudgeOwnFile(int holder, int opened, struct statx& file) {
    struct statx place {};
    if (!LookAt(opened, "", file) || !LookAt(holder, "", place)) return EntryOpen::kFailed;
    if (!S_ISREG(file.stx_mode)) return EntryOpen::kNotAFile;
    // Where the kernel tells no mount, the file is taken for one of its folder's: no walk goes
    // on from an own file, and the data folders are refused then anyway (data_paths.cpp).
    if (MountOf(file).known && MountOf(place).known && !(MountOf(file) == MountOf(place)))
        return EntryOpen::kOtherMount;
    return EntryOpen::kOpened;
}

}  // namespace

std::string OwnTwinName(std::string_view name) {
    std::string twin =
        std::string(name) + std::string(kTwinMark) + "-" + std::to_string(::getpid()) + "-";
    unsigned char drawn[kTwinRandom] = {};
    if (::getrandom(drawn, sizeof drawn, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof drawn)) {
        // Before the system's pool is ready, the clock and a count still make a name no other
        // writer of this process holds.
        static std::atomic<uint64_t> count{0};
        uint64_t mixed =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (++count * 0x9E3779B97F4A7C15ull);
        for (unsigned char& byte : drawn) {
            byte = static_cast<unsigned char>(mixed);
            mixed = (mixed >> 8) | (mixed << 56);
        }
    }
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (const unsigned char byte : drawn)
        twin += kDigits[byte % kDigits.size()];
    return twin;
}

bool IsOwnTwinName(std::string_view name, std::string_view of) {
    if (of.empty() || !name.starts_with(of)) return false;
    std::string_view rest = name.substr(of.size());
    if (!rest.starts_with(kTwinMark)) return false;
    rest.remove_prefix(kTwinMark.size());
    // The one name an older build gave the twin of each file.
    if (rest.empty()) return true;
    if (!rest.starts_with('-')) return false;
    rest.remove_prefix(1);
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != kTwinRandom)
        return false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        const bool digit = c >= '0' && c <= '9';
        if (i < dash ? !digit : i > dash && !digit && !(c >= 'a' && c <= 'z')) return false;
    }
    return true;
}

EntryOpen OpenEntryToRead(int folder, const char* name, int& fd, const EntryOpenOptions& options,
                          struct statx* st) {
    fd = -1;
    if (EntryOpenHook hook = gHook.load()) hook(folder, name);
    // Non-blocking: a fifo opens at once instead of waiting for a writer, and is then seen for
    // what it is; no terminal a device might be becomes this process's.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.followLink ? 0 : O_NOFOLLOW);
    int opened;
    do {
        opened = ::openat(folder, name, flags);
    } while (opened == -1 && errno == EINTR);
    if (opened == -1) return Unopened(folder, name, options.followLink);
    struct statx facts {};
    EntryOpen result = EntryOpen::kOpened;
    if (!LookAt(opened, "", facts))
        result = EntryOpen::kFailed;
    else if (!S_ISREG(facts.stx_mode))
        result = EntryOpen::kNotAFile;
    else if (options.within != nullptr && !MountOf(facts).known)
        result = EntryOpen::kUntoldMount;
    else if (options.within != nullptr && !(MountOf(facts) == *options.within))
        result = EntryOpen::kOtherMount;
    if (result != EntryOpen::kOpened) return Refused(opened, result);
    if (st != nullptr) *st = facts;
    fd = opened;
    return result;
}

EntryOpen OpenOwnFileToWrite(int folder, const char* name, OwnFileWrite how, int& fd, mode_t mode) {
    fd = -1;
    if (EntryOpenHook hook = gHook.load()) hook(folder, name);
    const char* entry = nullptr;
    const int holder = OpenHolder(folder, name, entry);
    if (holder == -1) return EntryOpen::kFailed;
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CREAT;
    switch (how) {
        case OwnFileWrite::kAppend:
            flags |= O_WRONLY | O_APPEND;
            break;
        case OwnFileWrite::kKeep:
            flags |= O_RDWR;
            break;
        case OwnFileWrite::kNew:
            flags |= O_WRONLY | O_EXCL;
            break;
    }
    int opened;
    do {
        opened = ::openat(holder, entry, flags, mode);
    } while (opened == -1 && errno == EINTR);
    if (opened == -1) {
        // A fifo without a reader refuses a non-blocking open to write (ENXIO); what stands
        // there is then told for what it is.
        return Refused(holder, Unopened(holder, entry, false));
    }
    struct statx file {};
    EntryOpen result = JudgeOwnFile(holder, opened, file);
    const bool shared = file.stx_nlink > 1;
    // Its other names keep their inode, mode and bytes: a lock is only held, never written;
    // what is appended to goes to a copy of its own.
    if (result == EntryOpen::kOpened && shared && how == OwnFileWrite::kAppend)
        result = OwnCopyInPlace(holder, entry, file, mode, opened);
    else if (result == EntryOpen::kOpened && !shared && (file.stx_mode & 0077 & ~mode) != 0 &&
             ::fchmod(opened, (file.stx_mode & 0700) | (file.stx_mode & 0077 & mode)) != 0)
        result = EntryOpen::kFailed;
    if (result == EntryOpen::kOpened) {
        if (const int status = ::fcntl(opened, F_GETFL);
            status == -1 || ::fcntl(opened, F_SETFL, status & ~O_NONBLOCK) != 0)
            result = EntryOpen::kFailed;
    }
    Refused(holder, result);
    if (result != EntryOpen::kOpened) return Refused(opened, result);
    fd = opened;
    return result;
}

EntryOpen SetOwnFileApart(int folder, const char* name, mode_t mode) {
    const char* entry = nullptr;
    const int holder = OpenHolder(folder, name, entry);
    if (holder == -1) return EntryOpen::kFailed;
    int opened;
    do {
        opened = ::openat(holder, entry, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    } while (opened == -1 && errno == EINTR);
    if (opened == -1) {
        const EntryOpen result =
            errno == ENOENT ? EntryOpen::kOpened : Unopened(holder, entry, false);
        return Refused(holder, result);
    }
    struct statx file {};
    EntryOpen result = JudgeOwnFile(holder, opened, file);
    if (result == EntryOpen::kOpened && file.stx_nlink > 1)
        result = OwnCopyInPlace(holder, entry, file, mode, opened);
    Refused(holder, result);
    return Refused(opened, result);
}

std::string CannotWriteReason(const std::string& path, EntryOpen result) {
    const std::string cannot = "cannot write " + path + ": ";
    switch (result) {
        case EntryOpen::kOpened:
            break;
        case EntryOpen::kLink:
            return cannot + "it is a link (never written through)";
        case EntryOpen::kNotAFile:
            return cannot + "it is not a regular file";
        case EntryOpen::kOtherMount:
            return cannot + "it is a mount point (nothing on another file system is written)";
        case EntryOpen::kUntoldMount:
            return UntoldMountReason(path);
        case EntryOpen::kFailed:
            return cannot + std::strerror(errno);
    }
    return cannot;
}

size_t ReadUpTo(int fd, void* buffer, size_t size) {
    char* const bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool WriteAll(int fd, const void* bytes, size_t size) {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing reads as a full disk.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        next += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SetEntryOpenHook(EntryOpenHook hook) {
    gHook.store(hook);
}

}  // namespace Sys
