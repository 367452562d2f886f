// UserData as a symbolic link to a folder elsewhere (the user's data on a larger disk), end to
// end: every command of the demo's job is served there, the daemon starts again on the index it
// left, and nothing is ever moved aside as corrupt. An index file that is itself a link is not
// opened, and the start says so, leaving both the link and the file it leads to as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/demo_job.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

class UserDataLink : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Data());
        fs::create_directory_symlink(Data(), UserData());
    }
    std::string UserData() const { return tree.Root() + "/UserData"; }
    // The folder UserData leads to.
    std::string Data() const { return tree.WorkDir() + "/larger-disk/halvex-data"; }

    size_t MovedAside() const {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(Data()))
            if (entry.path().filename().string().starts_with("assets.wbi.corrupt-")) ++n;
        return n;
    }

    e2e::InstallTree tree;
};

TEST_F(UserDataLink, EveryCommandIsServedThroughTheLink) {
    e2e::ExpectDemoJobRuns(tree);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Data() + "/assets.wbi")));
    EXPECT_TRUE(fs::is_symlink(UserData()));

    // A new daemon starts on the index the last one left, and a close with one running and
    // with none both succeed.
    e2e::RunResult r = tree.Run("HalvexUtil", {"status", "<kuid:424242:104>"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("<kuid:424242:104>"), std::string::npos) << r.out;
    for (int i = 0; i < 2; ++i) {
        r = tree.Run("HalvexUtil", {"closewexdaemon"});
        EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 0);
    }
    EXPECT_EQ(MovedAside(), 0u);
}

TEST_F(UserDataLink, AnIndexThatIsALinkIsNotOpened) {
    ASSERT_EQ(tree.Run("HalvexUtil", {"closewexdaemon"}).exitCode, 0);
    ASSERT_TRUE(fs::is_regular_file(Data() + "/assets.wbi"));
    const std::string index = tree.ReadFile(Data() + "/assets.wbi");
    const std::string moved = tree.WorkDir() + "/moved.wbi";
    fs::rename(Data() + "/assets.wbi", moved);
    fs::create_symlink(moved, Data() + "/assets.wbi");

    e2e::RunResult r = tree.Run("HalvexUtil", {"version"});
    EXPECT_EQ(r.err,
              "- The asset-database daemon could not start: the asset store cannot be used: "
              "cannot open the index " +
                  UserData() + "/assets.wbi: a symbolic link, not a regular file\n- Init failed\n");
    EXPECT_EQ(r.exitCode, e2e::PosixExitCode(-1));
    EXPECT_TRUE(fs::is_symlink(Data() + "/assets.wbi"));
    EXPECT_TRUE(tree.ReadFile(moved) == index) << "the index was changed";
    EXPECT_EQ(MovedAside(), 0u);
}

// A full disk under the data: SQLite cannot make room beside the index to read it, and the
// start ends, its log saying why, with the index as it was. The full file system goes with the
// run, so the run itself looks at what is left there once the command has ended. (No room is
// left for the note that would tell the command the reason.)
TEST_F(UserDataLink, AFullDiskLeavesTheIndexAsItIs) {
    ASSERT_EQ(tree.Run("HalvexUtil", {"closewexdaemon"}).exitCode, 0);
    const std::string saved = tree.WorkDir() + "/saved";
    fs::copy(Data(), saved, fs::copy_options::recursive);
    // Room for the data as it is and its log's next lines.
    uintmax_t room = 2 * 4096;
    for (const auto& entry : fs::recursive_directory_iterator(saved))
        if (entry.is_regular_file()) room += (entry.file_size() + 4095) / 4096 * 4096;
    const char* script =
        "cp -a \"$0\"/. \"$1\"/ || exit 3; \"$2\" version; code=$?;"
        " cmp -s \"$0/assets.wbi\" \"$1/assets.wbi\" && echo kept;"
        " ls \"$1\" | grep corrupt; grep 'the store cannot be used' \"$1/wexdaemon.log\" | head -1;"
        " exit $code";
    e2e::RunResult r =
        tree.Run(HALVEX_E2E_FULL_DISK, {"--free", std::to_string(room), Data(), "/bin/sh", "-c",
                                        script, saved, Data(), tree.Program("HalvexUtil")});
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.out, "kept\nWEXDaemon> the store cannot be used: cannot open the index " +
                         UserData() + "/assets.wbi: disk I/O error (No space left on device)\n");
    // No note could be written on the full disk: the reason reaches the command on its launch's
    // channel.
    EXPECT_EQ(r.err,
              "- The asset-database daemon could not start: the asset store cannot be used: "
              "cannot open the index " +
                  UserData() +
                  "/assets.wbi: disk I/O error (No space left on device)\n"
                  "- Init failed\n");
    EXPECT_EQ(r.exitCode, e2e::PosixExitCode(-1));
}

}  // namespace
