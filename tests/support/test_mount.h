// Test support: a mount made for one test inside its temporary folder (a bind mount of a folder
// or of a single file, an empty tmpfs, or an overlay whose layers lie on two file systems),
// undone when the object goes, whatever the test did. Mounting needs the superuser (as CI runs)
// in a namespace that lets it mount, and an overlay a kernel that has it: elsewhere the mount is
// not made, and a test skips with the reason (SKIP_UNLESS_MOUNTED).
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
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class TestMount {
public:
    enum class Kind { kBind, kTmpfs, kOverlay };

    // Mounts `source` (a folder or a file; ignored for a tmpfs; an overlay's options) on
    // `target`, which must exist and be of the same kind. A tmpfs takes `tmpfsOptions` besides
    // its mode (a count of inodes, "nr_inodes=64").
    TestMount(Kind kind, const std::string& source, const std::string& target,
              const std::string& tmpfsOptions = {})
        : target_(target) {
        const std::string tmpfs = "mode=0755" + (tmpfsOptions.empty() ? "" : "," + tmpfsOptions);
        const int made = kind == Kind::kBind
                             ? ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr)
                         : kind == Kind::kTmpfs
                             ? ::mount("halvex-test", target.c_str(), "tmpfs", 0, tmpfs.c_str())
                             : ::mount("halvex-test", target.c_str(), "overlay", 0, source.c_str());
        if (made == 0) return;
        const int error = errno;
        why_ = "cannot mount on " + target + " here: " + std::strerror(error) +
               (error == ENODEV ? " (the kernel has no such file system)"
                                : " (mounting needs the superuser)");
        // Any other failure is the test's own.
        if (error != EPERM && error != EACCES && error != ENODEV) ADD_FAILURE() << why_;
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

// An overlay mounted on `target` (an empty folder) whose layers lie on two file systems: the
// lower on one tmpfs, holding `lower` (files by their paths from the overlay's top, with their
// bytes) before the overlay is mounted, and the upper, where what is written goes, on another.
// So folders and files report differing devices (a file copied up or not), though every entry
// lies on the one mount. The layers are kept in `layers`, a folder of the test's own.
class TestOverlay {
public:
    TestOverlay(const std::string& layers, const std::string& target,
                const std::map<std::string, std::string>& lower = {}) {
        namespace fs = std::filesystem;
        for (const char* name : {"/lower", "/upper"}) {
            fs::create_directories(layers + name);
            layers_.push_back(
                std::make_unique<TestMount>(TestMount::Kind::kTmpfs, "", layers + name));
            if (!layers_.back()->Made()) return;
        }
        for (const auto& [path, bytes] : lower) {
            const fs::path file = layers + "/lower/" + path;
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << bytes;
        }
        fs::create_directories(layers + "/upper/up");
        fs::create_directories(layers + "/upper/work");
        overlay_ = std::make_unique<TestMount>(TestMount::Kind::kOverlay,
                                               "lowerdir=" + layers + "/lower,upperdir=" + layers +
                                                   "/upper/up,workdir=" + layers + "/upper/work",
                                               target);
    }
    ~TestOverlay() {
        // The overlay goes before its layers.
        overlay_.reset();
        while (!layers_.empty())
            layers_.pop_back();
    }
    TestOverlay(const TestOverlay&) = delete;
    TestOverlay& operator=(const TestOverlay&) = delete;

    bool Made() const { return overlay_ && overlay_->Made(); }
    const std::string& Why() const { return overlay_ ? overlay_->Why() : layers_.back()->Why(); }

private:
    std::vector<std::unique_ptr<TestMount>> layers_;
    std::unique_ptr<TestMount> overlay_;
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
