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
run() { n=$1; shift; "$H" "$@" >"$W/$n.out" 2>"$W/$n.err"; echo $? >"$W/$n.rc"; }
run status status "<kuid:424:5>"
run delete delete "<kuid:424:5>"
run gone status "<kuid:424:5>"
run close closewexdaemon
)";
    e2e::RunResult r = tree.Run(HALVEX_E2E_FULL_DISK,
                                {"--inodes", UserData(), "/bin/sh", "-c", script, "sh", UserData(),
                                 tree.Program("HalvexUtil"), tree.WorkDir()},
                                e2e::RunOptions().Within(120s));
    if (r.exitCode == 77) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err << tree.ReadFile("work/install.out");
    auto result = [&](const std::string& name) {
        return tree.ReadFile("work/" + name + ".rc") + tree.ReadFile("work/" + name + ".err") +
               tree.ReadFile("work/" + name + ".out");
    };
    EXPECT_TRUE(result("status").starts_with("0\n+ <kuid:424:5> : ")) << result("status");
    EXPECT_EQ(result("delete"), "0\nOK (0 Errors, 0 Warnings)\n");
    EXPECT_EQ(result("gone").find("+ <kuid:424:5>"), std::string::npos) << result("gone");
    EXPECT_EQ(result("close"), "0\nOK (0 Errors, 0 Warnings)\n");
    EXPECT_TRUE(tree.RunningProcessesOf("wexdaemon").empty());
}

}  // namespace
