// A long "validate" and the command host, end to end: ctrl-C on the client stops the check in
// the host at its next stop point, so the next command is served at once; a command that waits
// behind another's check says so on standard error; and a host whose daemon is killed stops its
// check and ends. The host's stop points are made slow (a test setting the host reads as it
// starts) so that a check of a few hundred tags lasts long enough to be stopped part-way.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/utility_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBig = "<kuid:424242:300>";
constexpr const char* kSmall = "<kuid:424242:301>";
// Entries of the big asset's mesh-table: each of them and its one tag is a stop point.
constexpr int kMeshes = 150;

std::string PauseSetting(int ms) {
    return "HALVEX_TEST_STOP_POINT_PAUSE_MS=" + std::to_string(ms);
}

class ValidateStop : public testing::Test {
protected:
    // Installs the two assets; the daemon this starts, and so its host, pause `ms` at each
    // stop point, and take the further test setting when one is given.
    void InstallAssets(int ms, const std::string& more = "") {
        std::string big = "kuid " + std::string(kBig) +
                          "\nkind \"scenery\"\nusername \"Big\"\nhalvex-build 3.5\nmesh-table\n{\n";
        for (int i = 0; i < kMeshes; ++i)
            big += "  m" + std::to_string(i) + "\n  {\n    mesh \"m" + std::to_string(i) +
                   ".im\"\n  }\n";
        big += "}\n";
        tree.WriteFile("work/a/big/config.txt", big);
        tree.WriteFile("work/a/small/config.txt",
                       "kuid " + std::string(kSmall) +
                           "\nkind \"scenery\"\nusername \"Small\"\nhalvex-build 3.5\n");
        setting = PauseSetting(ms);
        moreSetting = more;
        e2e::RunResult r = tree.Run("HalvexUtil", {"installfrompath", "a"}, Settings());
        ASSERT_EQ(r.exitCode, 0) << r.out;
    }
    // Validates the big asset on a thread of its own; returns once the host is at the check.
    void StartBigCheck(std::chrono::seconds limit) {
        client = std::thread([this, limit] {
            big = tree.Run("HalvexUtil", {"validate", kBig},
                           e2e::RunOptions().Within(limit).Env(setting));
        });
        ASSERT_TRUE(Eventually(60s, [&] {
            return Log("commandhost.log").find("WEX_CMDHOST_VALIDATE") != std::string::npos;
        })) << Log("wexdaemon.log");
        std::this_thread::sleep_for(500ms);  // well into the check
    }
    // The test settings, for every run: any of them may start the daemon.
    e2e::RunOptions Settings() const {
        e2e::RunOptions options = e2e::RunOptions().Env(setting);
        if (!moreSetting.empty()) options.Env(moreSetting);
        return options;
    }
    void TearDown() override {
        if (client.joinable()) client.join();
    }
    bool Eventually(std::chrono::seconds limit, const std::function<bool()>& holds) {
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
            if (holds()) return true;
        return holds();
    }
    std::string Log(const std::string& name) const {
        const std::string path = tree.Root() + "/UserData/" + name;
        return fs::exists(path) ? tree.ReadFile(path) : std::string();
    }

    e2e::InstallTree tree;
    std::string setting;
    std::string moreSetting;
    std::thread client;
    e2e::RunResult big;
};

