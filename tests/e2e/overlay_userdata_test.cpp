// UserData on an overlay whose layers lie on two file systems, end to end: its files report
// other devices than its folders, yet all lie on its one mount, so nothing there is taken for a
// mount point. The daemon starts (making all it finds its user's alone), and installfrompath
// (of a folder on an overlay too), edit, revert, commit, createcdp and delete each do their
// work. Mounting needs the superuser
// (as CI runs) and a kernel with overlays; elsewhere the test skips and says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/e2e/utility_fixture.h"
#include "tests/support/test_mount.h"

namespace {

namespace fs = std::filesystem;
using e2e::kClean;

constexpr const char* kBox = "<kuid:12:1>";

class OverlayUserData : public e2e::UtilityTest {
protected:
    // The daemon lets go of UserData before the overlay goes.
    ~OverlayUserData() override { tree.StopPrograms(); }

    std::string UserData() const { return tree.Root() + "/UserData"; }
    std::string Copy() const { return UserData() + "/editing/kuid 12 1"; }
    std::string Installed() const { return UserData() + "/local/kuid 12 1"; }
    static struct stat Stat(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }
};

TEST_F(OverlayUserData, EveryCommandServesAnOverlayOverTwoFileSystems) {
    fs::create_directories(UserData());
    // A tree an older program left open, on the lower layer: made private at the daemon's start.
    testsupport::TestOverlay overlay(tree.WorkDir() + "/layers", UserData(),
                                     {{"sessions/old/notes.txt", "old"}});
    SKIP_UNLESS_MOUNTED(overlay);
    fs::permissions(UserData() + "/sessions/old/notes.txt", fs::perms(0644));
    // The folder installed from lies on an overlay too, its files on the lower layer alone.
    const std::string source = tree.WorkDir() + "/src";
    fs::create_directories(source);
    testsupport::TestOverlay sourceOverlay(
        tree.WorkDir() + "/src-layers", source,
        {{"box/config.txt",
          "kuid <kuid:12:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n"},
         {"box/box.im", "mesh"}});
    SKIP_UNLESS_MOUNTED(sourceOverlay);

    ExpectRun({"installfrompath", "src"}, 0, kClean);
    ASSERT_NE(Stat(Installed() + "/box.im").st_dev, Stat(Installed()).st_dev);
    EXPECT_EQ(Stat(UserData() + "/sessions/old/notes.txt").st_mode & 07777, 0600u);

    const std::string edited = "+ " + std::string(kBox) + " : " + Copy() + "\n" + kClean;
    ExpectRun({"edit", kBox}, 0, edited);
    tree.WriteFile(Copy() + "/sub/dropped.txt", "dropped");
    ExpectRun({"revert", kBox}, 0, kClean);
    EXPECT_TRUE(fs::is_empty(UserData() + "/editing"));

    ExpectRun({"edit", kBox}, 0, edited);
    tree.WriteFile(Copy() + "/sub/kept.txt", "kept");
    ExpectRun({"commit", kBox}, 0, kClean);
    EXPECT_EQ(tree.ReadFile(Installed() + "/sub/kept.txt"), "kept");

    const std::string archive = tree.WorkDir() + "/box.cdp";
    ExpectRun({"createcdp", archive, kBox}, 0, kClean);
    EXPECT_TRUE(fs::is_regular_file(archive));

    ExpectRun({"delete", kBox}, 0, kClean);
    EXPECT_FALSE(fs::exists(Installed()));
    // A start of the daemon on the overlay it left.
    ExpectRun({"closewexdaemon"}, 0, kClean);
    ExpectRun({"installcdp", archive}, 0,
              "+ <kuid:12:1> : Asset <kuid:12:1> was installed.\n" + std::string(kClean));
    EXPECT_EQ(tree.ReadFile(Installed() + "/sub/kept.txt"), "kept");
}

}  // namespace
