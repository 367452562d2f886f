// Runs a program with a full file system at a folder: a small tmpfs is mounted there, in a mount
// namespace of this process's own, filled to the last byte, and the program is started in its
// place. Nothing outside the namespace sees the mount, and it goes with the program.
//
//   full_disk [--free BYTES | --inodes] FOLDER PROGRAM [ARG...]
//
// With --free the file system keeps that many bytes free (rounded to its pages), for what a
// program must write there before the write that is to fail: a daemon's new asset folder before
// the asset's files. With --inodes it has room for bytes but no inode left: no file nor folder
// can be made there, the empty ones included; the empty files that took them are in its folder
// ".filler", for a program that must free them before its own start-up and take them again
// (FOLDER/.filler/<n>, made until there is no inode left). Programs the program starts share its
// file system, the full one included.
//
// Ends with 77 and the reason on standard error when the machine does not let it make the file
// system (no mount namespaces for this user); a test then skips. As root only a mount namespace
// is made; otherwise a user namespace as well, mapping this user to itself so that the files the
// program meets keep their owners.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

}  // namespace

int main(int argc, char** argv) {
    off_t keepFree = 0;
    bool inodes = false;
    if (argc > 2 && std::strcmp(argv[1], "--free") == 0) {
        keepFree = std::atoll(argv[2]);
        argc -= 2;
        argv += 2;
    } else if (argc > 1 && std::strcmp(argv[1], "--inodes") == 0) {
        inodes = true;
        argc -= 1;
        argv += 1;
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: full_disk [--free BYTES | --inodes] FOLDER PROGRAM [ARG...]\n");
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
    // Inodes enough for what a program's start-up makes before they are taken again.
    const char* options = inodes ? "size=16m,nr_inodes=2048,mode=0700" : "size=64k,mode=0700";
    if (::mount("full_disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
        return Cannot("mount a tmpfs");
    if (!(inodes ? FillInodes(folder) : Fill(folder, keepFree))) return Cannot("fill the tmpfs");
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "full_disk: cannot start %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