// Unstopped, the abandoned check would hold the host for a minute (300 stop points of 200 ms),
// and the small one would wait behind it, silent, well past its bound.
TEST_F(ValidateStop, CtrlCStopsTheCheckInTheHostAndTheNextIsServedAtOnce) {
    InstallAssets(200);
    if (HasFatalFailure()) return;
    StartBigCheck(300s);
    if (HasFatalFailure()) return;
    const auto pid = static_cast<pid_t>(tree.RunningProcessWith("HalvexUtil", "validate"));
    ASSERT_NE(pid, 0) << "the check ended before it could be stopped";
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    client.join();
    EXPECT_EQ(big.signal, SIGINT) << big.out;

    e2e::RunResult small =
        tree.Run("HalvexUtil", {"validate", kSmall}, e2e::RunOptions().Within(30s).Env(setting));
    EXPECT_FALSE(small.timedOut) << "the next check waited behind the abandoned one";
    EXPECT_EQ(small.out, e2e::kClean);
    EXPECT_EQ(small.exitCode, 0);
    EXPECT_EQ(small.err, "") << "a check served at once has nothing to wait for";
    EXPECT_NE(Log("wexdaemon.log").find("the host is told to stop the call"), std::string::npos)
        << Log("wexdaemon.log");
    EXPECT_NE(Log("commandhost.log").find("stopped early: whoever asked for it has gone"),
              std::string::npos)
        << Log("commandhost.log");
    EXPECT_EQ(Log("wexdaemon.log").find("did not stop the call"), std::string::npos)
        << "the host was ended rather than stopped\n"
        << Log("wexdaemon.log");
}

// Ctrl-C while the daemon starts the host for the check: the host registers only once the
// test has seen the client's link close, and the daemon, looking again, never makes the call,
// where the check went out and ran for nobody until the host was told to stop it.
TEST_F(ValidateStop, CtrlCWhileTheDaemonStartsItsHostMakesNoCall) {
    const std::string gate = tree.Top() + "/register-gate";
    InstallAssets(200, "HALVEX_TEST_HOST_REGISTER_GATE=" + gate);
    if (HasFatalFailure()) return;
    client = std::thread([this] {
        big = tree.Run("HalvexUtil", {"validate", kBig}, Settings().Within(300s));
    });
    const auto since = [&](const std::string& after, const std::string& what) {
        const std::string log = Log("wexdaemon.log");
        const size_t at = log.find(after);
        return at != std::string::npos && log.find(what, at) != std::string::npos;
    };
    ASSERT_TRUE(Eventually(60s, [&] { return since("started the command host", ""); }))
        << Log("wexdaemon.log");
    const auto pid = static_cast<pid_t>(tree.RunningProcessWith("HalvexUtil", "validate"));
    ASSERT_NE(pid, 0) << Log("wexdaemon.log");
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    client.join();
    EXPECT_EQ(big.signal, SIGINT) << big.out;
    // The client's link is the one link that closes while the host waits to register.
    ASSERT_TRUE(Eventually(60s, [&] { return since("started the command host", " closed"); }))
        << Log("wexdaemon.log");
    tree.WriteFile(gate, "");
    EXPECT_TRUE(Eventually(60s, [&] {
        return since("started the command host",
                     "command-host call not made: whoever asked for "
                     "it had gone while the command host was started");
    })) << Log("wexdaemon.log");

    e2e::RunResult small = tree.Run("HalvexUtil", {"validate", kSmall}, Settings().Within(30s));
    EXPECT_EQ(small.out, e2e::kClean);
    EXPECT_EQ(small.err, "") << "a check served at once has nothing to wait for";
    const std::string host = Log("commandhost.log");
    EXPECT_EQ(host.find("WEX_CMDHOST_VALIDATE"), host.rfind("WEX_CMDHOST_VALIDATE"))
        << "the abandoned check went to the host\n"
        << host;
    EXPECT_EQ(Log("wexdaemon.log").find("told to stop"), std::string::npos) << Log("wexdaemon.log");
}

