// The real wexdaemon program in a temporary data root, driven over TCP by a scripted client.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "assetdb/daemon_start_failure.h"
#include "configdata/soup_file.h"
#include "platform/system/shared_memory.h"
#include "services/wexdaemon/daemon_test_support.h"
#include "services/wexdaemon/index_database.h"
#include "services/wexdaemon/store_test_support.h"
#include "tests/support/another_user.h"
#include "tests/support/child_process.h"
#include "tests/support/folder_stand_ins.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_mount.h"
#include "tests/support/tree_snapshot.h"

namespace {

using wexdtest::DaemonProcess;
using wexdtest::FrameBytes;
using wexdtest::ScriptedClient;
using wexdtest::Word;

class DaemonProgramTest : public ::testing::Test {
protected:
    std::string Root() const { return dir_ / "UserData"; }
    std::string Database() const { return Root() + "/assets.wbi"; }
    std::string Log() const { return wexdtest::ReadWhole(Root() + "/wexdaemon.log"); }

    // Starts a daemon on the data root and waits for its port.
    uint16_t StartDaemon(DaemonProcess& daemon, std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), "-userdata=" + Root());
        EXPECT_TRUE(daemon.Start(extra));
        uint16_t port = wexdtest::WaitForPort(Database());
        EXPECT_NE(port, 0) << Log();
        return port;
    }

    // Starts a daemon on the data root with a start channel, as a client launches it: what it
    // told there by the time it let go of it (empty: nothing, as when it serves).
    std::string StartTold(DaemonProcess& daemon) {
        int channel[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
        EXPECT_TRUE(daemon.Start({"-userdata=" + Root(), "-startchannel=3"}, {},
                                 wexdtest::DaemonProgram(), channel[1]));
        ::close(channel[1]);
        DaemonStartChannel told;
        told.Open(channel[0]);
        return told.Wait(std::chrono::seconds(60));
    }

    // Asks the daemon to close and checks that it answers and ends with exit code 0.
    void Close(DaemonProcess& daemon, uint16_t port) {
        ScriptedClient client(port);
        ASSERT_TRUE(client.Hello(Database()));
        std::optional<wexdtest::Record> reply = client.Request(270, 9, "");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->tag, wexd::kReplyTag);
        EXPECT_EQ(reply->word, 9u);
        EXPECT_TRUE(client.ClosedByDaemon());
        ASSERT_TRUE(daemon.WaitExit());
        EXPECT_EQ(daemon.ExitCode(), 0);
    }

    testsupport::TempDir dir_;
};

TEST_F(DaemonProgramTest, AnswersEveryRequestOnceAndPostsNever) {
    DaemonProcess daemon;
    uint16_t port = StartDaemon(daemon);
    ScriptedClient client(port);
    ASSERT_TRUE(client.Hello(Database()));

    // An unknown id and the keep-alive each get one empty reply under their own transaction
    // id; the posts in between (unknown and known alike) get nothing, so the next record
    // read is always the next request's reply.
    struct Step {
        uint32_t id;
        uint32_t transaction;
        std::string payload;
    };
    const Step steps[] = {
        {77, 5, "abc"}, {77, 0, "post"}, {0, 6, ""}, {0, 0, ""}, {999, 7, std::string(70000, 'x')}};
    for (const Step& s : steps)
        ASSERT_TRUE(client.Send(FrameBytes(s.id, s.transaction, s.payload)));
    for (uint32_t transaction : {5u, 6u, 7u}) {
        std::optional<wexdtest::Record> r = client.Next();
        ASSERT_TRUE(r) << transaction;
        EXPECT_EQ(r->tag, wexd::kReplyTag);
        EXPECT_EQ(r->word, transaction);
        EXPECT_EQ(r->bytes, "");
    }
    EXPECT_NE(Log().find("unknown request id 77 (3 bytes), answered empty"), std::string::npos)
        << Log();
    EXPECT_NE(Log().find("unknown post id 77 (4 bytes), ignored"), std::string::npos);
    Close(daemon, port);
}

