// What a user's editing copy may hold, end to end: a hard link to a file outside, symbolic links
// and fifos, and folders nested hundreds deep. A commit takes into the store only files and
// folders of its own; links and fifos are left out with a warning each (as createcdp leaves out
// of an archive what an installed folder should not hold); and a tree of any depth is
// committed, reverted and closed at the daemon's start as any other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/e2e/utility_fixture.h"
#include "tests/support/test_mount.h"

namespace {

namespace fs = std::filesystem;
using e2e::kClean;

constexpr const char* kBox = "<kuid:12:1>";

class EditingCopyTrees : public e2e::UtilityTest {
protected:
    // Installs the box and opens it for edit; returns its editing copy.
    std::string InstallAndEditBox() {
        tree.WriteFile("work/src/box/config.txt",
                       "kuid <kuid:12:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
        tree.WriteFile("work/src/box/box.im", "mesh");
        ExpectRun({"installfrompath", "src"}, 0, kClean);
        return EditBox();
    }
    std::string EditBox() {
        ExpectRun({"edit", kBox}, 0, "+ " + std::string(kBox) + " : " + Copy() + "\n" + kClean);
        return Copy();
    }
    std::string UserData() const { return tree.Root() + "/UserData"; }
    std::string Copy() const { return UserData() + "/editing/kuid 12 1"; }
    std::string Installed() const { return UserData() + "/local/kuid 12 1"; }
    std::string DaemonLog() const { return tree.ReadFile(UserData() + "/wexdaemon.log"); }
    static struct stat Stat(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st;
    }
};

// The user's steps: edit, "ln ~/notes.txt <copy>/hard.txt", commit. The notes keep their inode,
// their mode and their bytes; the installed asset has a file of its own, which later writes to
// the notes do not reach.
TEST_F(EditingCopyTrees, AHardLinkedFileIsCommittedAsACopyOfItsOwn) {
    const std::string copy = InstallAndEditBox();
    const std::string notes = tree.WriteFile("work/notes.txt", "my notes");
    fs::permissions(notes, fs::perms(0644));
    const struct stat before = Stat(notes);
    ASSERT_EQ(::link(notes.c_str(), (copy + "/hard.txt").c_str()), 0);

    ExpectRun({"commit", kBox}, 0, kClean);
    const struct stat after = Stat(notes);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    EXPECT_EQ(after.st_nlink, 1u);
    const struct stat installed = Stat(Installed() + "/hard.txt");
    EXPECT_NE(installed.st_ino, before.st_ino);
    EXPECT_EQ(installed.st_mode & 07777, 0600u);
    std::ofstream(notes, std::ios::app) << ", written later";
    EXPECT_EQ(tree.ReadFile(Installed() + "/hard.txt"), "my notes");
    EXPECT_NE(DaemonLog().find(copy + "/hard.txt had 2 links: the store keeps a copy of its own"),
              std::string::npos)
        << DaemonLog();
}

// Links to "/" and to "../.." and a fifo in an editing copy are left out of the commit, each
// named in a warning, as an install leaves them out. A link put by hand into the installed
// folder is left out of createcdp's archive, also with a warning.
TEST_F(EditingCopyTrees, LinksAndFifosAreLeftOutWithAWarningEach) {
    const std::string copy = InstallAndEditBox();
    fs::create_directory_symlink("/", copy + "/root");
    fs::create_directory_symlink("../..", copy + "/up");
    ASSERT_EQ(::mkfifo((copy + "/pipe").c_str(), 0644), 0);
    const std::string left = " was left out: only files and folders are installed.\n";
    ExpectRun({"commit", kBox}, 0,
              "! <kuid:12:1> : The entry " + copy + "/pipe" + left +
                  "! <kuid:12:1> : The symbolic link " + copy + "/root" + left +
                  "! <kuid:12:1> : The symbolic link " + copy + "/up" + left +
                  "OK (0 Errors, 3 Warnings)\n");
    EXPECT_EQ(tree.FilesBelow(Installed()),
              (std::map<std::string, std::string>{
                  {"box.im", "mesh"},
                  {"config.txt",
                   "kuid <kuid:12:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n"}}));
    for (const char* name : {"/root", "/up", "/pipe"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(Installed() + name))) << name;

    const std::string archive = tree.WorkDir() + "/box.cdp";
    ExpectRun({"createcdp", archive, kBox}, 0, kClean);
    fs::create_symlink("/etc/passwd", Installed() + "/planted");
    ExpectRun({"createcdp", archive, kBox}, 0,
              "! <kuid:12:1> : The symbolic link " + Installed() +
                  "/planted was left out of the archive: only files and folders are packed.\n"
                  "OK (0 Errors, 1 Warnings)\n");
}

// An editing copy holding 300 nested folders: a revert says OK only once the copy is gone
// whole, a commit installs all of it, and a start after the tree was left open closes it whole,
// the data root with it.
TEST_F(EditingCopyTrees, AFolderTreeHundredsDeepIsRevertedAndCommittedWhole) {
    std::string nested;
    for (int i = 0; i < 300; ++i)
        nested += "/d";
    std::string copy = InstallAndEditBox();
    tree.WriteFile(copy + nested + "/bottom.txt", "bottom");
    ExpectRun({"revert", kBox}, 0, kClean);
    EXPECT_TRUE(fs::is_empty(UserData() + "/editing"));

    copy = EditBox();
    tree.WriteFile(copy + nested + "/bottom.txt", "bottom");
    ExpectRun({"commit", kBox}, 0, kClean);
    EXPECT_TRUE(fs::is_empty(UserData() + "/editing"));
    EXPECT_EQ(tree.ReadFile(Installed() + nested + "/bottom.txt"), "bottom");
    EXPECT_EQ(fs::status(Installed() + nested + "/bottom.txt").permissions(), fs::perms(0600));

    ASSERT_EQ(Run({"closewexdaemon"}).exitCode, 0);
    fs::permissions(Installed() + nested + "/bottom.txt", fs::perms(0644));
    fs::permissions(UserData(), fs::perms(0755));
    ExpectRun({"status", kBox}, 0, "+ <kuid:12:1> : eIadLmf :  : Box\n" + std::string(kClean));
    EXPECT_EQ(fs::status(UserData()).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(Installed() + nested + "/bottom.txt").permissions(), fs::perms(0600));
}

// A folder of the user's bind-mounted into the editing copy: the commit and the revert are
// refused, naming the mount point, and change nothing on either side; the asset stays open for
// edit as it was. Mounting needs the superuser (as CI runs); elsewhere the test skips.
TEST_F(EditingCopyTrees, ACommitOrRevertThatMeetsAMountPointChangesNothing) {
    const std::string copy = InstallAndEditBox();
    const std::string mine = fs::path(tree.WriteFile("work/mine/plans.txt", "plans")).parent_path();
    fs::permissions(mine + "/plans.txt", fs::perms(0644));
    fs::create_symlink("plans.txt", mine + "/link");
    tree.WriteFile(copy + "/added.txt", "added");
    fs::permissions(copy + "/added.txt", fs::perms(0644));
    fs::create_directory(copy + "/mine");
    testsupport::TestMount mount(testsupport::TestMount::Kind::kBind, mine, copy + "/mine");
    SKIP_UNLESS_MOUNTED(mount);
    const auto before = testsupport::TreeState(copy);
    for (const char* step : {"commit", "revert"}) {
        SCOPED_TRACE(step);
        ExpectRun({step, kBox}, -1,
                  "- <kuid:12:1> : unable to " + std::string(step) + ": " + copy +
                      "/mine is a mount point: nothing on another file system is entered or "
                      "changed\nOK (1 Errors, 0 Warnings)\n");
        EXPECT_EQ(testsupport::TreeState(copy), before);
    }
    ExpectRun({"status", kBox}, 0, "+ <kuid:12:1> : EIadlmf :  : Box\n" + std::string(kClean));
}

}  // namespace