// The big check is made to last half a minute, far longer than a busy machine takes to start
// the second command, and is stopped with ctrl-C once the daemon has told the second command
// why it waits: where it lasted a few seconds, a slow start could find it over.
TEST_F(ValidateStop, ACommandWaitingBehindAnothersCheckSaysSo) {
    InstallAssets(100);
    if (HasFatalFailure()) return;
    StartBigCheck(300s);
    if (HasFatalFailure()) return;
    e2e::RunResult small;
    std::thread waiting([&] {
        small = tree.Run("HalvexUtil", {"validate", kSmall},
                         e2e::RunOptions().Within(300s).Env(setting));
    });
    const bool told = Eventually(120s, [&] {
        return Log("wexdaemon.log").find("Waiting for the command host") != std::string::npos;
    });
    const auto pid = static_cast<pid_t>(tree.RunningProcessWith("HalvexUtil", kBig));
    if (pid != 0) ::kill(pid, SIGINT);
    waiting.join();
    client.join();
    ASSERT_TRUE(told) << Log("wexdaemon.log");
    EXPECT_EQ(small.out, e2e::kClean);
    EXPECT_EQ(small.exitCode, 0);
    EXPECT_NE(small.err.find("; Waiting for the command host: it is busy with a validation begun "),
              std::string::npos)
        << small.err;
    EXPECT_NE(small.err.find("s ago for another request, which this one follows."),
              std::string::npos)
        << small.err;
    EXPECT_NE(pid, 0) << "the big check was over before the second command waited";
    EXPECT_EQ(big.signal, SIGINT) << big.out;
    EXPECT_EQ(big.err.find("Waiting for the command host"), std::string::npos)
        << "nothing waited before the big check\n"
        << big.err;
}

// A host belongs to the daemon that started it: with that daemon killed and the next one
// started, the old host stops its check and ends, where it went on checking for nobody and then
// joined the new daemon.
TEST_F(ValidateStop, AKilledDaemonsHostStopsItsCheckAndEnds) {
    InstallAssets(200);
    if (HasFatalFailure()) return;
    StartBigCheck(300s);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(e2e::KillDaemonAndSeeItsHostEnd(tree, [&] {
        client.join();
        EXPECT_EQ(big.exitCode, e2e::PosixExitCode(-1)) << big.out;
        e2e::RunResult status = tree.Run("HalvexUtil", {"status", kSmall});
        EXPECT_EQ(status.exitCode, 0) << status.out;
    })) << Log("commandhost.log");
    EXPECT_NE(
        Log("commandhost.log").find("stopped early: the link to the daemon it serves dropped"),
        std::string::npos)
        << Log("commandhost.log");
}

// The lines of a command's output that carry a message (those before its summary).
std::vector<std::string> MessageLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        if (out.compare(start, 2, "- ") == 0) lines.push_back(out.substr(start, end - start));
    return lines;
}

// A check cut short says so once, with the cause of the validation request itself: not that of
// the handle's release after it, which the daemon, gone by then, could not hear either; nor,
// for a daemon told to stop, a failure answered first and the lost release after it.
class ValidateCut : public ValidateStop {
protected:
    void ExpectCutSaying(const std::function<void()>& cut, const std::string& cause) {
        InstallAssets(200);
        if (HasFatalFailure()) return;
        StartBigCheck(300s);
        if (HasFatalFailure()) return;
        cut();
        client.join();
        EXPECT_EQ(big.exitCode, e2e::PosixExitCode(-1)) << big.out;
        const std::vector<std::string> errors = MessageLines(big.out);
        ASSERT_EQ(errors.size(), 1u) << big.out;
        EXPECT_EQ(errors[0], "- " + std::string(kBig) + " : The request got no reply: " + cause)
            << big.out;
    }
};

TEST_F(ValidateCut, ByAKilledDaemonTheLinkDropped) {
    ExpectCutSaying(
        [&] {
            const std::vector<uint32_t> daemons = tree.RunningProcessesOf("wexdaemon");
            ASSERT_EQ(daemons.size(), 1u);
            ASSERT_EQ(::kill(static_cast<pid_t>(daemons[0]), SIGKILL), 0);
        },
        "the link to the asset-database daemon dropped before it answered.");
}

TEST_F(ValidateCut, ByADaemonToldToStopItStoppedBeforeItAnswered) {
    ExpectCutSaying(
        [&] {
            e2e::RunResult close =
                tree.Run("HalvexUtil", {"closewexdaemon"}, e2e::RunOptions().Env(setting));
            EXPECT_EQ(close.exitCode, 0) << close.out;
        },
        "the asset-database daemon stopped before it answered.");
}

}  // namespace