TEST_F(DaemonProgramTest, RefusedLinksCloseAloneAndTheDaemonServesOn) {
    DaemonProcess daemon;
    uint16_t port = StartDaemon(daemon);
    ScriptedClient keeper(port);
    ASSERT_TRUE(keeper.Hello(Database()));

    std::string other = dir_ / "Other/UserData/assets.wbi";
    std::filesystem::create_directories(dir_ / "Other/UserData");
    struct Case {
        const char* what;
        std::string bytes;  // sent after a good hello unless it starts with its own
        bool greeted;
    };
    const Case cases[] = {
        {"another database", wexdtest::HelloBytes(other), false},
        {"not a hello", Word(0x12345678) + std::string(40, '\0'), false},
        {"frame over the cap", Word(20) + Word(3) + Word(wexd::kMaxFrameBytes + 1), true},
        {"truncated frame", Word(20) + Word(3) + Word(100) + "only a few", true},
        {"goodbye", Word(wexd::kGoodbyeWord), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedClient client(port);
        ASSERT_TRUE(client.Connected());
        if (c.greeted) {
            ASSERT_TRUE(client.Hello(Database()));
        }
        ASSERT_TRUE(client.Send(c.bytes));
        // A truncated frame is one whose sender stops in the middle of it.
        if (std::string(c.what) == "truncated frame") client.StopSending();
        EXPECT_TRUE(client.ClosedByDaemon());
        // The other link is untouched.
        std::optional<wexdtest::Record> r = keeper.Request(0, 42, "");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->word, 42u);
    }
    std::string log = Log();
    for (const char* line :
         {"refused: the hello names another database",
          "refused: the hello does not start with WEXC", "closed: a frame over the length limit",
          "closed: the link ended inside a frame", "closed (goodbye)"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    Close(daemon, port);
}

TEST_F(DaemonProgramTest, ALinkFromAnotherUsersProcessIsRefusedBeforeItsHello) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
    DaemonProcess daemon;
    uint16_t port = StartDaemon(daemon);
    ScriptedClient keeper(port);
    ASSERT_TRUE(keeper.Hello(Database()));
    // A child that becomes "nobody" and then speaks a perfect hello.
    testsupport::ChildResult child = testsupport::RunInChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ScriptedClient stranger(port);
        if (!stranger.Connected()) ::_exit(4);
        stranger.Send(wexdtest::HelloBytes(Database()));
        ::_exit(stranger.ClosedByDaemon() ? 0 : 5);
    });
    EXPECT_EQ(child.ExitCode(), 0) << "the stranger's link was answered\n" << child.out;
    EXPECT_NE(Log().find("refused: the peer is not this user's process"), std::string::npos)
        << Log();
    // The owner's link serves on.
    std::optional<wexdtest::Record> r = keeper.Request(0, 42, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->word, 42u);
    Close(daemon, port);
}

TEST_F(DaemonProgramTest, PublishesItselfAsOwnerAndClearsThatWhenItStops) {
    DaemonProcess daemon;
    uint16_t port = StartDaemon(daemon);
    // Stay attached, as a client would, so the block outlives the daemon.
    ASSERT_TRUE(AttachSharedState(Database()));
    Sys::SharedMemory memory;
    ASSERT_TRUE(memory.Open(SharedStateNamesFor(Database()).mapping, kSharedStateSize));
    WEXSharedState block(memory.Data());
    EXPECT_EQ(block.Owner(), static_cast<uint32_t>(daemon.Pid()));
    EXPECT_EQ(block.Port(), port);
    Close(daemon, port);
    EXPECT_EQ(block.Owner(), kNoProcess);
    EXPECT_EQ(block.Port(), 0u);
    memory.Close();
    DetachSharedState();
}

TEST_F(DaemonProgramTest, ABlockBeingShutDownIsNotJoinedAndTheDaemonLeaves) {
    std::filesystem::create_directories(Root());
    ASSERT_TRUE(AttachSharedState(Database()));
    Sys::SharedMemory memory;
    ASSERT_TRUE(memory.Open(SharedStateNamesFor(Database()).mapping, kSharedStateSize));
    WEXSharedState(memory.Data()).SetWord(WEXSharedState::kClosingOffset, 1);
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.Start({"-userdata=" + Root()}));
    ASSERT_TRUE(daemon.WaitExit());
    EXPECT_EQ(daemon.ExitCode(), 1);
    EXPECT_NE(Log().find("clients cannot find this daemon"), std::string::npos) << Log();
    EXPECT_EQ(WEXSharedState(memory.Data()).Port(), 0u);
    WEXSharedState(memory.Data()).SetWord(WEXSharedState::kClosingOffset, 0);
    memory.Close();
    DetachSharedState();
}

