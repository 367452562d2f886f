#include "platform/system/folder_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/another_user.h"
#include "tests/support/test_mount.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder of its own, removed by the code under test (a tree deeper than a path can
// name is beyond std::filesystem).
class FolderTree : public ::testing::Test {
protected:
    FolderTree() {
        std::string name = (fs::temp_directory_path() / "halvex-tree-XXXXXX").string();
        EXPECT_NE(::mkdtemp(name.data()), nullptr);
        top_ = name;
    }
    ~FolderTree() override { Sys::RemoveTree(top_); }

    // Makes `levels` folders named `name`, each inside the last, below `folder`, with a file
    // "f<level>" at every level that `fileEvery` divides; by descriptors, so at any depth.
    static void MakeNested(const std::string& folder, int levels, int fileEvery,
                           const std::string& name = "d") {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_NE(fd, -1) << folder;
        for (int level = 1; level <= levels; ++level) {
            ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0) << level;
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            ASSERT_NE(next, -1) << level;
            fd = next;
            if (level % fileEvery == 0) {
                const std::string file = "f" + std::to_string(level);
                const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                ASSERT_NE(out, -1) << level;
                ::close(out);
            }
        }
        ::close(fd);
    }
    static size_t OpenDescriptors() {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    }

    std::string top_;
};

// Far deeper than the folders a chain holds open, and (with names of 200 characters) deeper
// than any path can name: every entry is met in order, a folder before what it holds and its
// end after, with a bounded number of descriptors; then it is removed whole.
TEST_F(FolderTree, TreesOfAnyDepthAreWalkedAndRemovedWithBoundedDescriptors) {
    struct Case {
        int levels;
        std::string name;
        int fileEvery;
    };
    for (const Case& c : {Case{300, "d", 50}, Case{PATH_MAX / 200 + 5, std::string(200, 'n'), 5}}) {
        SCOPED_TRACE(c.levels);
        const std::string root = top_ + "/tree" + std::to_string(c.levels);
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        MakeNested(root, c.levels, c.fileEvery, c.name);
        const size_t before = OpenDescriptors();

        Sys::TreeWalk walk;
        ASSERT_TRUE(walk.Start(root, false)) << walk.Error();
        size_t depth = 0;
        size_t deepest = 0;
        size_t most = 0;
        size_t files = 0;
        while (walk.Next()) {
            if (walk.Left()) {
                ASSERT_EQ(walk.Depth(), --depth);
                continue;
            }
            ASSERT_EQ(walk.Depth(), depth) << walk.Name();
            if (walk.Kind() == Sys::TreeEntryKind::kFolder) {
                ASSERT_EQ(walk.Name(), c.name);
                ++depth;
            } else {
                ASSERT_EQ(walk.Kind(), Sys::TreeEntryKind::kFile);
                EXPECT_EQ(walk.Name(), "f" + std::to_string(depth));
                ++files;
            }
            if (walk.Depth() > deepest) {
                deepest = walk.Depth();
                most = std::max(most, OpenDescriptors());
            }
        }
        EXPECT_TRUE(walk.Whole()) << walk.Error();
        EXPECT_EQ(deepest, static_cast<size_t>(c.levels));
        EXPECT_EQ(files, static_cast<size_t>(c.levels / c.fileEvery));
        EXPECT_LE(most, before + Sys::FolderChain::kHeldOpen + 1);
        EXPECT_EQ(OpenDescriptors(), before);

        std::string why;
        EXPECT_TRUE(Sys::RemoveTree(root, &why)) << why;
        EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
        EXPECT_EQ(why, "");
    }
}

// On the way back up, a folder let go is found again through ".." of the one below: when that
// one was moved elsewhere meanwhile, ".." is another folder, and the walk stops with the reason
// rather than go on in a folder it was never given.
TEST_F(FolderTree, AFolderMovedWhileItIsWalkedEndsTheWalk) {
    const std::string root = top_ + "/tree";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    const int levels = static_cast<int>(Sys::FolderChain::kHeldOpen) + 10;
    MakeNested(root, levels, levels);
    Sys::TreeWalk walk;
    ASSERT_TRUE(walk.Start(root, false));
    bool moved = false;
    size_t steps = 0;
    while (walk.Next()) {
        ++steps;
        if (!moved && walk.Depth() == static_cast<size_t>(levels)) {
            // "tree/d/d" goes to "elsewhere": the walk is far below it.
            ASSERT_EQ(::rename((root + "/d/d").c_str(), (top_ + "/elsewhere").c_str()), 0);
            moved = true;
        }
    }
    ASSERT_TRUE(moved);
    EXPECT_FALSE(walk.Whole());
    EXPECT_EQ(walk.Error(),
              top_ + "/tree/d/d was moved out of " + top_ + "/tree/d while it was walked");
    // It stopped on its way up, before the top's end.
    EXPECT_LT(steps, static_cast<size_t>(2 * levels + 1));
}

