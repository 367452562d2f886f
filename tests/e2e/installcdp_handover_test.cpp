// The archive's hand-over to the command host, end to end: the daemon writes the archive's
// entries into a file under UserData/cache/ for its host. A cache folder that is a link is never
// used (nothing written or removed where it leads), and a hand-over the disk refuses is named with
// the system's reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::PosixExitCode;

constexpr const char* kClean = "OK (0 Errors, 0 Warnings)\n";
constexpr const char* kBox = "<kuid:424:11>";

class ArchiveHandOverFolder : public testing::Test {
protected:
    // An archive of one installed asset, which is then deleted; the daemon is stopped.
    void MakeArchive() {
        tree.WriteFile("work/src/box/config.txt", "kuid " + std::string(kBox) +
                                                      "\nkind \"scenery\"\nusername \"Box\"\n"
                                                      "halvex-build 3.5\n");
        ASSERT_EQ(Run({"installfrompath", tree.WorkDir() + "/src"}).out, kClean);
        ASSERT_EQ(Run({"createcdp", Archive(), kBox}).out, kClean);
        ASSERT_EQ(Run({"delete", kBox}).exitCode, 0);
        tree.StopPrograms();
    }
    e2e::RunResult Run(const std::vector<std::string>& args) {
        return tree.Run("HalvexUtil", args);
    }
    std::string Archive() const { return tree.WorkDir() + "/box.cdp"; }
    std::string Cache() const { return tree.Root() + "/UserData/cache"; }

    e2e::InstallTree tree;
};

// The daemon's start removes leftover hand-over files in cache/, and an install writes one
// there: through a link, both would reach an outside folder. A daemon does not start with such a
// cache (see daemon_folders_test.cpp); one that runs when the cache is made a link refuses the
// hand-over.
TEST_F(ArchiveHandOverFolder, ACacheFolderThatIsALinkIsNeverUsed) {
    MakeArchive();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run({"version"}).exitCode, 0);  // the daemon runs
    const std::string outside = tree.WorkDir() + "/outside";
    fs::create_directories(outside);
    tree.WriteFile(outside + "/archive-1.crak", "the user's own file");
    fs::remove_all(Cache());
    fs::create_directory_symlink(outside, Cache());

    e2e::RunResult r = Run({"installcdp", Archive()});
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    EXPECT_EQ(r.out, "- <NULL> : unable to hand the archive to the command host: " + Cache() +
                         " is a symbolic link, and the files handed to the command host are kept "
                         "only in real folders\n"
                         "OK (1 Errors, 0 Warnings)\n");
    tree.StopPrograms();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"archive-1.crak"});
    EXPECT_EQ(tree.ReadFile(outside + "/archive-1.crak"), "the user's own file");
    EXPECT_TRUE(fs::is_symlink(Cache()));
    EXPECT_FALSE(fs::exists(tree.Root() + "/UserData/local/kuid 424 11"));
}

// The disk UserData lies on is full (a file system made for this run alone, shared by the daemon
// it starts): the hand-over file that could not be written is named with the system's reason,
// and nothing is installed.
TEST_F(ArchiveHandOverFolder, AHandOverTheDiskRefusesIsNamedWithItsReason) {
    MakeArchive();
    if (HasFatalFailure()) return;
    const std::string userData = tree.Root() + "/UserData";
    e2e::RunResult r =
        tree.Run(HALVEX_E2E_FULL_DISK, {"--holding-copy", "version", userData,
                                        tree.Program("HalvexUtil"), "installcdp", Archive()});
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    EXPECT_EQ(r.out.rfind("- <NULL> : unable to write " + Cache() + "/archive-", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(".crak: No space left on device\nOK (1 Errors, 0 Warnings)\n"),
              std::string::npos)
        << r.out;
    // The full file system lives on with the daemon the run started: nothing was installed there.
    EXPECT_EQ(Run({"status", kBox}).out,
              "- " + std::string(kBox) + " : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n");
    const std::string seen = tree.AsTheDaemonSeesIt(userData);
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(fs::exists(seen + "/local/kuid 424 11"));
}

}  // namespace
