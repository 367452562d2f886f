// What a user's editing copy may hold, end to end: a hard link to a file outside, symbolic links
// and fifos, folders nested hundreds deep, and a file its user may not read. A commit takes into
// the store only files and folders of its own; links and fifos are left out with a warning each
// (as createcdp leaves out of an archive what an installed folder should not hold); a file its
// user may not read is refused, as an install refuses it; and a tree of any depth is committed,
// reverted and closed at the daemon's start as any other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/e2e/utility_fixture.h"
#include "tests/support/another_user.h"
#include "tests/support/test_mount.h"
#include "tests/support/tree_snapshot.h"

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

// The user's steps, as another user than the superuser: edit, "sudo cp" a file into the copy
// (the superuser's then, mode 0600), commit. The commit is refused, naming the file and the
// system's reason; the installed asset is as it was, and the edit is still open, the file in it,
// so that the user can take the file out and commit again.
TEST_F(EditingCopyTrees, AFileItsUserMayNotReadIsRefusedAtTheCommit) {
    if (!testsupport::CanRunAsAnotherUser()) GTEST_SKIP() << "needs to run as the superuser";
    for (fs::path up = tree.Root(); up != up.root_path(); up = up.parent_path())
        fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(tree.Top(), fs::perms(0755));
    ASSERT_TRUE(testsupport::GiveToAnotherUser(tree.Root()));
    tree.WriteFile(tree.Root() + "/src/box/config.txt",
                   "kuid <kuid:12:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    tree.WriteFile(tree.Root() + "/src/box/box.im", "mesh");
    for (const char* path : {"/src", "/src/box", "/src/box/config.txt", "/src/box/box.im"})
        ASSERT_TRUE(testsupport::GiveToAnotherUser(tree.Root() + path));
    // Runs the command as the other user, from the install root; its exit code and output.
    auto run = [&](const std::vector<std::string>& args) {
        testsupport::ChildResult child = testsupport::RunAsAnotherUser([&] {
            e2e::RunResult r = e2e::RunProgram(tree.Program("HalvexUtil"), args,
                                               e2e::RunOptions().In(tree.Root()));
            std::printf("%d\n%s%s", r.exitCode, r.out.c_str(), r.err.c_str());
        });
        EXPECT_EQ(child.ExitCode(), 0) << child.err;
        return child.out;
    };
    ASSERT_EQ(run({"installfrompath", "src"}), "0\n" + std::string(kClean));
    ASSERT_EQ(run({"edit", kBox}), "0\n+ " + std::string(kBox) + " : " + Copy() + "\n" + kClean);
    const std::string theirs = tree.WriteFile(Copy() + "/theirs.txt", "the superuser's");
    fs::permissions(theirs, fs::perms(0600));
    const auto installed = testsupport::TreeSnapshot(Installed());
    const auto copy = testsupport::TreeSnapshot(Copy());

    EXPECT_EQ(run({"commit", kBox}), std::to_string(e2e::PosixExitCode(-1)) + "\n" +
                                         e2e::OneError(std::string(kBox) +
                                                       " : unable to commit: cannot make the "
                                                       "editing copy " +
                                                       Copy() + " its user's alone: cannot read " +
                                                       theirs + ": Permission denied"));
    EXPECT_EQ(testsupport::TreeSnapshot(Installed()), installed);
    EXPECT_EQ(testsupport::TreeSnapshot(Copy()), copy);
    EXPECT_EQ(run({"edit", kBox}), "0\n+ " + std::string(kBox) + " : " + Copy() + "\n" + kClean);
    tree.StopPrograms();
}

}  // namespace
