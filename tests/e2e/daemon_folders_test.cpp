// The folders the daemon keeps in UserData, end to end: one that is not a real folder when the
// daemon starts ends the daemon at once, and the command that started it says why before the
// start-up's own "- Init failed", without waiting out its hellos. Nothing reaches the folder a
// link leads to.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/another_user.h"
#include "tests/support/folder_stand_ins.h"
#include "tests/support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using e2e::PosixExitCode;

// A long wait between hellos: an open that found the daemon's reason never waits it out, and
// one that did not would outlast the run's time limit.
constexpr const char* kLongRetries = "HALVEX_TEST_LINK_RETRY_MS=10000";

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class DaemonFolders : public testing::Test {
protected:
    std::string UserData() const { return tree.Root() + "/UserData"; }

    // A command that cannot start the daemon: the daemon's reason on standard error, then the
    // start-up's failure; one launch of the daemon, and no hello waited out.
    void ExpectStartRefused(const std::string& why, const e2e::RunOptions& options) {
        e2e::RunResult r = tree.Run("HalvexUtil", {"-kivlog", "version"}, options);
        EXPECT_EQ(r.err,
                  "- The asset-database daemon could not start: " + why + "\n- Init failed\n");
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
        EXPECT_EQ(Count(r.out, "WEXOpenDatabase> unable to connect"), 0u) << r.out;
        EXPECT_NE(r.out.find("the daemon could not start: " + why + "\n"), std::string::npos)
            << r.out;
        const std::string log = tree.ReadFile(UserData() + "/wexdaemon.log");
        // Each launch of a daemon that cannot start says so once: one line, one launch.
        EXPECT_EQ(Count(log, "cannot start: " + why + "\n"), 1u) << log;
    }

    e2e::InstallTree tree;
};

TEST_F(DaemonFolders, AFolderTheDaemonCannotUseIsNamedBeforeInitFailed) {
    const std::string outside = tree.WorkDir() + "/outside";
    tree.WriteFile(outside + "/kuid 12 1/config.txt",
                   "kuid <kuid:12:1>\nkind \"scenery\"\nusername \"Outside\"\n");
    tree.WriteFile(outside + "/temp-abcdefgh01.tmp", "a twin's name, the user's file");
    const auto before = testsupport::TreeSnapshot(outside);

    using testsupport::FolderStandIn;
    const std::vector<FolderStandIn>& all = testsupport::FolderStandIns();
    struct Folder {
        const char* name;
        const char* holds;
        std::vector<FolderStandIn> kinds;
    };
    const Folder folders[] = {
        {"local", "the installed assets are kept", all},
        {"editing", "the editing copies are kept", all},
        {"backups", "the backups are kept", all},
        {"settings", "the settings are kept", {all.back()}},
        {"cache", "the files handed to the command host are kept", {all.back()}},
    };
    const e2e::RunOptions options = e2e::RunOptions().Env(kLongRetries);
    for (const Folder& folder : folders) {
        for (const FolderStandIn& kind : folder.kinds) {
            SCOPED_TRACE(std::string(folder.name) + ": " + kind.name);
            fs::remove_all(UserData());
            fs::create_directories(UserData());
            const std::string path = UserData() + "/" + folder.name;
            ASSERT_TRUE(kind.make(path, outside));
            const std::string why =
                kind.link
                    ? path + " is a symbolic link, and " + folder.holds + " only in real folders"
                    : "cannot use " + path + ", " + kind.name + ", as a folder: Not a directory";
            ExpectStartRefused(why, options);
            EXPECT_EQ(testsupport::TreeSnapshot(outside), before);
            EXPECT_TRUE(tree.AwaitRunningCount("wexdaemon", 0));
        }
    }
    // The folder a real folder again: the daemon starts, and says no more of the old reason.
    fs::remove_all(UserData());
    e2e::RunResult r = tree.Run("HalvexUtil", {"version"});
    EXPECT_EQ(r.out, "Build 49922\nOK (0 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
}

// Two commands launching at once: one daemon holds the database and tells its own launcher
// why it cannot start; the other's daemon leaves quietly for it, and that command tries on with
// a daemon of its own, which then tells it the same. Each command hears only its own daemon.
TEST_F(DaemonFolders, TwoCommandsStartingAtOnceEachHearTheReason) {
    fs::create_directories(UserData());
    tree.WriteFile(UserData() + "/local", "a file where the folder should be");
    const std::string why =
        "cannot use " + UserData() + "/local, a file, as a folder: Not a directory";
    e2e::RunResult results[2];
    {
        std::thread other([&] { results[1] = tree.Run("HalvexUtil", {"version"}); });
        results[0] = tree.Run("HalvexUtil", {"version"});
        other.join();
    }
    for (const e2e::RunResult& r : results) {
        EXPECT_EQ(r.err,
                  "- The asset-database daemon could not start: " + why + "\n- Init failed\n");
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    }
}

// A reason left in UserData by an earlier version, or stamped later than now (the clock set back
// since it was written), is no daemon's of this command's: the command starts its daemon.
TEST_F(DaemonFolders, AReasonLeftInUserDataStopsNoCommand) {
    fs::create_directories(UserData());
    const auto later = std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
    tree.WriteFile(UserData() + "/wexdaemon.failed",
                   std::to_string(later.time_since_epoch() / std::chrono::nanoseconds(1)) +
                       "\ncannot use the folder " + UserData() + "/local: Permission denied\n");
    e2e::RunResult r = tree.Run("HalvexUtil", {"version"});
    EXPECT_EQ(r.out, "Build 49922\nOK (0 Errors, 0 Warnings)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
}

// A folder closed to its user, who is not the superuser: the command says the system's reason,
// not that there is no folder.
TEST_F(DaemonFolders, AnUnreadableLocalIsPermissionDenied) {
    if (!testsupport::CanRunAsAnotherUser()) GTEST_SKIP() << "needs to run as the superuser";
    // The tree, and the way to it, the other user's to use.
    for (fs::path up = tree.Root(); up != up.root_path(); up = up.parent_path())
        fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(tree.Top(), fs::perms(0755));
    ASSERT_TRUE(testsupport::GiveToAnotherUser(tree.Root()));
    auto run = [&](const e2e::RunOptions& options) {
        testsupport::ChildResult child = testsupport::RunAsAnotherUser([&] {
            e2e::RunResult r = e2e::RunProgram(tree.Program("HalvexUtil"), {"version"}, options);
            std::printf("%d\n%s%s", r.exitCode, r.out.c_str(), r.err.c_str());
        });
        EXPECT_EQ(child.ExitCode(), 0) << child.err;
        return child.out;
    };
    // A first run as that user makes UserData, its own; then local is closed to it.
    ASSERT_EQ(run(e2e::RunOptions().In(tree.Root())),
              "0\nBuild 49922\nOK (0 Errors, 0 Warnings)\n");
    tree.StopPrograms();
    ASSERT_EQ(::chmod((UserData() + "/local").c_str(), 0), 0);
    EXPECT_EQ(run(e2e::RunOptions().In(tree.Root()).Env(kLongRetries)),
              std::to_string(PosixExitCode(-1)) +
                  "\n- The asset-database daemon could not start: cannot use the folder " +
                  UserData() + "/local: Permission denied\n- Init failed\n");
}

}  // namespace
