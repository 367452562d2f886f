// UserData on a file system with no inode left (made for the run alone, in a mount namespace of
// its own): a full disk is no lack of access. The daemon that cannot start on it says why to the
// command that launched it, and where a daemon already runs, the commands that need no room
// still work: a status answers, a delete frees room, and the daemon can be closed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::PosixExitCode;
using namespace std::chrono_literals;

constexpr const char* kFull = "No space left on device";

class FullUserData : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(UserData()); }
    std::string UserData() const { return tree.Root() + "/UserData"; }
    // Runs the shell script with UserData on a file system with no inode left; the script is
    // given UserData, the program and the work folder as $1 to $3. Each `run NAME ARG...` of it
    // keeps the program's exit code, error and output for Result.
    e2e::RunResult RunOnFullDisk(const std::string& script) {
        const std::string withRun =
            R"(run() { n=$1; shift; "$H" "$@" >"$W/$n.out" 2>"$W/$n.err"; echo $? >"$W/$n.rc"; }
)" + script;
        return tree.Run(HALVEX_E2E_FULL_DISK,
                        {"--inodes", UserData(), "/bin/sh", "-c", withRun, "sh", UserData(),
                         tree.Program("HalvexUtil"), tree.WorkDir()},
                        e2e::RunOptions().Within(120s));
    }
    // What the script's `run NAME ...` kept: the exit code's line, the error, then the output.
    std::string Result(const std::string& name) {
        return tree.ReadFile("work/" + name + ".rc") + tree.ReadFile("work/" + name + ".err") +
               tree.ReadFile("work/" + name + ".out");
    }

    e2e::InstallTree tree;
};

// The first start on a full disk: the daemon's reason, with the system's, before the
// start-up's own failure, and no hello waited out (each would outlast the run's limit).
TEST_F(FullUserData, AtTheFirstStartTheDaemonSaysWhyItCannotStart) {
    e2e::RunResult r = tree.Run(
        HALVEX_E2E_FULL_DISK, {"--inodes", UserData(), tree.Program("HalvexUtil"), "version"},
        e2e::RunOptions().Env("HALVEX_TEST_LINK_RETRY_MS=60000").Within(30s));
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    const std::string said = "- The asset-database daemon could not start: ";
    EXPECT_TRUE(r.err.starts_with(said)) << r.err;
    EXPECT_NE(r.err.find(std::string(kFull) + "\n- Init failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - std::string("- Init failed\n").size() - 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, PosixExitCode(-1));
}

// The disk fills while the daemon runs: every command still starts, and those that need no room
// do their work.
TEST_F(FullUserData, StatusDeleteAndCloseStillWork) {
    for (const char* n : {"5", "6"})
        tree.WriteFile(std::string("work/src/box") + n + "/config.txt",
                       std::string("kuid <kuid:424:") + n +
                           ">\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    // In the namespace: the inodes freed for the daemon's start, an install of two assets and the
    // delete of one (which makes the day's backups folder), taken again; then each command, its
    // output kept in the work folder. A delete on the full disk moves the asset into that folder,
    // which takes no inode.
    const std::string script = R"(D="$1"; H="$2"; W="$3"
rm -r "$D/.filler" || exit 3
"$H" installfrompath "$W/src" >"$W/install.out" 2>&1 || exit 4
"$H" delete "<kuid:424:6>" >>"$W/install.out" 2>&1 || exit 4
mkdir "$D/.filler" || exit 5
i=0
while true 2>/dev/null >"$D/.filler/$i"; do i=$((i+1)); done
true 2>/dev/null >"$D/probe" && exit 6
run status status "<kuid:424:5>"
run delete delete "<kuid:424:5>"
run gone status "<kuid:424:5>"
run close closewexdaemon
)";
    e2e::RunResult r = RunOnFullDisk(script);
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << tree.ReadFile("work/install.out");
    EXPECT_TRUE(Result("status").starts_with("0\n+ <kuid:424:5> : ")) << Result("status");
    EXPECT_EQ(Result("delete"), "0\nOK (0 Errors, 0 Warnings)\n");
    EXPECT_EQ(Result("gone").find("+ <kuid:424:5>"), std::string::npos) << Result("gone");
    EXPECT_EQ(Result("close"), "0\nOK (0 Errors, 0 Warnings)\n");
    EXPECT_TRUE(tree.RunningProcessesOf("wexdaemon").empty());
}

// A KUID leaves only once the daemon's counter past it is stored: on a full disk generatekuid
// fails with the reason, and the daemon, closed before room comes back and started again, hands
// out no KUID twice.
TEST_F(FullUserData, GenerateKuidHandsOutNoKuidTheCounterDoesNotHold) {
    const std::string script = R"(D="$1"; H="$2"; W="$3"
rm -r "$D/.filler" || exit 3
"$H" generatekuid >"$W/first.out" 2>&1 || exit 4
mkdir "$D/.filler" || exit 5
head -c 1073741824 /dev/zero >"$D/.filler/bytes" 2>/dev/null
i=0
while true 2>/dev/null >"$D/.filler/$i"; do i=$((i+1)); done
run full generatekuid
run close closewexdaemon
rm -r "$D/.filler" || exit 6
run again generatekuid
run last closewexdaemon
)";
    e2e::RunResult r = RunOnFullDisk(script);
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << tree.ReadFile("work/first.out");
    const auto printedKuid = [](const std::string& out) { return out.substr(0, out.find('\n')); };
    const std::string first = printedKuid(tree.ReadFile("work/first.out"));
    const std::string full = Result("full");
    EXPECT_TRUE(full.starts_with(std::to_string(PosixExitCode(-1)) +
                                 "\n<KUID2:-1:4294967295:127>\n- <NULL> : No KUID was generated: "
                                 "the index " +
                                 UserData() + "/assets.wbi cannot be written: "))
        << full;
    EXPECT_TRUE(full.ends_with("database or disk is full.\nOK (1 Errors, 0 Warnings)\n")) << full;
    EXPECT_EQ(tree.ReadFile("work/again.rc"), "0\n") << tree.ReadFile("work/again.err");
    const std::string again = printedKuid(tree.ReadFile("work/again.out"));
    EXPECT_TRUE(again.starts_with("<KUID2:")) << again;
    EXPECT_NE(again, first);
    EXPECT_NE(again, printedKuid(tree.ReadFile("work/full.out")));
}

}  // namespace