// Links (to "/", to ".." and to a folder outside) and a fifo are entries of their own, never
// followed: a removal takes them and leaves what they lead to.
TEST_F(FolderTree, LinksAndOtherEntriesAreNeverFollowed) {
    const std::string root = top_ + "/tree";
    const std::string kept = top_ + "/kept";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(kept.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((kept + "/inside").c_str(), 0700), 0);
    fs::create_directory_symlink("/", root + "/to-root");
    fs::create_directory_symlink("..", root + "/up");
    fs::create_directory_symlink(kept, root + "/to-kept");
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);

    Sys::TreeWalk walk;
    ASSERT_TRUE(walk.Start(root, false));
    std::vector<std::string> met;
    while (walk.Next()) {
        EXPECT_FALSE(walk.Left());
        EXPECT_EQ(walk.Kind(), Sys::TreeEntryKind::kOther) << walk.Name();
        met.push_back(walk.Name());
    }
    EXPECT_EQ(met, (std::vector<std::string>{"fifo", "to-kept", "to-root", "up"}));

    // Named as the top, a link is followed only when its caller says so.
    EXPECT_FALSE(walk.Start(root + "/to-kept", false));
    EXPECT_NE(walk.Error().find("cannot read " + root + "/to-kept: "), std::string::npos)
        << walk.Error();
    EXPECT_TRUE(walk.Start(root + "/to-kept", true));

    EXPECT_TRUE(Sys::RemoveTree(root));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_TRUE(fs::is_directory(kept + "/inside"));
}

// What cannot be removed is named with the system's reason, and the rest is removed: here a
// folder of another user's, which a user may not empty.
TEST_F(FolderTree, WhatCannotBeRemovedIsNamedWithItsReason) {
    if (!testsupport::CanRunAsAnotherUser()) GTEST_SKIP() << "needs to run as the superuser";
    const std::string root = top_ + "/tree";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    MakeNested(root, 3, 1);
    ASSERT_EQ(::chmod(top_.c_str(), 0755), 0);
    for (const std::string& path : {root, root + "/d", root + "/d/f1"})
        ASSERT_TRUE(testsupport::GiveToAnotherUser(path)) << path;
    for (const std::string& path : {root + "/d/d", root + "/d/d/d"})
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    testsupport::ChildResult child = testsupport::RunAsAnotherUser([&] {
        std::string why;
        const bool removed = Sys::RemoveTree(root, &why);
        std::printf("%d %s", removed, why.c_str());
    });
    EXPECT_EQ(child.out, "0 cannot remove " + root + "/d/d/d/f3: Permission denied");
    EXPECT_FALSE(fs::exists(root + "/d/f1"));
    EXPECT_TRUE(fs::exists(root + "/d/d/d/f3"));
}

// A walk stays on the file system where it began: a folder mounted below its top is met as an
// entry and never entered (the walk is then not whole, and says why), and a look for mount points
// names it. A link to a mount point elsewhere is no mount point of the tree. Mounting needs the
// superuser; elsewhere the test skips and says why.
TEST_F(FolderTree, AWalkNeverEntersAFolderMountedBelowItsTop) {
    const std::string root = top_ + "/tree";
    const std::string elsewhere = top_ + "/elsewhere";
    for (const std::string& folder : {root, root + "/mnt", elsewhere, elsewhere + "/mnt"})
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    fs::create_directory_symlink(elsewhere + "/mnt", root + "/link");
    const std::string outside = top_ + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(::close(::open((outside + "/in.txt").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    testsupport::TestMount mountedElsewhere(testsupport::TestMount::Kind::kBind, outside,
                                            elsewhere + "/mnt");
    SKIP_UNLESS_MOUNTED(mountedElsewhere);
    std::string why;
    EXPECT_FALSE(Sys::HoldsMountPoint(root, why)) << why;

    testsupport::TestMount mount(testsupport::TestMount::Kind::kBind, outside, root + "/mnt");
    SKIP_UNLESS_MOUNTED(mount);
    EXPECT_TRUE(Sys::HoldsMountPoint(root, why));
    EXPECT_EQ(why, Sys::MountPointReason(root + "/mnt"));
    EXPECT_TRUE(Sys::HoldsMountPoint(root + "/mnt", why));
    EXPECT_EQ(why, Sys::MountPointReason(root + "/mnt"));

    Sys::TreeWalk walk;
    ASSERT_TRUE(walk.Start(root, false));
    std::vector<std::string> met;
    while (walk.Next())
        met.push_back(walk.Name());
    EXPECT_EQ(met, (std::vector<std::string>{"link", "mnt"}));
    EXPECT_FALSE(walk.Whole());
    EXPECT_EQ(walk.Error(), Sys::MountPointReason(root + "/mnt"));
    EXPECT_FALSE(Sys::RemoveFolderContents(root, &why));
    EXPECT_EQ(why, Sys::MountPointReason(root + "/mnt"));
    EXPECT_TRUE(fs::exists(outside + "/in.txt"));
}

}  // namespace
