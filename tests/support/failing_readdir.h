// Test support: a folder whose listing fails part-way, as a disk's read error makes it fail.
// Such a failure cannot be made on a healthy file system, so the test program replaces
// readdir: it answers as the system's own does, except for the one folder a test names, where
// each listing fails with EIO once it has given that many entries ("." and ".." count). Every
// listing of the folder gives the same entries before it fails.
//
// Include this header in exactly one source file of a test program: it defines readdir for
// the whole program (every listing in it, the code under test included, goes through it).
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace testsupport {

struct ReaddirFault {
    std::atomic<bool> armed{false};
    dev_t device = 0;
    ino_t inode = 0;
    int entries = 0;
    std::atomic<int> entriesLeft{0};
};

inline ReaddirFault& TheReaddirFault() {
    static ReaddirFault fault;
    return fault;
}

// From now on, each listing of `folder` fails once it has given `entries` entries. False when
// the folder cannot be looked at.
inline bool FailListingOf(const std::string& folder, int entries) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    ReaddirFault& fault = TheReaddirFault();
    fault.armed = false;
    fault.device = st.st_dev;
    fault.inode = st.st_ino;
    fault.entries = entries;
    fault.entriesLeft = entries;
    fault.armed = true;
    return true;
}

inline void StopFailingListings() {
    TheReaddirFault().armed = false;
}

// The entries of a folder in the order the system lists them, "." and ".." included: what a
// test needs to know to fail a listing just after a given entry.
inline std::vector<std::string> ListingOrder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

// Stops the failures when a test ends, however it ends.
class FailingListing {
public:
    FailingListing(const std::string& folder, int entries)
        : armed_(FailListingOf(folder, entries)) {}
    ~FailingListing() { StopFailingListings(); }
    FailingListing(const FailingListing&) = delete;
    FailingListing& operator=(const FailingListing&) = delete;
    bool Armed() const { return armed_; }

private:
    bool armed_;
};

}  // namespace testsupport

extern "C" dirent* readdir(DIR* dir) {
    using Readdir = dirent* (*)(DIR*);
    static const Readdir system = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    testsupport::ReaddirFault& fault = testsupport::TheReaddirFault();
    if (fault.armed) {
        struct stat st {};
        if (::fstat(::dirfd(dir), &st) == 0 && st.st_dev == fault.device &&
            st.st_ino == fault.inode) {
            // A listing starts at position 0.
            if (::telldir(dir) == 0) fault.entriesLeft = fault.entries;
            if (fault.entriesLeft.fetch_sub(1) <= 0) {
                errno = EIO;
                return nullptr;
            }
        }
    }
    return system(dir);
}
