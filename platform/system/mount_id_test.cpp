#include "platform/system/mount_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/system/entry_open.h"
#include "platform/system/folder_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_mount.h"

namespace {

namespace fs = std::filesystem;
using Sys::HiddenMountIds;
using testsupport::TestMount;

// The ways of telling a mount id a kernel may lack, hidden for one test and shown again after.
class MountIds : public ::testing::TestWithParam<HiddenMountIds> {
protected:
    MountIds() { Sys::HideMountIds(GetParam()); }
    ~MountIds() override { Sys::HideMountIds(HiddenMountIds::kNone); }

    static Sys::MountId MountAt(const std::string& path) {
        struct statx st {};
        EXPECT_TRUE(Sys::LookAt(AT_FDCWD, path.c_str(), st)) << path;
        const Sys::MountId mount = Sys::MountOf(st);
        EXPECT_TRUE(mount.known) << path;
        return mount;
    }
    static dev_t DeviceOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_dev;
    }
    // The entries a walk of `top` meets, by their paths from there, and whether it was whole.
    static std::vector<std::string> Walked(const std::string& top, bool& whole,
                                           std::string& error) {
        std::vector<std::string> met;
        Sys::TreeWalk walk;
        EXPECT_TRUE(walk.Start(top, false)) << walk.Error();
        while (walk.Next())
            if (!walk.Left()) met.push_back(walk.EntryPath().substr(top.size() + 1));
        whole = walk.Whole();
        error = walk.Error();
        return met;
    }

    testsupport::TempDir dir_;
};

// A folder and a file bind-mounted from the same file system have the device of everything
// else there, and only the mount id tells them: whichever way tells it, they are on another
// mount, no walk enters them nor opens them as its own, and a removal leaves what they show
// whole.
TEST_P(MountIds, ABindMountFromTheSameFileSystemIsAnotherMount) {
    const std::string top = dir_ / "tree";
    const std::string source = dir_ / "source";
    fs::create_directories(top + "/plain");
    fs::create_directories(top + "/mnt");
    dir_.Write("tree/plain/own.txt", "own");
    dir_.Write("tree/file.txt");
    dir_.Write("source/inside.txt", "inside");
    dir_.Write("single.txt", "single");
    TestMount folder(TestMount::Kind::kBind, source, top + "/mnt");
    SKIP_UNLESS_MOUNTED(folder);
    TestMount file(TestMount::Kind::kBind, dir_ / "single.txt", top + "/file.txt");
    SKIP_UNLESS_MOUNTED(file);
    ASSERT_EQ(DeviceOf(top + "/mnt"), DeviceOf(top));
    ASSERT_EQ(DeviceOf(top + "/file.txt"), DeviceOf(top));

    const Sys::MountId mount = MountAt(top);
    EXPECT_TRUE(MountAt(top + "/plain") == mount);
    EXPECT_TRUE(MountAt(top + "/plain/own.txt") == mount);
    EXPECT_FALSE(MountAt(top + "/mnt") == mount);
    EXPECT_FALSE(MountAt(top + "/file.txt") == mount);
    EXPECT_TRUE(MountAt(top + "/mnt/inside.txt") == MountAt(top + "/mnt"));

    std::string why;
    EXPECT_TRUE(Sys::HoldsMountPoint(top, why));
    EXPECT_EQ(why, Sys::MountPointReason(top + "/file.txt"));
    EXPECT_TRUE(Sys::HoldsMountPoint(top + "/mnt", why));
    EXPECT_EQ(why, Sys::MountPointReason(top + "/mnt"));
    bool whole = true;
    std::string error;
    EXPECT_EQ(Walked(top, whole, error),
              (std::vector<std::string>{"file.txt", "mnt", "plain", "plain/own.txt"}));
    EXPECT_FALSE(whole);
    EXPECT_EQ(error, Sys::MountPointReason(top + "/mnt"));
    Sys::TreeWalk walk;
    ASSERT_TRUE(walk.Start(top, false));
    int fd = -1;
    Sys::EntryOpenOptions within;
    within.within = &walk.Mount();
    EXPECT_EQ(Sys::OpenEntryToRead(walk.FolderFd(), "file.txt", fd, within),
              Sys::EntryOpen::kOtherMount);

    EXPECT_FALSE(Sys::RemoveFolderContents(top, &why));
    EXPECT_EQ(dir_.Read("source/inside.txt"), "inside");
    EXPECT_EQ(dir_.Read("single.txt"), "single");
}