TEST_F(DaemonProgramTest, TwoDaemonsStartedAtOnceLeaveOneOwner) {
    DaemonProcess a;
    DaemonProcess b;
    std::filesystem::create_directories(Root());
    ASSERT_TRUE(a.Start({"-userdata=" + Root()}));
    ASSERT_TRUE(b.Start({"-userdata=" + Root()}));
    // One of them finds the database owned and leaves with exit code 0.
    ASSERT_TRUE(wexdtest::WaitFor([&] { return a.Exited() || b.Exited(); }));
    DaemonProcess& left = a.Exited() ? a : b;
    DaemonProcess& owner = a.Exited() ? b : a;
    EXPECT_EQ(left.ExitCode(), 0);
    EXPECT_FALSE(owner.Exited());
    EXPECT_NE(Log().find("another daemon owns"), std::string::npos) << Log();
    Close(owner, wexdtest::WaitForPort(Database()));
}

// A daemon that finds the database held leaves quietly only for a holder its launcher reaches:
// a daemon of this user that meets its clients in the same shared-state block (the race of two
// commands starting at once). Any other holder is named to the launcher at once: a daemon
// started on another spelling of the folder (as through another install tree's UserData link),
// or a program that is no daemon at all.
TEST_F(DaemonProgramTest, ADatabaseHeldOutOfReachIsNamedToTheLauncher) {
    DaemonProcess holder;
    StartDaemon(holder);
    const std::string link = dir_ / "Linked";
    std::filesystem::create_directory_symlink(Root(), link);
    const std::string who = "(process " + std::to_string(holder.Pid()) + " of user " +
                            std::to_string(::geteuid()) + ", " +
                            std::filesystem::canonical(wexdtest::DaemonProgram()).string() + ")";
    struct Case {
        const char* name;
        std::string userData;
        std::string told;  // empty: leaves quietly
    };
    const Case cases[] = {
        {"the same folder", Root(), ""},
        {"the folder through a link", link,
         link + " is held by another asset-database daemon " + who +
             ", which this command cannot reach"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int channel[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
        DaemonProcess second;
        ASSERT_TRUE(second.Start({"-userdata=" + c.userData, "-startchannel=3"}, {},
                                 wexdtest::DaemonProgram(), channel[1]));
        ::close(channel[1]);
        DaemonStartChannel told;
        told.Open(channel[0]);
        EXPECT_EQ(told.Wait(std::chrono::seconds(60)), c.told);
        ASSERT_TRUE(second.WaitExit());
        EXPECT_EQ(second.ExitCode(), c.told.empty() ? 0 : 1);
        if (!c.told.empty()) {
            EXPECT_NE(Log().find("cannot start: " + c.told + "\n"), std::string::npos) << Log();
        }
    }
    EXPECT_FALSE(holder.Exited());
    Close(holder, wexdtest::WaitForPort(Database()));

    // The lock taken by a program that is no daemon: this test.
    const int lock = ::open((Root() + "/assets.wbi.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_NE(lock, -1);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    DaemonProcess second;
    EXPECT_EQ(StartTold(second), Root() + " is held by process " + std::to_string(::getpid()) +
                                     " of user " + std::to_string(::geteuid()) + " (" +
                                     std::filesystem::canonical("/proc/self/exe").string() +
                                     "), which this command cannot reach");
    ::close(lock);
}

// A daemon asked to stop withdraws its port at once and greets no new link, while it still owns
// the database; it lets go of the database before it gives up the ownership, so that a client
// that finds no owner finds the database free. Each step is held by the test's pause.
TEST_F(DaemonProgramTest, AStoppingDaemonWithdrawsItsPortFirstAndItsOwnershipLast) {
    DaemonProcess daemon;
    const uint16_t port = StartDaemon(daemon, {"-stoppause=300"});
    ASSERT_NE(port, 0);
    ASSERT_TRUE(AttachSharedState(Database()));
    Sys::SharedMemory memory;
    ASSERT_TRUE(memory.Open(SharedStateNamesFor(Database()).mapping, kSharedStateSize));
    WEXSharedState block(memory.Data());
    const uint32_t pid = static_cast<uint32_t>(daemon.Pid());
    const int lock = ::open((Root() + "/assets.wbi.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_NE(lock, -1);
    ASSERT_NE(::flock(lock, LOCK_EX | LOCK_NB), 0);

    daemon.Signal(SIGTERM);
    ASSERT_TRUE(wexdtest::WaitFor([&] { return block.Port() == 0; }));
    EXPECT_EQ(block.Owner(), pid);
    EXPECT_EQ(GetStoppingDaemon(), pid);
    {
        // Its listener is still open: a hello is refused.
        ScriptedClient client(port);
        EXPECT_FALSE(client.Connected() && client.Hello(Database()));
    }
    EXPECT_NE(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // The database is free while the owner is still named.
    ASSERT_TRUE(wexdtest::WaitFor([&] { return ::flock(lock, LOCK_EX | LOCK_NB) == 0; }));
    EXPECT_EQ(block.Owner(), pid);
    ::close(lock);
    ASSERT_TRUE(daemon.WaitExit());
    EXPECT_EQ(daemon.ExitCode(), 0);
    EXPECT_EQ(block.Owner(), kNoProcess);
    EXPECT_EQ(GetStoppingDaemon(), kNoProcess);
    EXPECT_NE(Log().find("refused: the daemon is stopping"), std::string::npos) << Log();
    memory.Close();
    DetachSharedState();
}

TEST_F(DaemonProgramTest, IndexSurvivesARestartAndSigtermStopsCleanly) {
    storetest::MakeAssetFolder(Root() + "/local/kuid 5 6", KUID(5, 6), "Station");
    {
        DaemonProcess daemon;
        uint16_t port = StartDaemon(daemon);
        ASSERT_NE(port, 0);
        ScriptedClient client(port);
        ASSERT_TRUE(client.Hello(Database()));
        ASSERT_TRUE(client.Request(0, 1, ""));  // answered once the store is ready
        daemon.Signal(SIGTERM);
        ASSERT_TRUE(daemon.WaitExit());
        EXPECT_EQ(daemon.ExitCode(), 0);
        EXPECT_TRUE(client.ClosedByDaemon());
    }
    EXPECT_NE(Log().find("adopted local/kuid 5 6"), std::string::npos) << Log();
    EXPECT_NE(Log().find("stopping (SIGTERM)"), std::string::npos);
    wexd::IndexContents index;
    std::string why;
    ASSERT_EQ(wexd::ReadIndexFile(Database(), index, why), wexd::IndexLoad::kLoaded) << why;
    ASSERT_EQ(index.records.count(KUID(5, 6)), 1u);
    EXPECT_EQ(index.records.at(KUID(5, 6)).config.name, "Station");

    // The second run finds everything in the index: nothing to adopt.
    std::filesystem::remove(Root() + "/wexdaemon.log");
    DaemonProcess again;
    uint16_t port = StartDaemon(again);
    ScriptedClient client(port);
    ASSERT_TRUE(client.Hello(Database()));
    ASSERT_TRUE(client.Request(0, 1, ""));
    // Questions are answered while the store reconciles; it says so when it is done.
    EXPECT_TRUE(wexdtest::WaitFor([&] {
        return Log().find("store ready: 1 assets (0 adopted, 0 dropped") != std::string::npos;
    })) << Log();
    Close(again, port);
}

TEST_F(DaemonProgramTest, StartedFromBinFindsUserDataBesideIt) {
    // An install tree of its own: the program copied into bin/, started there with no options.
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::copy_file(wexdtest::DaemonProgram(), dir_ / "bin/wexdaemon");
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.Start({}, dir_ / "bin", dir_ / "bin/wexdaemon"));
    uint16_t port = wexdtest::WaitForPort(Database());
    ASSERT_NE(port, 0);
    EXPECT_TRUE(std::filesystem::is_directory(Root() + "/local"));
    Close(daemon, port);
}

// A folder the daemon keeps in the data root that is no real folder at its start: the daemon ends
// at once, before it listens, with the folder's path and the reason in its log and in the reason
// it leaves for its clients. Nothing is made, written, adopted, moved or removed where a link
// leads: there an asset folder, a stale temporary file and a hand-over file of the daemon's forms
// all stay as they were.
TEST_F(DaemonProgramTest, AFolderThatIsNoRealFolderEndsTheStartWithItsReason) {
    namespace fs = std::filesystem;
    const std::string outside = dir_ / "outside";
    fs::create_directories(outside);
    storetest::MakeAssetFolder(outside + "/kuid 5 6", KUID(5, 6), "Outside");
    std::ofstream(outside + "/temp-abcdefgh01.tmp") << "old";
    std::ofstream(outside + "/archive-1.crak") << "the user's";
    const timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (outside + "/temp-abcdefgh01.tmp").c_str(), hourAgo, 0), 0);
    const auto before = testsupport::TreeSnapshot(outside);

    // The reason names the folder; a link's says what the folder holds (see data_paths.cpp).
    for (const char* folder :
         {"local", "local/.wexstage", "editing", "backups", "settings", "cache", "cache/vendrix"}) {
        for (const testsupport::FolderStandIn& kind : testsupport::FolderStandIns()) {
            SCOPED_TRACE(std::string(folder) + " " + kind.name);
            fs::remove_all(Root());
            const std::string path = Root() + "/" + folder;
            fs::create_directories(fs::path(path).parent_path());
            ASSERT_TRUE(kind.make(path, outside));
            DaemonProcess daemon;
            const std::string why = StartTold(daemon);
            ASSERT_TRUE(daemon.WaitExit());
            EXPECT_EQ(daemon.ExitCode(), 1);
            if (kind.link) {
                EXPECT_TRUE(why.starts_with(path + " is a symbolic link, and ")) << why;
                EXPECT_TRUE(why.ends_with(" only in real folders")) << why;
            } else {
                EXPECT_EQ(why, "cannot use " + path + ", " + kind.name +
                                   ", as a folder: Not a directory");
            }
            EXPECT_NE(Log().find("cannot start: " + why + "\n"), std::string::npos) << Log();
            EXPECT_EQ(Log().find("listening"), std::string::npos) << Log();
            EXPECT_EQ(testsupport::TreeSnapshot(outside), before);
        }
    }
    // Once the folder is a real folder again, the daemon starts, and lets go of its channel
    // without a word once it serves.
    fs::remove_all(Root());
    DaemonProcess daemon;
    EXPECT_EQ(StartTold(daemon), "");
    const uint16_t port = wexdtest::WaitForPort(Database());
    ASSERT_NE(port, 0) << Log();
    EXPECT_FALSE(fs::exists(Root() + "/wexdaemon.failed"));
    Close(daemon, port);
}

// The lock that makes a daemon the one of its database is a file of its own: a link in its place
// (which would have it made outside) or a fifo ends the start with the path and the reason, and
// nothing is made outside.
TEST_F(DaemonProgramTest, ALockThatIsNoFileOfItsOwnEndsTheStartWithItsReason) {
    namespace fs = std::filesystem;
    const std::string nowhere = dir_ / "outside/lock";
    fs::create_directories(dir_ / "outside");
    const std::pair<const char*, const char*> kinds[] = {
        {"a fifo", "it is not a regular file"},
        {"a link", "it is a link (never written through)"},
    };
    for (const auto& [kind, why] : kinds) {
        SCOPED_TRACE(kind);
        fs::remove_all(Root());
        fs::create_directories(Root());
        const std::string lock = Root() + "/assets.wbi.lock";
        if (std::string(kind) == "a fifo")
            ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
        else
            fs::create_symlink(nowhere, lock);
        DaemonProcess daemon;
        ASSERT_TRUE(daemon.Start({"-userdata=" + Root()}));
        ASSERT_TRUE(daemon.WaitExit());
        EXPECT_EQ(daemon.ExitCode(), 1);
        EXPECT_NE(Log().find("cannot write " + lock + ": " + why + "\n"), std::string::npos)
            << Log();
        EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    }
}

// A copy of the data root made with hard links (`cp -al`, the usual quick snapshot) shares every
// inode of the daemon's files: the daemon starts on the data root all the same, takes its lock as
// it is, and gives its log and its index inodes of their own (with their bytes) before it
// writes, so that nothing it writes reaches the copy; no twin is left.
TEST_F(DaemonProgramTest, ACopyMadeWithHardLinksStopsNothingAndIsNeverWrittenThrough) {
    namespace fs = std::filesystem;
    storetest::MakeAssetFolder(Root() + "/local/kuid 5 6", KUID(5, 6), "Station");
    {
        DaemonProcess daemon;
        Close(daemon, StartDaemon(daemon));
    }
    const std::string copy = dir_ / "snapshot";
    fs::create_directory(copy);
    for (const auto& entry : fs::recursive_directory_iterator(Root())) {
        const std::string to = copy + "/" + fs::relative(entry.path(), Root()).string();
        if (entry.is_directory())
            fs::create_directory(to);
        else
            fs::create_hard_link(entry.path(), to);
    }
    for (const char* file : {"/assets.wbi", "/assets.wbi.lock", "/wexdaemon.log"})
        ASSERT_EQ(fs::hard_link_count(Root() + file), 2u) << file;
    const auto before = testsupport::TreeSnapshot(copy);
    const std::string logBefore = Log();

    storetest::MakeAssetFolder(Root() + "/local/kuid 5 7", KUID(5, 7), "Shed");
    DaemonProcess daemon;
    EXPECT_EQ(StartTold(daemon), "");
    const uint16_t port = wexdtest::WaitForPort(Database());
    ASSERT_NE(port, 0) << Log();
    EXPECT_TRUE(wexdtest::WaitFor([&] {
        return Log().find("store ready: 2 assets (1 adopted") != std::string::npos;
    })) << Log();
    Close(daemon, port);
    EXPECT_EQ(testsupport::TreeSnapshot(copy), before);
    EXPECT_TRUE(Log().starts_with(logBefore));
    EXPECT_NE(Log().find("adopted local/kuid 5 7", logBefore.size()), std::string::npos) << Log();
    for (const char* file : {"/assets.wbi", "/wexdaemon.log"})
        EXPECT_EQ(fs::hard_link_count(Root() + file), 1u) << file;
    for (const auto& entry : fs::directory_iterator(Root()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path();
}

// A file mounted from elsewhere at a file the daemon keeps for itself: its lock, its index and
// the record of its walk of the data root end the start, as a mount point in the place of one
// of its folders does, with the path and the reason; its log is not written, and it serves
// without it; a settings file is not made private. Either way the mounted file keeps its bytes
// and its mode (no open, write or change of mode goes through the mount).
TEST_F(DaemonProgramTest, AnOwnFileMountedFromElsewhereIsRefusedAndLeftAsItIs) {
    namespace fs = std::filesystem;
    using testsupport::TestMount;
    const std::string mountPoint =
        " is a mount point, and the daemon's own files are kept only "
        "on the file system of the data root";
    const std::string notWritten =
        ": it is a mount point (nothing on another file system is "
        "written)";
    const std::pair<const char*, std::string> files[] = {
        {"assets.wbi.lock", "cannot write " + Root() + "/assets.wbi.lock" + notWritten},
        {"settings/private-tree", Root() + "/settings/private-tree" + mountPoint},
        {"assets.wbi", "cannot write " + Root() + "/assets.wbi" + notWritten},
        {"wexdaemon.log", ""},
        {"settings/mine.txt", ""},
    };
    const std::string outside = dir_ / "outside";
    for (const auto& [name, why] : files) {
        SCOPED_TRACE(name);
        fs::remove_all(Root());
        fs::remove_all(outside);
        fs::create_directories(outside);
        std::ofstream(outside + "/file") << "the user's\n";
        fs::permissions(outside + "/file", fs::perms(0644));
        const std::string path = Root() + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path).close();
        TestMount mount(TestMount::Kind::kBind, outside + "/file", path);
        SKIP_UNLESS_MOUNTED(mount);
        const auto before = testsupport::TreeState(outside);

        DaemonProcess daemon;
        EXPECT_EQ(StartTold(daemon), why);
        if (why.empty()) {
            const uint16_t port = wexdtest::WaitForPort(Database());
            ASSERT_NE(port, 0);
            Close(daemon, port);
            if (std::string(name).starts_with("settings/")) {
                EXPECT_NE(Log().find("left the mode of " + path + " as it is: " + path +
                                     " is a mount point: nothing on another file system is "
                                     "entered or changed\n"),
                          std::string::npos)
                    << Log();
            }
        } else {
            ASSERT_TRUE(daemon.WaitExit());
            EXPECT_EQ(daemon.ExitCode(), 1);
        }
        EXPECT_EQ(testsupport::TreeState(outside), before);
    }
}

// A folder the daemon keeps in the data root that is a mount point at its start (a folder
// bind-mounted there, a tmpfs): the daemon ends at once with the folder's path and the reason,
// and what is mounted there stays as it was: nothing emptied, adopted, swept or made private.
TEST_F(DaemonProgramTest, AFolderThatIsAMountPointEndsTheStartWithItsReason) {
    namespace fs = std::filesystem;
    using testsupport::TestMount;
    struct Folder {
        const char* path;
        const char* holds;
    };
    const Folder folders[] = {
        {"local", "the installed assets are kept"},
        {"local/.wexstage", "changes to installed assets are staged"},
        {"editing", "the editing copies are kept"},
        {"backups", "the backups are kept"},
        {"settings", "the settings are kept"},
        {"cache", "the files handed to the command host are kept"},
        {"cache/vendrix", "the content service's files are kept"},
    };
    // What each start's clean-ups would take for theirs: an asset folder, a staged folder and a
    // mark of an install's, a stale temporary file, a hand-over file, a settings file; all open to
    // others, as a private tree's would not be.
    const auto fill = [](const std::string& top) {
        storetest::MakeAssetFolder(top + "/kuid 5 6", KUID(5, 6), "Mounted");
        fs::create_directories(top + "/1-1700000000-1/mesh");
        std::ofstream(top + "/1-1700000000-1/mesh/body.im") << "staged";
        std::ofstream(top + "/.wexinstall-1-2-kuid 5 6").close();
        std::ofstream(top + "/temp-abcdefgh01.tmp") << "old";
        std::ofstream(top + "/archive-1.crak") << "the user's";
        std::ofstream(top + "/password") << "secret";
        const timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0},
                                     {std::time(nullptr) - 3600, 0}};
        ::utimensat(AT_FDCWD, (top + "/temp-abcdefgh01.tmp").c_str(), hourAgo, 0);
        for (const auto& entry : fs::recursive_directory_iterator(top))
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
        fs::permissions(top, fs::perms(0755));
    };
    const std::string outside = dir_ / "outside";
    for (const Folder& folder : folders) {
        for (const TestMount::Kind kind : {TestMount::Kind::kBind, TestMount::Kind::kTmpfs}) {
            SCOPED_TRACE(std::string(folder.path) +
                         (kind == TestMount::Kind::kBind ? " bind-mounted" : " a tmpfs"));
            fs::remove_all(Root());
            fs::remove_all(outside);
            const std::string path = Root() + "/" + folder.path;
            fs::create_directories(path);
            if (kind == TestMount::Kind::kBind) {
                fs::create_directories(outside);
                fill(outside);
            }
            TestMount mount(kind, outside, path);
            SKIP_UNLESS_MOUNTED(mount);
            if (kind == TestMount::Kind::kTmpfs) fill(path);
            const auto before = testsupport::TreeState(path);

            DaemonProcess daemon;
            const std::string told = StartTold(daemon);
            ASSERT_TRUE(daemon.WaitExit());
            EXPECT_EQ(daemon.ExitCode(), 1);
            const std::string why = path + " is a mount point, and " + folder.holds +
                                    " only on the file system of the data root";
            EXPECT_EQ(told, why);
            EXPECT_NE(Log().find("cannot start: " + why + "\n"), std::string::npos) << Log();
            EXPECT_EQ(Log().find("listening"), std::string::npos) << Log();
            EXPECT_EQ(testsupport::TreeState(path), before);
        }
    }
}

// A data root that cannot be made, a link that leads nowhere or one that leads to itself: the
// start ends with that reason, told to the client that launched the daemon, not with a failure
// of some file inside a folder that was never there. Nothing is made where the link leads.
TEST_F(DaemonProgramTest, ADataRootThatCannotBeMadeEndsTheStartWithItsReason) {
    namespace fs = std::filesystem;
    const std::string gone = dir_ / "gone";
    const std::pair<std::string, std::string> links[] = {
        {gone, "it is a symbolic link to " + gone + ", which does not exist"},
        {Root(), "it is a symbolic link to " + Root() + ": Too many levels of symbolic links"},
    };
    for (const auto& [target, reason] : links) {
        SCOPED_TRACE(target);
        fs::remove(Root());
        fs::create_symlink(target, Root());
        DaemonProcess daemon;
        const std::string told = StartTold(daemon);
        ASSERT_TRUE(daemon.WaitExit());
        EXPECT_EQ(daemon.ExitCode(), 1);
        EXPECT_EQ(told, "cannot make the folder " + Root() + ": " + reason);
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
    }
}

// A folder the daemon's user may not read (another user than the superuser, who may read
// anything): the start ends with the system's reason, not as if there were no folder.
TEST_F(DaemonProgramTest, AnUnreadableFolderEndsTheStartWithPermissionDenied) {
    namespace fs = std::filesystem;
    if (!testsupport::CanRunAsAnotherUser()) GTEST_SKIP() << "needs to run as the superuser";
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::create_directories(Root());
    ASSERT_TRUE(testsupport::GiveToAnotherUser(Root()));
    // A first run as that user makes the folders, its own; then local is closed to it.
    testsupport::ChildResult first = testsupport::RunAsAnotherUser([&] {
        DaemonProcess daemon;
        if (!daemon.Start({"-userdata=" + Root()})) ::_exit(3);
        if (wexdtest::WaitForPort(Database()) == 0) ::_exit(4);
        daemon.Signal(SIGTERM);
        if (!daemon.WaitExit()) ::_exit(5);
        std::printf("%d", daemon.ExitCode());
    });
    ASSERT_EQ(first.ExitCode(), 0) << first.err;
    ASSERT_EQ(first.out, "0") << Log();
    ASSERT_EQ(::chmod((Root() + "/local").c_str(), 0), 0);
    // The reason goes to the client that launched the daemon, that user's.
    testsupport::ChildResult second = testsupport::RunAsAnotherUser([&] {
        DaemonProcess daemon;
        const std::string told = StartTold(daemon);
        if (!daemon.WaitExit()) ::_exit(5);
        std::printf("%d %s", daemon.ExitCode(), told.c_str());
    });
    ASSERT_EQ(second.ExitCode(), 0) << second.err;
    const std::string why = "cannot use the folder " + Root() + "/local: Permission denied";
    EXPECT_EQ(second.out, "1 " + why);
    EXPECT_NE(Log().find("cannot start: " + why + "\n"), std::string::npos) << Log();
}

TEST_F(DaemonProgramTest, IdleTimeOutAndBadArguments) {
    DaemonProcess idle;
    StartDaemon(idle, {"-idletimeout=1"});
    ASSERT_TRUE(idle.WaitExit());
    EXPECT_EQ(idle.ExitCode(), 0);
    EXPECT_NE(Log().find("stopping (idle time-out)"), std::string::npos);

    for (const char* bad :
         {"-idletimeout=soon", "-idletimeout=", "-frobnicate", "-userdata=", "-startchannel=2",
          "-startchannel=three", "-startchannel=", "-stoppause=soon", "-stoppause=60001"}) {
        DaemonProcess daemon;
        ASSERT_TRUE(daemon.Start({bad}));
        ASSERT_TRUE(daemon.WaitExit());
        EXPECT_EQ(daemon.ExitCode(), 1) << bad;
    }
}

}  // namespace
