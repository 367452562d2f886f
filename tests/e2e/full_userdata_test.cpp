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

// The inodes taken again, the last of them checked gone, and run() defined for the commands.
constexpr const char* kRefill = R"(
mkdir "$D/.filler" || exit 5
i=0
while true 2>/dev/null >"$D/.filler/$i"; do i=$((i+1)); done
true 2>/dev/null >"$D/probe" && exit 6
run() { n=$1; shift; "$H" "$@" >"$W/$n.out" 2>"$W/$n.err"; echo $? >"$W/$n.rc"; }
)";

class FullUserData : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(UserData()); }
    std::string UserData() const { return tree.Root() + "/UserData"; }

    // In a namespace where UserData has no inode left: `before` runs with the inodes freed (its
    // output kept in work/before.out), then they are taken again and `commands` run, each a
    // line "run NAME COMMAND..." whose exit code, errors and output Result(NAME) gives.
    e2e::RunResult RunWithNoInodeLeft(const std::string& before, const std::string& commands) {
        const std::string script =
            "D=\"$1\"; H=\"$2\"; W=\"$3\"\n"
            "rm -r \"$D/.filler\" || exit 3\n" +
            before + kRefill + commands;
        return tree.Run(HALVEX_E2E_FULL_DISK,
                        {"--inodes", UserData(), "/bin/sh", "-c", script, "sh", UserData(),
                         tree.Program("HalvexUtil"), tree.WorkDir()},
                        e2e::RunOptions().Within(120s));
    }
    std::string Result(const std::string& name) const {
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
    // The inodes freed for the daemon's start, an install of two assets and the delete of one
    // (which makes the day's backups folder); then each command. A delete on the full disk moves
    // the asset into that folder, which takes no inode.
    e2e::RunResult r = RunWithNoInodeLeft(
        "\"$H\" installfrompath \"$W/src\" >\"$W/before.out\" 2>&1 || exit 4\n"
        "\"$H\" delete \"<kuid:424:6>\" >>\"$W/before.out\" 2>&1 || exit 4\n",
        "run status status \"<kuid:424:5>\"\n"
        "run delete delete \"<kuid:424:5>\"\n"
        "run gone status \"<kuid:424:5>\"\n"
        "run close closewexdaemon\n");
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << tree.ReadFile("work/before.out");
    EXPECT_TRUE(Result("status").starts_with("0\n+ <kuid:424:5> : ")) << Result("status");
    EXPECT_EQ(Result("delete"), "0\nOK (0 Errors, 0 Warnings)\n");
    EXPECT_EQ(Result("gone").find("+ <kuid:424:5>"), std::string::npos) << Result("gone");
    EXPECT_EQ(Result("close"), "0\nOK (0 Errors, 0 Warnings)\n");
    EXPECT_TRUE(tree.RunningProcessesOf("wexdaemon").empty());
}

// The disk fills while no daemon runs (one ran before: its index is there): the next command's
// start ends, as it must, with the true reason it could not open the index, and so does every
// command, `status` and `closewexdaemon` included, while no inode is freed.
TEST_F(FullUserData, WithNoDaemonRunningTheStartSaysTheDiskIsFull) {
    e2e::RunResult r = RunWithNoInodeLeft(
        "\"$H\" version >\"$W/before.out\" 2>&1 || exit 4\n"
        "\"$H\" closewexdaemon >>\"$W/before.out\" 2>&1 || exit 4\n",
        "run status status\nrun close closewexdaemon\n");
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << tree.ReadFile("work/before.out");
    const std::string said =
        "255\n- The asset-database daemon could not start: the asset store "
        "cannot be used: cannot open the index " +
        UserData() + "/assets.wbi: unable to open database file (" + kFull + ")\n- Init failed\n";
    EXPECT_EQ(Result("status"), said);
    EXPECT_EQ(Result("close"), said);
    EXPECT_TRUE(tree.AwaitRunningCount("wexdaemon", 0));
}