// An overlay whose layers lie on two file systems gives its files other devices than its
// folders, a file copied up or not; all are on its one mount, and walks go through it whole.
TEST_P(MountIds, AnOverlayOverTwoFileSystemsIsOneMount) {
    const std::string top = dir_ / "overlay";
    fs::create_directories(top);
    testsupport::TestOverlay overlay(dir_ / "layers", top,
                                     {{"below.txt", "below"}, {"sub/deep.txt", "deep"}});
    SKIP_UNLESS_MOUNTED(overlay);
    std::ofstream(top + "/below.txt", std::ios::app) << ", changed";
    std::ofstream(top + "/sub/new.txt") << "new";
    for (const char* file : {"/below.txt", "/sub/deep.txt", "/sub/new.txt"})
        ASSERT_NE(DeviceOf(top + file), DeviceOf(top)) << file;

    const Sys::MountId mount = MountAt(top);
    for (const char* entry : {"/sub", "/below.txt", "/sub/deep.txt", "/sub/new.txt"})
        EXPECT_TRUE(MountAt(top + entry) == mount) << entry;
    std::string why;
    EXPECT_FALSE(Sys::HoldsMountPoint(top + "/sub", why)) << why;
    bool whole = false;
    std::string error;
    EXPECT_EQ(Walked(top, whole, error),
              (std::vector<std::string>{"below.txt", "sub", "sub/deep.txt", "sub/new.txt"}));
    EXPECT_TRUE(whole) << error;
    Sys::TreeWalk walk;
    ASSERT_TRUE(walk.Start(top, false));
    int fd = -1;
    Sys::EntryOpenOptions within;
    within.within = &walk.Mount();
    ASSERT_EQ(Sys::OpenEntryToRead(walk.FolderFd(), "below.txt", fd, within),
              Sys::EntryOpen::kOpened);
    ::close(fd);
    EXPECT_TRUE(Sys::RemoveFolderContents(top, &why)) << why;
    EXPECT_TRUE(fs::is_empty(top));
}

INSTANTIATE_TEST_SUITE_P(WhateverTellsTheMountId, MountIds,
                         ::testing::Values(HiddenMountIds::kNone, HiddenMountIds::kStatx,
                                           HiddenMountIds::kHandle),
                         [](const ::testing::TestParamInfo<HiddenMountIds>& info) {
                             switch (info.param) {
                                 case HiddenMountIds::kNone:
                                     return "statx";
                                 case HiddenMountIds::kStatx:
                                     return "a_file_handle";
                                 default:
                                     return "the_descriptor_information";
                             }
                         });

// Where nothing tells the mount id, no walk can tell another mount from its own: none starts,
// and a removal removes nothing.
TEST(MountIdsUntold, NoWalkStartsAndNothingIsRemoved) {
    testsupport::TempDir dir;
    dir.Write("tree/sub/file.txt", "kept");
    Sys::HideMountIds(HiddenMountIds::kAll);
    struct statx st {};
    EXPECT_TRUE(Sys::LookAt(AT_FDCWD, (dir / "tree").c_str(), st));
    EXPECT_FALSE(Sys::MountOf(st).known);
    Sys::TreeWalk walk;
    EXPECT_FALSE(walk.Start(dir / "tree", false));
    EXPECT_EQ(walk.Error(),
              "cannot tell the mount of " + (dir / "tree") + ": " + std::strerror(ENOTSUP));
    std::string why;
    EXPECT_FALSE(Sys::RemoveFolderContents(dir / "tree", &why));
    EXPECT_EQ(why, walk.Error());
    Sys::HideMountIds(HiddenMountIds::kNone);
    EXPECT_EQ(dir.Read("tree/sub/file.txt"), "kept");
}

// A walk begun where the mount was told, meeting a folder or a file whose mount nothing tells:
// it says so, and never takes the entry for a mount point (two untold mounts are never equal,
// which would have made every plain folder one).
TEST(MountIdsUntold, AnEntryWhoseMountIsUntoldIsNoMountPoint) {
    testsupport::TempDir dir;
    dir.Write("tree/file.txt", "kept");
    dir.Write("tree/sub/deep.txt", "kept");
    const std::string top = dir / "tree";
    Sys::TreeWalk walk;
    ASSERT_TRUE(walk.Start(top, false)) << walk.Error();
    Sys::HideMountIds(HiddenMountIds::kAll);
    int fd = -1;
    Sys::EntryOpenOptions within;
    within.within = &walk.Mount();
    EXPECT_EQ(Sys::OpenEntryToRead(walk.FolderFd(), "file.txt", fd, within),
              Sys::EntryOpen::kUntoldMount);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(Sys::CannotWriteReason(top + "/file.txt", Sys::EntryOpen::kUntoldMount),
              "cannot tell the mount of " + top + "/file.txt: " + std::strerror(ENOTSUP));
    while (walk.Next()) {
    }
    EXPECT_EQ(walk.Error(), Sys::UntoldMountReason(top + "/sub"));
    EXPECT_EQ(walk.Error(), "cannot tell the mount of " + top + "/sub: " + std::strerror(ENOTSUP));
    Sys::HideMountIds(HiddenMountIds::kNone);
    EXPECT_EQ(dir.Read("tree/sub/deep.txt"), "kept");
}

}  // namespace
