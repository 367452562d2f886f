// The daemon's start as commands meet it, end to end: a command started while the daemon stops
// waits for it to go and starts the next; one greeted by a daemon that closes the link before it
// answers opens again; a UserData held by a daemon the command cannot reach is named at once,
// with the process and user that hold it; and each program started with its standard
// descriptors closed (as some schedulers start programs) has /dev/null there, so that a command
// hears its daemon's reason at its first launch.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/process.h"
#include "tests/e2e/harness.h"
#include "tests/support/another_user.h"
#include "tests/support/scripted_daemon.h"

namespace {

namespace fs = std::filesystem;
using e2e::PosixExitCode;
using namespace std::chrono_literals;

constexpr const char* kVersion = "Build 49922\nOK (0 Errors, 0 Warnings)\n";
// A long wait between hellos: an open that waited one out would outlast the run's time limit.
constexpr const char* kLongRetries = "HALVEX_TEST_LINK_RETRY_MS=60000";

// Polls until the condition holds, for up to a minute; false when it never did.
template <class Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < 1200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

class DaemonStart : public testing::Test {
protected:
    std::string UserData() const { return tree.Root() + "/UserData"; }
    std::string DaemonLog() const { return tree.ReadFile(UserData() + "/wexdaemon.log"); }

    // Starts the program (with its arguments) with standard input, output and error closed,
    // in the background; its process id.
    Sys::ProcessId StartWithoutStandardDescriptors(const std::string& program,
                                                   const std::vector<std::string>& args) {
        std::vector<std::string> shell = {"-c", "\"$@\" <&- >&- 2>&- & echo $!", "sh", program};
        shell.insert(shell.end(), args.begin(), args.end());
        e2e::RunResult r = tree.Run("/bin/sh", shell);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return static_cast<Sys::ProcessId>(std::strtoul(r.out.c_str(), nullptr, 10));
    }

    e2e::InstallTree tree;
};

// A daemon stopped with a command at each step of its stop (each step held long enough that the
// whole stop outlasts a command's tries): every command waits for it to go, starts the next
// daemon (or finds the one another started) and runs, where one could end with a bare "- Init
// failed".
TEST_F(DaemonStart, CommandsStartedWhileTheDaemonStopsWaitForItAndStartTheNext) {
    ASSERT_EQ(tree.Run("HalvexUtil", {"closewexdaemon"}).exitCode, 0);
    // The daemon started by hand, its stop held after each step.
    const size_t logged = DaemonLog().size();
    e2e::RunResult stopped;
    std::thread daemon([&] {
        stopped = tree.Run("wexdaemon", {"-stoppause=2500"}, e2e::RunOptions().Within(120s));
    });
    // Whatever the test meets, the daemon's run is collected.
    struct Collect {
        const e2e::InstallTree& tree;
        std::thread& run;
        ~Collect() {
            if (!run.joinable()) return;
            tree.StopPrograms();
            run.join();
        }
    } collect{tree, daemon};
    ASSERT_TRUE(Eventually([&] {
        return DaemonLog().find("store ready", logged) != std::string::npos;
    })) << DaemonLog();
    const std::vector<uint32_t> stopping = tree.RunningProcessesOf("wexdaemon");
    ASSERT_EQ(stopping.size(), 1u);
    e2e::RunResult first = tree.Run("HalvexUtil", {"version"});
    EXPECT_EQ(first.out, kVersion) << first.err;
    EXPECT_EQ(tree.RunningProcessesOf("wexdaemon"), stopping);

    ::kill(static_cast<pid_t>(stopping[0]), SIGTERM);
    constexpr int kCommands = 8;
    e2e::RunResult results[kCommands];
    {
        std::vector<std::thread> commands;
        for (int i = 0; i < kCommands; ++i)
            commands.emplace_back([&, i] {
                std::this_thread::sleep_for(i * 1300ms);
                results[i] =
                    tree.Run("HalvexUtil", {"version", "-kivlog"}, e2e::RunOptions().Within(120s));
            });
        for (std::thread& command : commands)
            command.join();
    }
    daemon.join();
    EXPECT_EQ(stopped.exitCode, 0);
    for (int i = 0; i < kCommands; ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        const e2e::RunResult& r = results[i];
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(kVersion), std::string::npos) << r.out;
        EXPECT_EQ(r.exitCode, 0);
    }
    // The commands found it stopping, and one daemon serves them now. The daemons that the
    // commands launched together and that found the database taken leave on their own, each at
    // its own pace on a busy machine (a sanitizer's check at exit takes a while): one that
    // stayed would keep the count above one.
    EXPECT_NE(results[0].out.find("is stopping; waiting for it to end"), std::string::npos)
        << results[0].out;
    EXPECT_TRUE(tree.AwaitRunningCount("wexdaemon", 1))
        << tree.RunningProcessesOf("wexdaemon").size() << " daemons run\n"
        << DaemonLog();
}