// A first start on a disk with no room left for bytes cannot make the index: it says so, and once
// room is made the next start makes the index anew, moving nothing aside as corrupt.
TEST_F(FullUserData, AFirstStartOnADiskWithNoRoomLeavesANewIndex) {
    const std::string script =
        "D=\"$1\"; H=\"$2\"; W=\"$3\"\n"
        "\"$H\" version >\"$W/first.out\" 2>\"$W/first.err\"; echo $? >\"$W/first.rc\"\n"
        "rm \"$D/filler\" || exit 3\n"
        "\"$H\" version >\"$W/second.out\" 2>\"$W/second.err\"; echo $? >\"$W/second.rc\"\n"
        "ls -a \"$D\" >\"$W/listing\"\n"
        "cat \"$D/wexdaemon.log\" >\"$W/log\"\n"
        "\"$H\" closewexdaemon >/dev/null 2>&1 || exit 4\n";
    // The copy of the empty UserData is the file system that fills; /dev/null runs as nothing.
    e2e::RunResult r = tree.Run(HALVEX_E2E_FULL_DISK,
                                {"--holding-copy", "/dev/null", UserData(), "/bin/sh", "-c", script,
                                 "sh", UserData(), tree.Program("HalvexUtil"), tree.WorkDir()},
                                e2e::RunOptions().Within(120s));
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tree.ReadFile("work/first.rc") + tree.ReadFile("work/first.err"),
              "255\n- The asset-database daemon could not start: the asset store cannot be used: "
              "cannot open the index " +
                  UserData() + "/assets.wbi: database or disk is full (" + kFull +
                  ")\n- Init failed\n");
    EXPECT_EQ(tree.ReadFile("work/second.rc") + tree.ReadFile("work/second.err"), "0\n");
    EXPECT_EQ(tree.ReadFile("work/listing").find("corrupt"), std::string::npos)
        << tree.ReadFile("work/listing");
    EXPECT_EQ(tree.ReadFile("work/log").find("corrupt"), std::string::npos)
        << tree.ReadFile("work/log");
    EXPECT_TRUE(tree.RunningProcessesOf("wexdaemon").empty());
}

// A KUID leaves only once the daemon's counter past it is stored: on a full disk generatekuid
// fails with the reason, and the daemon, closed before room comes back and started again, hands
// out no KUID twice.
TEST_F(FullUserData, GenerateKuidHandsOutNoKuidTheCounterDoesNotHold) {
    e2e::RunResult r = RunWithNoInodeLeft(
        "\"$H\" generatekuid >\"$W/before.out\" 2>&1 || exit 4\n"
        "head -c 1073741824 /dev/zero >\"$D/bytes\" 2>/dev/null\n",
        "run full generatekuid\n"
        "run close closewexdaemon\n"
        "rm -r \"$D/.filler\" \"$D/bytes\" || exit 7\n"
        "run again generatekuid\n"
        "run last closewexdaemon\n");
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << tree.ReadFile("work/before.out");
    const auto printedKuid = [](const std::string& out) { return out.substr(0, out.find('\n')); };
    const std::string full = Result("full");
    EXPECT_TRUE(full.starts_with(std::to_string(PosixExitCode(-1)) +
                                 "\n<KUID2:-1:4294967295:127>\n- <NULL> : No KUID was generated: "
                                 "the index " +
                                 UserData() + "/assets.wbi cannot be written: "))
        << full;
    EXPECT_TRUE(full.ends_with("database or disk is full (" + std::string(kFull) +
                               ").\nOK (1 Errors, 0 Warnings)\n"))
        << full;
    EXPECT_EQ(tree.ReadFile("work/again.rc"), "0\n") << tree.ReadFile("work/again.err");
    const std::string again = printedKuid(tree.ReadFile("work/again.out"));
    EXPECT_TRUE(again.starts_with("<KUID2:")) << again;
    EXPECT_NE(again, printedKuid(tree.ReadFile("work/before.out")));
    EXPECT_NE(again, printedKuid(tree.ReadFile("work/full.out")));
}

}  // namespace
