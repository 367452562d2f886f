// A folder the program keeps below the data root is opened only as a real folder its user can
// use: every other entry in its place is refused with the reason, and nothing is made or changed
// through it.
#include "foundation/real_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/system/mount_id.h"
#include "tests/support/another_user.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHolds = "the things are kept";

// A socket bound at the path, closed again: the entry stays.
bool MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST(RealFolder, OnlyARealFolderIsOpenedAndNothingIsMadeThroughAnythingElse) {
    testsupport::TempDir dir;
    const std::string parent = dir / "UserData";
    const std::string folder = parent + "/things";
    const std::string outside = dir / "outside";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool makeMissing;
        int error;  // 0: opened
        std::string why;
    };
    const Case cases[] = {
        {"a folder", [&] { fs::create_directories(folder); }, false, 0, ""},
        {"missing, made", [] {}, true, 0, ""},
        {"missing", [] {}, false, ENOENT,
         "cannot use the folder " + folder + ": No such file or directory"},
        {"a file", [&] { std::ofstream(folder) << "in the way"; }, true, ENOTDIR,
         "cannot use " + folder + ", a file, as a folder: Not a directory"},
        {"a fifo", [&] { ASSERT_EQ(::mkfifo(folder.c_str(), 0600), 0); }, true, ENOTDIR,
         "cannot use " + folder + ", a fifo, as a folder: Not a directory"},
        {"a socket", [&] { ASSERT_TRUE(MakeSocket(folder)); }, true, ENOTDIR,
         "cannot use " + folder + ", a socket, as a folder: Not a directory"},
        {"a link to a folder", [&] { fs::create_directory_symlink(outside, folder); }, true, ELOOP,
         folder + " is a symbolic link, and the things are kept only in real folders"},
        {"a link to a file", [&] { fs::create_symlink(outside + "/file", folder); }, true, ELOOP,
         folder + " is a symbolic link, and the things are kept only in real folders"},
        {"a link that leads nowhere",
         [&] { fs::create_directory_symlink(outside + "/gone", folder); }, true, ELOOP,
         folder + " is a symbolic link, and the things are kept only in real folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(parent);
        fs::remove_all(outside);
        fs::create_directories(parent);
        fs::create_directories(outside);
        std::ofstream(outside + "/file") << "the user's";
        c.make();
        const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(parentFd, 0);
        errno = 0;
        std::string why = "unchanged";
        const int fd = OpenRealFolder(parentFd, "things", folder, kHolds, c.makeMissing, &why);
        const int error = errno;
        ::close(parentFd);
        if (c.error == 0) {
            ASSERT_GE(fd, 0) << why;
            struct stat st {};
            ASSERT_EQ(::fstat(fd, &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(why, "unchanged");
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(why, c.why);
        }
        // What a link leads to is neither made nor changed.
        EXPECT_FALSE(fs::exists(outside + "/gone"));
        EXPECT_EQ(dir.Read("outside/file"), "the user's");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
}

// What the superuser may always do, another user may not: a folder closed to its own user, or
// only read, is refused with the system's reason.
TEST(RealFolder, AFolderItsUserMayNotUseIsRefusedWithTheSystemsReason) {
    if (!testsupport::CanRunAsAnotherUser()) GTEST_SKIP() << "needs to run as the superuser";
    testsupport::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const std::string folder = dir / "things";
    for (unsigned mode : {0000u, 0100u, 0300u, 0500u, 0700u}) {
        SCOPED_TRACE(mode);
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_TRUE(testsupport::GiveToAnotherUser(folder));
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        testsupport::ChildResult child = testsupport::RunAsAnotherUser([&] {
            std::string why;
            const int fd = OpenRealFolder(AT_FDCWD, folder, folder, kHolds, false, &why);
            std::printf("%s", fd >= 0 ? "opened" : why.c_str());
        });
        ASSERT_EQ(child.ExitCode(), 0) << child.err;
        EXPECT_EQ(child.out, mode == 0700u
                                 ? "opened"
                                 : "cannot use the folder " + folder + ": Permission denied");
    }
}

// Where nothing tells a mount, the folder that holds one is refused by the name its shown path
// gives it: the root for an entry of the root, never an empty name.
TEST(RealFolder, TheFolderAboveIsNamedAsTheShownPathNamesIt) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "things");
    const int parent = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    const std::string top = dir.path();
    const struct {
        std::string shown;
        std::string above;
    } cases[] = {
        {top + "/things", top},
        {"/things", "/"},
        {"things", "."},
    };
    Sys::HideMountIds(Sys::HiddenMountIds::kAll);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        std::string why;
        errno = 0;
        EXPECT_EQ(OpenRealFolderOnMount(parent, "things", c.shown, kHolds, false, why), -1);
        EXPECT_EQ(errno, ENOTSUP);
        EXPECT_EQ(why, Sys::UntoldMountReason(c.above));
    }
    Sys::HideMountIds(Sys::HiddenMountIds::kNone);
    ::close(parent);
}

}  // namespace
