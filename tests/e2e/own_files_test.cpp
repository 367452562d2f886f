// The files the daemon, its command host and the program keep for themselves in UserData (the
// logs, the start-failure note, the twins of small files), end to end: a fifo in the place of
// one makes nothing wait, and a link in its place is never written through. What cannot be
// written is said; what needs it fails with its reason, the rest carries on without it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::PosixExitCode;

constexpr const char* kClean = "OK (0 Errors, 0 Warnings)\n";
constexpr const char* kBox = "<kuid:424242:1>";
// A long wait between hellos: a client that found the daemon's reason never waits it out, and
// one that did not would outlast the run's time limit.
constexpr const char* kLongRetries = "HALVEX_TEST_LINK_RETRY_MS=10000";

// What is put in the place of a file of the program's own.
struct StandIn {
    const char* name;
    bool link;
};
constexpr StandIn kStandIns[] = {{"a fifo", false}, {"a link to a file outside", true}};

class OwnFiles : public testing::Test {
protected:
    std::string UserData() const { return tree.Root() + "/UserData"; }
    std::string Outside() const { return tree.WorkDir() + "/outside.txt"; }
    std::string Log(const std::string& name) const {
        const std::string path = UserData() + "/" + name;
        return fs::is_regular_file(path) ? tree.ReadFile(path) : std::string();
    }

    void Plant(const StandIn& kind, const std::string& name) {
        const std::string path = UserData() + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        if (kind.link)
            fs::create_symlink(Outside(), path);
        else
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }

    // Every process of the tree's daemon and command host ends within a short while.
    bool AllGone() {
        for (int i = 0; i < 200; ++i) {
            if (tree.RunningProcessesOf("HalvexUtil").empty() &&
                tree.RunningProcessesOf("wexdaemon").empty())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    e2e::InstallTree tree;
};

// The host's log as a fifo or a link: the host is started all the same, its output discarded
// and the daemon's log saying why; "validate" answers, and "closewexdaemon" ends the daemon and
// its host at once.
TEST_F(OwnFiles, TheHostsLogInTheWayCostsOnlyTheHostsAccount) {
    tree.WriteFile("work/src/box/config.txt",
                   "kuid <kuid:424242:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    for (const StandIn& kind : kStandIns) {
        SCOPED_TRACE(kind.name);
        fs::remove_all(UserData());
        tree.WriteFile(Outside(), "outside\n");
        e2e::RunResult r = tree.Run("HalvexUtil", {"installfrompath", tree.WorkDir() + "/src"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        Plant(kind, "commandhost.log");
        if (HasFatalFailure()) return;

        r = tree.Run("HalvexUtil", {"validate", kBox}, e2e::RunOptions().Within(40s));
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.out, kClean) << Log("wexdaemon.log");
        EXPECT_EQ(r.exitCode, 0);
        const std::string why =
            "cannot write " + UserData() + "/commandhost.log: " +
            (kind.link ? "it is a link (never written through)" : "it is not a regular file");
        EXPECT_NE(Log("wexdaemon.log").find("the command host's output is discarded: " + why),
                  std::string::npos)
            << Log("wexdaemon.log");

        r = tree.Run("HalvexUtil", {"closewexdaemon"}, e2e::RunOptions().Within(20s));
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(AllGone());
        EXPECT_EQ(tree.ReadFile(Outside()), "outside\n");
        EXPECT_EQ(fs::symlink_status(UserData() + "/commandhost.log").type(),
                  kind.link ? fs::file_type::symlink : fs::file_type::fifo);
    }
}

// A daemon that cannot start (a file where its installed assets are kept) tells the client its
// reason whatever stands where older builds left a start-failure note and its twin; the reason is
// heard at once, not after the hellos are waited out.
TEST_F(OwnFiles, AFailingDaemonLeavesItsReasonWhateverStandsAtItsNote) {
    const e2e::RunOptions options = e2e::RunOptions().Env(kLongRetries).Within(40s);
    for (const char* name : {"wexdaemon.failed.partial", "wexdaemon.failed"}) {
        for (const StandIn& kind : kStandIns) {
            SCOPED_TRACE(std::string(name) + ": " + kind.name);
            fs::remove_all(UserData());
            tree.WriteFile(Outside(), "outside\n");
            tree.WriteFile(UserData() + "/local", "in the way");
            Plant(kind, name);
            if (HasFatalFailure()) return;
            const std::string why =
                "cannot use " + UserData() + "/local, a file, as a folder: Not a directory";
            e2e::RunResult r = tree.Run("HalvexUtil", {"version"}, options);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.err,
                      "- The asset-database daemon could not start: " + why + "\n- Init failed\n");
            EXPECT_EQ(r.exitCode, PosixExitCode(-1));
            EXPECT_TRUE(AllGone());
            EXPECT_EQ(tree.ReadFile(Outside()), "outside\n");
        }
    }
}

// The daemon's own log, and the twin of the note of a whole walk of the tree made private (at
// its old name), as a fifo or a link: the daemon starts and serves, and nothing is written
// outside. The leftover twin is gone once the daemon has started.
TEST_F(OwnFiles, TheDaemonStartsWhateverStandsAtItsLogOrAnOldTwin) {
    for (const char* name : {"wexdaemon.log", "settings/private-tree.partial"}) {
        for (const StandIn& kind : kStandIns) {
            SCOPED_TRACE(std::string(name) + ": " + kind.name);
            fs::remove_all(UserData());
            tree.WriteFile(Outside(), "outside\n");
            Plant(kind, name);
            if (HasFatalFailure()) return;
            e2e::RunResult r = tree.Run("HalvexUtil", {"version"}, e2e::RunOptions().Within(40s));
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.out, "Build 49922\n" + std::string(kClean));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(tree.Run("HalvexUtil", {"closewexdaemon"}).exitCode, 0);
            EXPECT_TRUE(AllGone());
            EXPECT_EQ(tree.ReadFile(Outside()), "outside\n");
            EXPECT_EQ(fs::symlink_status(UserData() + "/settings/private-tree").type(),
                      fs::file_type::regular);
            if (std::string(name) != "wexdaemon.log") {
                EXPECT_FALSE(fs::exists(fs::symlink_status(UserData() + "/" + name)));
            }
        }
    }
}

}  // namespace