// A daemon that greets the command and closes the link before it answers (as one told to stop
// just then does), taking its port out of the block: the command opens again, starts the daemon
// and runs.
TEST_F(DaemonStart, ADaemonThatClosesTheLinkBeforeItAnswersIsOpenedAgain) {
    fs::create_directories(UserData());
    testsupport::ScriptedDaemon::Script script;
    script.onFrame = [](testsupport::ScriptedDaemon& d, const testsupport::ScriptedDaemon::Frame&) {
        d.Withdraw();
        return false;
    };
    testsupport::ScriptedDaemon closing(UserData() + "/assets.wbi", script);
    e2e::RunResult r = tree.Run("HalvexUtil", {"version", "-kivlog"});
    EXPECT_NE(r.out.find(std::string("the daemon closed the link before it answered; opening "
                                     "again\n")),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(kVersion), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(closing.Connections(), 1u);
    EXPECT_EQ(tree.RunningProcessesOf("wexdaemon").size(), 1u);
}

// A start that reaches no daemon that serves, with no reason from a daemon, says what it met
// before "- Init failed": a listener that never answers the hello, or a daemon that closes the
// link before it answers each time the command opens it. The stand-in holds no lock: the daemon
// each try launches leaves at once without a word, as one that finds the database taken does,
// where a real one would take the database over from it as soon as it was up.
TEST_F(DaemonStart, AStartThatMeetsNoDaemonThatServesSaysWhatItMet) {
    fs::create_directories(UserData());
    tree.InstallProgram("wexdaemon", HALVEX_E2E_PROBE);
    testsupport::ScriptedDaemon::Script mute;
    mute.answerTag = 0;
    testsupport::ScriptedDaemon::Script closing;
    closing.onFrame = [](testsupport::ScriptedDaemon&, const testsupport::ScriptedDaemon::Frame&) {
        return false;
    };
    struct Case {
        const char* name;
        testsupport::ScriptedDaemon::Script script;
        std::function<std::string(uint16_t port)> said;
    };
    const Case cases[] = {
        {"no answer to the hello", mute,
         [](uint16_t port) {
             return "could not be reached: the daemon at 127.0.0.1:" + std::to_string(port) +
                    " did not answer the hello";
         }},
        {"the link closed before the answer", closing,
         [](uint16_t) { return std::string("closed the link before it answered."); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedDaemon daemon(UserData() + "/assets.wbi", c.script);
        e2e::RunResult r = tree.Run("HalvexUtil", {"version"},
                                    e2e::RunOptions().Env("HALVEX_TEST_LINK_RETRY_MS=10"));
        EXPECT_EQ(r.err,
                  "- The asset-database daemon " + c.said(daemon.port()) + "\n- Init failed\n");
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    }
}

// UserData held by a daemon that this command cannot reach, of another install tree whose
// UserData leads to the same folder (which the README allows), or of another user (as one once
// started with sudo): named at once, with the folder, the process and its user, where every
// command waited out its tries and said only "- Init failed".
TEST_F(DaemonStart, AUserDataHeldOutOfReachIsNamedAtOnce) {
    struct Case {
        const char* name;
        bool anotherUser;
    };
    for (const Case c : {Case{"another install tree", false}, Case{"another user", true}}) {
        SCOPED_TRACE(c.name);
        if (c.anotherUser && !testsupport::CanRunAsAnotherUser()) {
            std::printf("skipped: running as another user needs the superuser\n");
            continue;
        }
        e2e::InstallTree holding;
        if (c.anotherUser) {
            // The tree, and the way to it, the other user's to use.
            for (fs::path up = holding.Root(); up != up.root_path(); up = up.parent_path())
                fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
            fs::permissions(holding.Top(), fs::perms(0755));
            ASSERT_TRUE(testsupport::GiveToAnotherUser(holding.Root()));
            testsupport::ChildResult child = testsupport::RunAsAnotherUser([&] {
                e2e::RunResult r = e2e::RunProgram(holding.Program("HalvexUtil"), {"version"},
                                                   e2e::RunOptions().In(holding.Root()));
                std::printf("%d\n%s%s", r.exitCode, r.out.c_str(), r.err.c_str());
            });
            ASSERT_EQ(child.out, std::string("0\n") + kVersion) << child.err;
        } else {
            ASSERT_EQ(holding.Run("HalvexUtil", {"version"}).out, kVersion);
        }
        const std::vector<uint32_t> holder = holding.RunningProcessesOf("wexdaemon");
        ASSERT_EQ(holder.size(), 1u);

        e2e::InstallTree tree2;
        fs::create_directory_symlink(holding.Root() + "/UserData", tree2.Root() + "/UserData");
        e2e::RunResult r =
            tree2.Run("HalvexUtil", {"version"}, e2e::RunOptions().Env(kLongRetries).Within(30s));
        EXPECT_EQ(r.err, "- The asset-database daemon could not start: " +
                             fs::canonical(tree2.Root()).string() +
                             "/UserData is held by another asset-database daemon (process " +
                             std::to_string(holder[0]) + " of user " +
                             std::to_string(c.anotherUser ? testsupport::kAnotherUser : 0u) + ", " +
                             fs::canonical(holding.Program("wexdaemon")).string() +
                             "), which this command cannot reach\n- Init failed\n");
        EXPECT_EQ(r.exitCode, PosixExitCode(-1));
        EXPECT_TRUE(tree2.AwaitRunningCount("wexdaemon", 0));
        // The holder serves its own tree on.
        EXPECT_EQ(holding.RunningProcessesOf("wexdaemon"), holder);
    }
}

// A command started with its standard descriptors closed: the channel on which its daemon says
// why it cannot start stays the daemon's, so the daemon is launched once and the command ends at
// once, where it was launched eleven times and waited out every try.
TEST_F(DaemonStart, ACommandWithoutStandardDescriptorsHearsItsDaemonAtOnce) {
    fs::create_directories(UserData());
    tree.WriteFile(UserData() + "/local", "a file where the folder should be");
    e2e::RunResult r =
        tree.Run("/bin/sh", {"-c", "exec \"$0\" version <&- >&- 2>&-", tree.Program("HalvexUtil")},
                 e2e::RunOptions().Env(kLongRetries).Within(30s));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
    // Each launch of a daemon that cannot start says so once in its log: one line, one launch.
    const std::string log = DaemonLog();
    const std::string line = "cannot start: cannot use " + UserData() + "/local";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

// Each program started with its standard descriptors closed has /dev/null on them while it runs,
// so that nothing it opens takes their numbers (a log or an index written over as standard
// error, a channel handed on as standard error).
TEST_F(DaemonStart, EachProgramStartedWithoutStandardDescriptorsHasDevNullThere) {
    fs::create_directories(UserData());
    // A daemon that greets and never answers holds the command in its start-up.
    testsupport::ScriptedDaemon silent(UserData() + "/assets.wbi");
    struct Case {
        const char* program;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"HalvexUtil", {"version"}},
        {"onlineserver", {}},
        {"wexdaemon", {"-userdata=" + tree.WorkDir() + "/daemon-data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Sys::ProcessId id = StartWithoutStandardDescriptors(tree.Program(c.program), c.args);
        ASSERT_NE(id, 0u);
        auto target = [&](int fd) {
            std::error_code failed;
            const fs::path to = fs::read_symlink(
                "/proc/" + std::to_string(id) + "/fd/" + std::to_string(fd), failed);
            return failed ? std::string() : to.string();
        };
        EXPECT_TRUE(Eventually([&] {
            return !Sys::IsProcessAlive(id) ||
                   (target(0) == "/dev/null" && target(1) == "/dev/null" &&
                    target(2) == "/dev/null");
        }));
        EXPECT_TRUE(Sys::IsProcessAlive(id));
        for (int fd : {0, 1, 2})
            EXPECT_EQ(target(fd), "/dev/null") << fd;
        ::kill(static_cast<pid_t>(id), SIGTERM);
        EXPECT_TRUE(Eventually([&] { return !Sys::IsProcessAlive(id); }));
    }
}

}  // namespace
