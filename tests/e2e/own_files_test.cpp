// The files the daemon, its command host and the program keep for themselves in UserData (the
// logs, the lock, the index, the start-failure note, the twins of small files), end to end: a
// fifo in the place of one makes nothing wait, a link in its place is never written through, and
// a file mounted there from elsewhere is never written or changed. What cannot be written is
// said; what needs it fails with its reason, the rest carries on without it. A copy of UserData
// made with hard links stops nothing and is never written through; a file of the user's whose
// name looks like a twin's is the user's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/test_mount.h"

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

// Every entry below a folder whose name holds a twin's mark.
std::vector<std::string> TwinsBelow(const std::string& top) {
    std::vector<std::string> twins;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        if (entry.path().filename().string().find(".partial") != std::string::npos)
            twins.push_back(entry.path().string());
    return twins;
}

// UserData copied with hard links while the daemon runs (`cp -al`, the usual quick snapshot):
// every file of the daemon's own, its lock included, then has another name. Every command
// still works, and nothing the daemon, its command host or the listing writes reaches the
// copy: its files keep their bytes and modes. The logs, the index and the listing's KUID list
// keep what they held, in inodes of their own; no twin is left behind.
TEST_F(OwnFiles, ACopyMadeWithHardLinksStopsNothingAndIsNeverWrittenThrough) {
    const e2e::RunOptions options = e2e::RunOptions().Within(120s);
    const auto run = [&](const std::vector<std::string>& args) {
        SCOPED_TRACE(args[0]);
        e2e::RunResult r = tree.Run("HalvexUtil", args, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.err, "") << Log("wexdaemon.log");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(r.out.ends_with(kClean)) << r.out;
        return r;
    };
    tree.WriteFile("work/box/config.txt",
                   "kuid <kuid:424242:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    tree.WriteFile("work/listed/shed/config.txt",
                   "kuid <kuid:424242:2>\nkind \"scenery\"\nusername \"Shed\"\n"
                   "halvex-build 3.5\ncategory-class \"BD\"\n");
    run({"installfrompath", "box"});
    run({"validate", kBox});
    run({"vdxparsefolder", tree.WorkDir() + "/listed"});
    run({"registeraccount", "Ann", "secret"});
    ASSERT_FALSE(tree.RunningProcessesOf("wexdaemon").empty());

    const std::string copy = tree.Top() + "/snapshot";
    e2e::RunResult copied = e2e::RunProgram("/bin/cp", {"-al", UserData(), copy}, {});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    run({"closewexdaemon"});
    ASSERT_TRUE(AllGone());
    const std::vector<std::string> ownFiles = {"assets.wbi", "wexdaemon.log", "commandhost.log",
                                               "Halvex Asset Parse/kuids.txt"};
    std::map<std::string, std::string> held;
    for (const std::string& file : ownFiles) {
        ASSERT_EQ(fs::hard_link_count(UserData() + "/" + file), 2u) << file;
        held[file] = tree.ReadFile(UserData() + "/" + file);
    }
    ASSERT_EQ(fs::hard_link_count(UserData() + "/assets.wbi.lock"), 2u);
    const auto before = testsupport::TreeState(copy);

    run({"status", kBox});
    run({"installfrompath", "box"});
    e2e::RunResult r = run({"edit", kBox});
    EXPECT_NE(r.out.find(UserData() + "/editing/kuid 424242 1"), std::string::npos) << r.out;
    run({"commit", kBox});
    run({"validate", kBox});
    r = run({"generatekuid"});
    run({"registeraccount", "Bea", "other"});
    run({"createcdp", tree.WorkDir() + "/box.cdp", kBox});
    run({"installcdp", tree.WorkDir() + "/box.cdp"});
    run({"commit", kBox});
    tree.WriteFile("work/listed/shed/config.txt",
                   "kuid <kuid:424242:3>\nkind \"scenery\"\nusername \"Hut\"\n"
                   "halvex-build 3.5\ncategory-class \"BD\"\n");
    run({"vdxparsefolder", tree.WorkDir() + "/listed"});
    run({"delete", kBox});
    run({"closewexdaemon"});
    EXPECT_TRUE(AllGone());

    EXPECT_EQ(testsupport::TreeState(copy), before);
    for (const std::string& file : ownFiles) {
        SCOPED_TRACE(file);
        EXPECT_EQ(fs::hard_link_count(UserData() + "/" + file), 1u);
        if (file != "assets.wbi") {
            EXPECT_TRUE(tree.ReadFile(UserData() + "/" + file).starts_with(held[file]));
        }
    }
    EXPECT_NE(Log("Halvex Asset Parse/kuids.txt").find("424242:3"), std::string::npos);
    EXPECT_EQ(TwinsBelow(UserData()), std::vector<std::string>());
}

