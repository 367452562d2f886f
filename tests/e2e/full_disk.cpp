// Runs a program with a full file system at a folder: a small tmpfs is mounted there, in a mount
// namespace of this process's own, filled to the last byte, and the program is started in its
// place. Nothing outside the namespace sees the mount, and it goes with the program.
//
//   full_disk [--free BYTES | --inodes] [--holding-copy PRELUDE_ARG] FOLDER PROGRAM [ARG...]
//
// With --free the file system keeps that many bytes free (rounded to its pages), for what a
// program must write there before the write that is to fail: a daemon's new asset folder before
// the asset's files. With --inodes it has room for bytes but no inode left: no file nor folder
// can be made there, the empty ones included; the empty files that took them are in its folder
// ".filler", for a program that must free them before its own start-up and take them again
// (FOLDER/.filler/<n>, made until there is no inode left). Programs the program starts share its
// file system, the full one included.
//
// With --holding-copy the file system is larger and starts as a copy of the folder's tree
// (modes and times kept, links copied as links, each hard link as a file of its own), so a
// folder holding a program's whole data can be the one that fills, as a user's own disk does.
// Before the file system is filled, `PROGRAM PRELUDE_ARG` runs there to its end, its output
// dropped, so that what a first run makes (a daemon started, its index opened, its log begun)
// already has its room; what it leaves running lives on in the namespace, for the program.
//
// Ends with 77 and the reason on standard error when the machine does not let it make the file
// system (no mount namespaces for this user); a test then skips. Any other failure to make the
// file system (a copy or a prelude that fails) ends with 1 and the reason. As root only a mount
// namespace is made; otherwise a user namespace as well, mapping this user to itself so that the
// files the program meets keep their owners.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kCannot = 77;

int Cannot(const char* step) {
    std::fprintf(stderr, "full_disk: cannot make a full file system: %s: %s\n", step,
                 std::strerror(errno));
    return kCannot;
}

// A failure to make the file system that a test must not mistake for a machine without mounts.
int Failed(const std::string& what) {
    std::fprintf(stderr, "full_disk: %s\n", what.c_str());
    return 1;
}

std::string Reason(const std::string& step, const std::string& path) {
    return "cannot " + step + " " + path + ": " + std::strerror(errno);
}

bool WriteText(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd == -1) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

bool MapToSelf(uid_t uid, gid_t gid) {
    return WriteText("/proc/self/setgroups", "deny") &&
           WriteText("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

// Writes into the folder until the file system takes no more, then gives `keepFree` bytes back.
bool Fill(const std::string& folder, off_t keepFree) {
    const std::string filler = folder + "/filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd == -1) return false;
    char block[4096];
    std::memset(block, 'f', sizeof block);
    off_t written = 0;
    for (;;) {
        ssize_t n = ::write(fd, block, sizeof block);
        if (n > 0) {
            written += n;
            continue;
        }
        bool full = n == -1 && errno == ENOSPC;
        if (full && keepFree > 0)
            full = keepFree < written && ::ftruncate(fd, written - keepFree) == 0;
        ::close(fd);
        return full;
    }
}

// Makes empty files in the folder's ".filler" until the file system has no inode left.
bool FillInodes(const std::string& folder) {
    const std::string filler = folder + "/.filler";
    if (::mkdir(filler.c_str(), 0700) != 0) return false;
    for (long n = 0;; ++n) {
        int fd = ::open((filler + "/" + std::to_string(n)).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd == -1) return errno == ENOSPC && n > 0;
        ::close(fd);
    }
}

// Owns a file descriptor.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd != -1) ::close(fd);
    }
};

bool CopyBytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) return false;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) return false;
            done += w;
        }
    }
}

