// An archive install whose editing copy is replaced by a link to a folder outside UserData while
// the command host fills it, end to end: "installcdp" of a new asset and of an installed one. The
// host writes the archive's files beneath the copy it opened, never through the link: the folder
// the link leads to stays empty, the install fails with the copy and the reason, and the asset is
// installed as it was, or not at all. The moment is the host's own: it says which copy it holds
// and waits for the test before writing (HALVEX_TEST_INSTALL_FILL_GATE).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive/cdp_install.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kShed = "<kuid:424242:101>";

TEST(InstallCdpReplacedCopy, TheLinksTargetGetsNothingAndTheInstallSaysWhy) {
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "an installed asset" : "a new asset");
        e2e::InstallTree tree;
        const std::string gate = tree.WorkDir() + "/gate";
        const std::string held = gate + ".held";
        const e2e::RunOptions options = e2e::RunOptions().Within(60s).Env(
            std::string(kInstallFillGateEnvironment) + "=" + gate);
        const std::string userData = tree.Root() + "/UserData";
        // The shed installed as version one and packed into one.cdp, the gate open; a new asset
        // is then deleted again.
        const auto run = [&](const std::vector<std::string>& args) {
            const e2e::RunResult r = tree.Run("HalvexUtil", args, options);
            EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.out << r.err;
        };
        tree.WriteFile("work/src/shed/config.txt",
                       "kuid " + kShed + "\nkind \"scenery\"\nusername \"Shed\"\n");
        tree.WriteFile("work/src/shed/version.txt", "one");
        tree.WriteFile(gate, "");
        run({"installfrompath", tree.WorkDir() + "/src"});
        run({"createcdp", tree.WorkDir() + "/one.cdp", kShed});
        if (!installed) run({"delete", kShed});
        fs::remove(gate);
        const std::string outside = tree.WorkDir() + "/outside";
        fs::create_directories(outside);

        e2e::RunResult r;
        std::thread client([&] {
            r = tree.Run("HalvexUtil", {"installcdp", tree.WorkDir() + "/one.cdp"}, options);
        });
        // The host holds the copy and waits: the copy is replaced by a link to the folder
        // outside, and the host let go on.
        bool holds = false;
        for (int i = 0; i < 6000 && !holds; ++i) {
            holds = fs::exists(held);
            if (!holds) std::this_thread::sleep_for(10ms);
        }
        std::string copy;
        if (holds) {
            copy = tree.ReadFile(held);
            fs::rename(copy, tree.WorkDir() + "/aside");
            fs::create_directory_symlink(outside, copy);
        }
        tree.WriteFile(gate, "");
        client.join();
        ASSERT_TRUE(holds) << "the host never held the copy: " << r.out;
        EXPECT_EQ(copy, userData + "/editing/kuid 424242 101");

        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_EQ(r.exitCode, e2e::PosixExitCode(-1)) << r.out;
        EXPECT_EQ(r.out, "! " + kShed + " : Could not install the asset's files: " + copy +
                             " is a symbolic link, and the editing copies are kept only in real "
                             "folders\n- " +
                             kShed + " : Asset " + kShed +
                             " could not be installed.\nOK (1 Errors, 1 Warnings)\n");
        EXPECT_EQ(r.err, "");
        // Installed as it was, or not at all.
        fs::remove(copy);
        const e2e::RunResult status = tree.Run("HalvexUtil", {"status", kShed}, options);
        if (installed) {
            EXPECT_EQ(tree.ReadFile(userData + "/local/kuid 424242 101/version.txt"), "one");
            EXPECT_TRUE(status.out.starts_with("+ " + kShed + " : eI")) << status.out;
        } else {
            EXPECT_FALSE(fs::exists(userData + "/local/kuid 424242 101"));
            EXPECT_EQ(status.out,
                      "- " + kShed + " : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n");
        }
    }
}

}  // namespace
