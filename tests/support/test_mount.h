// Test support: a mount made for one test inside its temporary folder (a bind mount of a folder
// or of a single file, or an empty tmpfs), undone when the object goes, whatever the test did.
// Mounting needs the superuser (as CI runs) in a namespace that lets it mount: elsewhere the
// mount is not made, and a test skips with the reason (SKIP_UNLESS_MOUNTED).
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace testsupport {

class TestMount {
public:
    enum class Kind { kBind, kTmpfs };

    // Mounts `source` (a folder or a file; ignored for a tmpfs) on `target`, which must exist
    // and be of the same kind.
    TestMount(Kind kind, const std::string& source, const std::string& target) : target_(target) {
        const int made = kind == Kind::kBind
                             ? ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr)
                             : ::mount("halvex-test", target.c_str(), "tmpfs", 0, "mode=0755");
        if (made == 0) return;
        const int error = errno;
        why_ = "cannot mount on " + target + " here: " + std::strerror(error) +
               " (mounting needs the superuser)";
        // Any other failure is the test's own.
        if (error != EPERM && error != EACCES) ADD_FAILURE() << why_;
    }
    ~TestMount() {
        if (!Made()) return;
        // Lazily when something still holds it, so that it never outlives the test's folder.
        if (::umount2(target_.c_str(), 0) != 0 && ::umount2(target_.c_str(), MNT_DETACH) != 0)
            ADD_FAILURE() << "cannot unmount " << target_ << ": " << std::strerror(errno);
    }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    bool Made() const { return why_.empty(); }
    const std::string& Why() const { return why_; }

private:
    std::string target_;
    std::string why_;
};

// What a tree holds, to compare before and after: every entry below `top` (and `top` itself,
// as ""), by its path from there, as its kind, mode and bytes (a file) or target (a link). The
// tree is read through the mount points in it, never through a link.
inline std::map<std::string, std::string> TreeState(const std::string& top) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    auto describe = [](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::string("gone");
        const std::string mode = std::to_string(st.st_mode & 07777);
        if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).string();
        if (S_ISDIR(st.st_mode)) return "folder " + mode;
        if (!S_ISREG(st.st_mode)) return "other " + mode;
        std::ifstream in(path, std::ios::binary);
        return "file " + mode + " " +
               std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    out[""] = describe(top);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(top))) return out;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
         it.increment(ec))
        out[fs::relative(it->path(), top).string()] = describe(it->path());
    return out;
}

}  // namespace testsupport

// Skips the test, saying why, when the mount could not be made.
#define SKIP_UNLESS_MOUNTED(mount) \
    if (!(mount).Made()) GTEST_SKIP() << (mount).Why()