// Copies the entries of the folder `from` into the empty folder `to`, both open; `path` names
// `from` in the reason of a failure. The folder's own mode and times are the caller's.
bool CopyEntries(int from, int to, const std::string& path, std::string& reason) {
    int listed = ::dup(from);
    DIR* dir = listed == -1 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        if (listed != -1) ::close(listed);
        reason = Reason("list", path);
        return false;
    }
    bool copied = true;
    while (copied) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                reason = Reason("list", path);
                copied = false;
            }
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const std::string child = path + "/" + name;
        struct stat st {};
        if (::fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            reason = Reason("look at", child);
            copied = false;
        } else if (S_ISLNK(st.st_mode)) {
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            ssize_t n = ::readlinkat(from, name, target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) >= target.size()) {
                reason = Reason("read the link", child);
                copied = false;
            } else {
                target.resize(static_cast<size_t>(n));
                const timespec times[2] = {st.st_atim, st.st_mtim};
                copied = ::symlinkat(target.c_str(), to, name) == 0 &&
                         ::utimensat(to, name, times, AT_SYMLINK_NOFOLLOW) == 0;
                if (!copied) reason = Reason("copy the link", child);
            }
        } else if (S_ISDIR(st.st_mode)) {
            if (::mkdirat(to, name, 0700) != 0) {
                reason = Reason("copy the folder", child);
                copied = false;
                continue;
            }
            Fd source(::openat(from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            Fd copy(::openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (source.fd == -1 || copy.fd == -1) {
                reason = Reason("open the folder", child);
                copied = false;
                continue;
            }
            copied = CopyEntries(source.fd, copy.fd, child, reason);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            if (copied &&
                (::fchmod(copy.fd, st.st_mode & 07777) != 0 || ::futimens(copy.fd, times) != 0)) {
                reason = Reason("copy the folder", child);
                copied = false;
            }
        } else if (S_ISREG(st.st_mode)) {
            Fd source(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            Fd copy(::openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            const timespec times[2] = {st.st_atim, st.st_mtim};
            copied = source.fd != -1 && copy.fd != -1 && CopyBytes(source.fd, copy.fd) &&
                     ::fchmod(copy.fd, st.st_mode & 07777) == 0 && ::futimens(copy.fd, times) == 0;
            if (!copied) reason = Reason("copy the file", child);
        } else {
            reason = "cannot copy " + child + ": not a file, a folder or a link";
            copied = false;
        }
    }
    ::closedir(dir);
    return copied;
}

// Runs `program prelude` to its end with its output dropped; false, with the reason, unless it
// ended with 0.
bool RunPrelude(char* program, char* prelude, std::string& reason) {
    pid_t child = ::fork();
    if (child == -1) {
        reason = Reason("start", program);
        return false;
    }
    if (child == 0) {
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null == -1 || ::dup2(null, 0) == -1 || ::dup2(null, 1) == -1 || ::dup2(null, 2) == -1)
            ::_exit(126);
        char* args[] = {program, prelude, nullptr};
        ::execv(program, args);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) == -1)
        if (errno != EINTR) {
            reason = Reason("wait for", program);
            return false;
        }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    reason = std::string(program) + " " + prelude + " ended with " +
             (WIFEXITED(status) ? "code " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status)));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    off_t keepFree = 0;
    bool inodes = false;
    char* prelude = nullptr;
    for (;;) {
        if (argc > 2 && std::strcmp(argv[1], "--free") == 0) {
            keepFree = std::atoll(argv[2]);
        } else if (argc > 2 && std::strcmp(argv[1], "--holding-copy") == 0) {
            prelude = argv[2];
        } else if (argc > 1 && std::strcmp(argv[1], "--inodes") == 0) {
            inodes = true;
            argc -= 1;
            argv += 1;
            continue;
        } else {
            break;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: full_disk [--free BYTES | --inodes] [--holding-copy PRELUDE_ARG] "
                     "FOLDER PROGRAM [ARG...]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return Cannot("unshare");
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return Cannot("unshare");
        if (!MapToSelf(uid, gid)) return Cannot("map the user");
    }
    // Mounts made here must not reach the namespace this process came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Cannot("make the mounts private");
    // The folder as it was, still reachable through this descriptor once the mount hides it.
    Fd original(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (original.fd == -1 || ::fstat(original.fd, &st) != 0) return Failed(Reason("open", folder));
    // Inodes enough for what a program's start-up makes before they are taken again.
    const char* options = inodes               ? "size=16m,nr_inodes=2048,mode=0700"
                          : prelude != nullptr ? "size=64m,mode=0700"
                                               : "size=64k,mode=0700";
    if (::mount("full_disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
        return Cannot("mount a tmpfs");
    if (prelude != nullptr) {
        Fd copy(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (copy.fd == -1) return Failed(Reason("open the new file system at", folder));
        std::string reason;
        if (!CopyEntries(original.fd, copy.fd, folder, reason)) return Failed(reason);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(copy.fd, st.st_mode & 07777) != 0 || ::futimens(copy.fd, times) != 0)
            return Failed(Reason("copy the folder", folder));
        if (!RunPrelude(argv[2], prelude, reason)) return Failed(reason);
    }
    if (!(inodes ? FillInodes(folder) : Fill(folder, keepFree))) return Cannot("fill the tmpfs");
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "full_disk: cannot start %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