// Files of the user's in UserData and in its settings whose names end as a twin's ("notes.partial")
// outlive the daemon's start with their bytes; only the twins of the files the daemon writes
// there through twins, by this build's names and by older builds', are what a cut-off writer
// left, and go.
TEST_F(OwnFiles, AUsersFilesNamedLikeTwinsOutliveTheStart) {
    ASSERT_EQ(tree.Run("HalvexUtil", {"version"}).exitCode, 0);
    ASSERT_EQ(tree.Run("HalvexUtil", {"closewexdaemon"}).exitCode, 0);
    ASSERT_TRUE(AllGone());
    const std::vector<std::string> users = {
        "notes.partial",
        "settings/mygroup.txt.partial",
        "settings/notes.partial-1-abcdefgh",
        "assets.wbi.partial.txt",
        "my-wexdaemon.log.partial-12-abcdefgh",
        "Halvex Asset Parse/kuids.txt.partial",
    };
    const std::vector<std::string> left = {
        "settings/private-tree.partial",
        "settings/private-tree.partial-77-0a1b2c3d",
        "wexdaemon.failed.partial",
        "wexdaemon.failed.partial-12-abcdefgh",
        "assets.wbi.partial",
        "assets.wbi-wal.partial-5-zzzzzzzz",
        "wexdaemon.log.partial-6-abcdefgh",
        "commandhost.log.partial-7-abcdefgh",
    };
    for (const std::string& name : users)
        tree.WriteFile(UserData() + "/" + name, "the user's " + name + "\n");
    for (const std::string& name : left)
        tree.WriteFile(UserData() + "/" + name, "cut off\n");

    e2e::RunResult r = tree.Run("HalvexUtil", {"version"}, e2e::RunOptions().Within(40s));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(tree.Run("HalvexUtil", {"closewexdaemon"}).exitCode, 0);
    EXPECT_TRUE(AllGone());
    for (const std::string& name : users)
        EXPECT_EQ(Log(name), "the user's " + name + "\n") << name;
    for (const std::string& name : left)
        EXPECT_FALSE(fs::exists(UserData() + "/" + name)) << name;
    EXPECT_NE(Log("wexdaemon.log")
                  .find("removed 6 unfinished twins of the daemon's files in " + UserData() + "\n"),
              std::string::npos)
        << Log("wexdaemon.log");
}

// A file bind-mounted from outside at one the program keeps for itself. The lock, the index and
// the record of the walk of UserData (settings/private-tree) end the daemon's start with the
// path and the reason, which the command prints; the daemon's log, the host's log and the
// listing's KUID list are not written, and what needs them says so. Whatever the case, the file
// outside keeps its bytes and its mode.
TEST_F(OwnFiles, AFileMountedAtAnOwnFileIsRefusedAndLeftAsItIs) {
    tree.WriteFile("work/src/box/config.txt",
                   "kuid <kuid:424242:1>\nkind \"scenery\"\nusername \"Box\"\nhalvex-build 3.5\n");
    tree.WriteFile("work/listed/shed/config.txt",
                   "kuid <kuid:424242:2>\nkind \"scenery\"\nusername \"Shed\"\n"
                   "halvex-build 3.5\ncategory-class \"BD\"\n");
    const std::string notWritten =
        ": it is a mount point (nothing on another file system is written)";
    struct Case {
        const char* file;
        std::vector<std::string> command;
        std::string err;     // what the command says besides its summary line
        std::string logged;  // what the daemon's log says
        int exitCode;
    };
    const std::string cannotStart = "- The asset-database daemon could not start: ";
    const Case cases[] = {
        {"assets.wbi.lock",
         {"version"},
         cannotStart + "cannot write " + UserData() + "/assets.wbi.lock" + notWritten +
             "\n- Init failed\n",
         "",
         PosixExitCode(-1)},
        {"settings/private-tree",
         {"version"},
         cannotStart + UserData() +
             "/settings/private-tree is a mount point, and the daemon's own files are kept only "
             "on the file system of the data root\n- Init failed\n",
         "",
         PosixExitCode(-1)},
        {"assets.wbi",
         {"version"},
         cannotStart + "cannot write " + UserData() + "/assets.wbi" + notWritten +
             "\n- Init failed\n",
         "",
         PosixExitCode(-1)},
        {"wexdaemon.log", {"status", kBox}, "", "", 0},
        {"commandhost.log",
         {"validate", kBox},
         "",
         "the command host's output is discarded: cannot write " + UserData() + "/commandhost.log" +
             notWritten,
         0},
        {"Halvex Asset Parse/kuids.txt",
         {"vdxparsefolder", tree.WorkDir() + "/listed"},
         "",
         "",
         PosixExitCode(-1)},
    };
    e2e::RunResult r = tree.Run("HalvexUtil", {"installfrompath", tree.WorkDir() + "/src"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(tree.Run("HalvexUtil", {"closewexdaemon"}).exitCode, 0);
    ASSERT_TRUE(AllGone());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        tree.WriteFile(Outside(), "outside\n");
        fs::permissions(Outside(), fs::perms(0644));
        const std::string at = UserData() + "/" + c.file;
        if (!fs::exists(at)) tree.WriteFile(at, "");
        testsupport::TestMount mount(testsupport::TestMount::Kind::kBind, Outside(), at);
        SKIP_UNLESS_MOUNTED(mount);

        r = tree.Run("HalvexUtil", c.command, e2e::RunOptions().Env(kLongRetries).Within(60s));
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        if (!c.logged.empty()) {
            EXPECT_NE(Log("wexdaemon.log").find(c.logged), std::string::npos)
                << Log("wexdaemon.log");
        }
        if (std::string(c.file) == "Halvex Asset Parse/kuids.txt") {
            EXPECT_NE(r.out.find("- <NULL> : Failed to open the listing output files in " +
                                 UserData() + "/Halvex Asset Parse: cannot write " + at +
                                 notWritten + "\nOK (1 Errors, 0 Warnings)\n"),
                      std::string::npos)
                << r.out;
        }
        // Where the start failed, nothing runs to close.
        if (r.exitCode == 0 || !tree.RunningProcessesOf("wexdaemon").empty())
            tree.Run("HalvexUtil", {"closewexdaemon"});
        EXPECT_TRUE(AllGone());
        EXPECT_EQ(tree.ReadFile(Outside()), "outside\n");
        EXPECT_EQ(fs::status(Outside()).permissions(), fs::perms(0644));
    }
}

}  // namespace
