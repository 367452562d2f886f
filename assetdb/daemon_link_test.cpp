// The daemon link against a scripted daemon on loopback: the hello's bytes, refused hellos,
// retries and daemon launches without a daemon, framing of posts and requests, and the close.
#include "assetdb/daemon_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "assetdb/daemon_link_test_support.h"
#include "assetdb/shared_state.h"
#include "assetdb/spec_registry.h"
#include "foundation/stop_request.h"
#include "foundation/tbuffer.h"
#include "platform/system/named_mutex.h"
#include "platform/system/named_object.h"
#include "platform/system/shared_memory.h"
#include "tests/support/held_child.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/scripted_daemon.h"

namespace {

using linktest::Sleeps;
using linktest::Words;
using testsupport::ScriptedDaemon;

class DaemonLink : public linktest::LinkTest {
protected:
    std::string Hello(uint32_t clientFlag) {
        return Words({0x57455843, 360, 49922, clientFlag, static_cast<uint32_t>(database.size())}) +
               database;
    }
    // Posts the echo message and reads its answer: once it is back, the daemon has read every
    // frame sent before it.
    bool Echo() {
        TBuffer empty;
        uint32_t answer = 0;
        return WEXClientPost(ScriptedDaemon::kEchoMessage, empty) &&
               WEXClientReceiveExact(&answer, 4, true) && answer == ScriptedDaemon::kEchoAnswer;
    }
    std::string EchoFrame() { return Words({ScriptedDaemon::kEchoMessage, 0, 0}); }
};

TEST_F(DaemonLink, HelloCarriesTheClientFlagAndThePathAndCloseSaysGoodbye) {
    for (uint8_t flag : {1, 0}) {
        ScriptedDaemon daemon(database);
        ASSERT_TRUE(WEXOpenDatabase(StartupOptions(flag))) << int(flag);
        EXPECT_TRUE(WEXClientIsOpen());
        EXPECT_TRUE(WEXClientIsLinkUp());
        EXPECT_TRUE(WEXDatabaseOpenEvent().IsSet());
        EXPECT_NE(SpecRegistry::Instance(), nullptr);
        EXPECT_TRUE(Sleeps().empty());
        uint32_t first = 0, second = 0;
        WEXClientHelloWords(first, second);
        EXPECT_EQ(first, 11u);
        EXPECT_EQ(second, 22u);
        EXPECT_EQ(WEXClientGetOptions().clientFlag, flag);

        EXPECT_TRUE(WEXOpenDatabase(StartupOptions(flag)));  // already open: no second hello
        WEXCloseDatabase();
        EXPECT_FALSE(WEXClientIsOpen());
        EXPECT_FALSE(WEXClientIsLinkUp());
        EXPECT_EQ(SpecRegistry::Instance(), nullptr);
        EXPECT_EQ(WEXClientGetOptions().clientFlag, 1);
        EXPECT_EQ(WEXClientGetOptions().mayStartDaemon, 1);
        ASSERT_TRUE(linktest::Eventually([&] { return daemon.Received()[0].size() >= 4; }));
        std::string expected = Hello(flag) + Words({1});
        EXPECT_TRUE(linktest::Eventually([&] { return daemon.Received()[0] == expected; }));
        EXPECT_EQ(daemon.Connections(), 1u);
    }
}

TEST_F(DaemonLink, WrongAnswerTagFailsEveryHello) {
    ScriptedDaemon::Script script;
    script.answerTag = 0x57455858;  // 'WEXX'
    ScriptedDaemon daemon(database, script);
    EXPECT_FALSE(WEXOpenDatabase(StartupOptions()));
    EXPECT_EQ(daemon.Connections(), static_cast<size_t>(kLinkAttempts));
    EXPECT_EQ(Sleeps(), std::vector<uint32_t>(kLinkAttempts - 1, 1000));
    EXPECT_TRUE(Logged("WEXOpenDatabase> unable to connect to WEXDaemon"));
    EXPECT_FALSE(WEXClientIsOpen());
    EXPECT_FALSE(WEXClientIsLinkUp());
    EXPECT_EQ(SpecRegistry::Instance(), nullptr);
    // The open launched the daemon itself before its second hello.
    EXPECT_TRUE(WEXClientDaemonStarted());
}

TEST_F(DaemonLink, WithoutADaemonEveryHelloLaunchesItInItsFolder) {
    // A stand-in daemon that notes each launch and the folder it was started in.
    const std::string bin = install + "/bin";
    {
        std::filesystem::create_directories(bin);
        std::ofstream script(bin + "/wexdaemon");
        script << "#!/bin/sh\necho \"$(pwd -P)\" >> launches\n";
    }
    ASSERT_EQ(::chmod((bin + "/wexdaemon").c_str(), 0755), 0);

    EXPECT_FALSE(WEXOpenDatabase(StartupOptions()));
    EXPECT_EQ(Sleeps(), std::vector<uint32_t>(kLinkAttempts - 1, 1000));
    EXPECT_TRUE(Logged("WEXOpenDatabase> unable to connect to WEXDaemon"));

    const std::string launches = bin + "/launches";
    auto lines = [&] {
        std::ifstream in(launches);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    };
    ASSERT_TRUE(linktest::Eventually([&] { return lines().size() >= kLinkAttempts; }));
    EXPECT_EQ(lines(),
              std::vector<std::string>(kLinkAttempts, std::filesystem::canonical(bin).string()));
}

// What happens while the open waits between its hellos.
std::function<void()> gWhileWaiting;

void RecordSleepAndAct(uint32_t ms) {
    linktest::RecordSleep(ms);
    if (gWhileWaiting) std::exchange(gWhileWaiting, nullptr)();
}

// The daemon this open launched said why it could not start: the open ends at the next hello
// that finds no daemon, with no launch after it, and says why. A reason in the data root that
// another launch left, even one stamped later than now (a clock set back since), is not its
// daemon's: the open tries on as it would without it. A daemon program that cannot be run at all
// ends the open at its first launch, with the system's reason, and no wait.
TEST_F(DaemonLink, AReasonFromTheDaemonItLaunchedEndsTheOpenAtOnce) {
    const std::string bin = install + "/bin";
    const std::string program = bin + "/wexdaemon";
    const std::string note = install + "/UserData/wexdaemon.failed";
    const std::string why =
        "cannot use the folder " + install + "/UserData/local: Permission denied";
    std::filesystem::create_directories(bin);
    // A stand-in daemon: says the text on its channel (none: says nothing), then lets the test
    // know that it has ended.
    auto daemon = [&](const std::string& says, mode_t mode = 0755) {
        std::ofstream script(program);
        script << "#!/bin/sh\n";
        if (!says.empty()) script << "printf '%s\\n' '" << says << "' >&3\n";
        script << "exec 3>&-\ntouch ended\n";
        script.close();
        ASSERT_EQ(::chmod(program.c_str(), mode), 0);
    };
    // The wait after the first hello lasts until the stand-in has ended, as a real one would
    // with its reason told.
    auto untilEnded = [&] {
        ASSERT_TRUE(linktest::Eventually([&] { return std::filesystem::exists(bin + "/ended"); }));
    };
    const std::string laterStamp = std::to_string(
        (std::chrono::system_clock::now() + std::chrono::hours(24 * 365)).time_since_epoch() /
        std::chrono::nanoseconds(1));
    struct Case {
        const char* name;
        std::function<void()> before;
        std::string failure;  // empty: not believed, the open tries on
        size_t sleeps;
    };
    const Case cases[] = {
        {"said on its channel", [&] { daemon(why); }, why, 1},
        {"said with a line end inside", [&] { daemon("one\ntwo"); }, "one\\ntwo", 1},
        {"left in the data root by another launch, stamped later",
         [&] {
             daemon("");
             std::ofstream(note) << laterStamp << "\n" << why << "\n";
         },
         "", kLinkAttempts - 1},
        {"no daemon program", [&] { std::filesystem::remove(program); },
         "cannot launch " + program + ": No such file or directory", 0},
        {"a daemon program that may not be run", [&] { daemon(why, 0644); },
         "cannot launch " + program + ": Permission denied", 0},
    };
    WEXLinkTiming timing;
    timing.sleep = RecordSleepAndAct;
    SetWEXLinkTiming(timing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bin + "/ended");
        std::filesystem::remove(note);
        Sleeps().clear();
        {
            std::lock_guard<std::mutex> hold(logLock);
            log.clear();
        }
        c.before();
        gWhileWaiting = untilEnded;
        const uint32_t launchesBefore = WEXClientDaemonLaunches();
        EXPECT_FALSE(WEXOpenDatabase(StartupOptions()));
        const uint32_t launches = WEXClientDaemonLaunches() - launchesBefore;
        gWhileWaiting = nullptr;
        EXPECT_EQ(WEXClientStartFailure(), c.failure);
        EXPECT_EQ(Sleeps(), std::vector<uint32_t>(c.sleeps, 1000));
        std::lock_guard<std::mutex> hold(logLock);
        const bool gaveUp =
            std::find(log.begin(), log.end(), "WEXOpenDatabase> unable to connect to WEXDaemon") !=
            log.end();
        if (c.failure.empty()) {
            EXPECT_EQ(launches, static_cast<uint32_t>(kLinkAttempts));
            EXPECT_TRUE(gaveUp);
        } else {
            EXPECT_EQ(launches, 1u);
            EXPECT_FALSE(gaveUp);
            const std::string said = c.sleeps == 0 ? "StartDaemon> " + c.failure
                                                   : "WEXClientHandshake> the daemon could not "
                                                     "start: " +
                                                         c.failure;
            EXPECT_EQ(std::count(log.begin(), log.end(), said), 1) << said;
        }
    }
}

// The owner word of the database's block, written as a daemon writes it, with no port: the
// mark of a daemon that is stopping.
class StoppingOwner {
public:
    StoppingOwner(const std::string& databasePath, pid_t owner)
        : names_(SharedStateNamesFor(databasePath)) {
        const auto opened = mutex_.Create(names_.mutex, false);
        if (opened == Sys::NamedMutex::OpenResult::kFailed ||
            !memory_.Open(names_.mapping, kSharedStateSize)) {
            ADD_FAILURE() << "cannot open the block";
            return;
        }
        std::lock_guard<Sys::NamedMutex> hold(mutex_);
        WEXSharedState block(memory_.Data());
        if (opened == Sys::NamedMutex::OpenResult::kCreated)
            block.Initialise(static_cast<uint32_t>(::getpid()));
        block.SetWord(WEXSharedState::kOwnerOffset, static_cast<uint32_t>(owner));
        block.SetWord(WEXSharedState::kPortOffset, 0);
    }
    ~StoppingOwner() {
        std::lock_guard<Sys::NamedMutex> hold(mutex_);
        if (mutex_.IsOnlyUser()) Sys::SharedMemory::Remove(names_.mapping);
    }

private:
    SharedStateNames names_;
    Sys::NamedMutex mutex_;
    Sys::SharedMemory memory_;
};

// Called at each of the link's waits.
std::function<void(uint32_t)> gAtEachSleep;

void RecordSleepAndLook(uint32_t ms) {
    linktest::RecordSleep(ms);
    if (gAtEachSleep) gAtEachSleep(ms);
}

// A daemon that owns the database and publishes no port is stopping, and holds the database
// still: the open launches no daemon while it is there (one would find the database held, and
// leave), then launches the next and counts its hellos from that launch. One still there when
// the wait is over is the reason the open gives, and nothing is launched.
TEST_F(DaemonLink, AnOpenWaitsForAStoppingDaemonAndThenStartsTheNext) {
    const std::string bin = install + "/bin";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin + "/wexdaemon");
        script << "#!/bin/sh\nexit 0\n";
    }
    ASSERT_EQ(::chmod((bin + "/wexdaemon").c_str(), 0755), 0);
    WEXLinkTiming timing;
    timing.sleep = RecordSleepAndLook;
    timing.stopWaitMs = 200;
    SetWEXLinkTiming(timing);
    struct Case {
        const char* name;
        size_t endsAfterLooks;  // 0: never
    };
    for (const Case c : {Case{"ends", 3}, Case{"stays", 0}}) {
        SCOPED_TRACE(c.name);
        testsupport::HeldChild stopping(
            [](testsupport::HeldChild::Channel& channel) { channel.AwaitRelease(); });
        const pid_t pid = stopping.pid();
        StoppingOwner owner(database, pid);
        Sleeps().clear();
        size_t looks = 0;
        uint32_t launchedWhileThere = 0;
        const uint32_t launchesBefore = WEXClientDaemonLaunches();
        gAtEachSleep = [&](uint32_t ms) {
            if (ms != 50) return;
            launchedWhileThere = WEXClientDaemonLaunches() - launchesBefore;
            if (++looks == c.endsAfterLooks) {
                stopping.Release();
                stopping.Wait();
            }
        };
        EXPECT_FALSE(WEXOpenDatabase(StartupOptions()));
        gAtEachSleep = nullptr;
        const uint32_t launches = WEXClientDaemonLaunches() - launchesBefore;
        EXPECT_EQ(launchedWhileThere, 0u);
        EXPECT_TRUE(Logged("WEXClientHandshake> the daemon (process " + std::to_string(pid) +
                           ") is stopping; waiting for it to end"));
        if (c.endsAfterLooks != 0) {
            std::vector<uint32_t> waits(c.endsAfterLooks, 50);
            waits.insert(waits.end(), kLinkAttempts - 1, 1000);
            EXPECT_EQ(Sleeps(), waits);
            EXPECT_EQ(launches, static_cast<uint32_t>(kLinkAttempts));
            EXPECT_EQ(WEXClientStartFailure(), "");
            EXPECT_EQ(WEXClientOpenMiss(),
                      "no daemon published its port (wexdaemon.log in UserData may say why)");
        } else {
            EXPECT_EQ(Sleeps(), std::vector<uint32_t>(4, 50));
            EXPECT_EQ(launches, 0u);
            EXPECT_EQ(WEXClientStartFailure(), "the daemon before it (process " +
                                                   std::to_string(pid) +
                                                   ") was still stopping after 200 ms");
        }
    }
}

TEST_F(DaemonLink, PostSendsThePayloadFromItsPosition) {
    ScriptedDaemon daemon(database);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    TBuffer payload("0123456789", 10);
    payload.SetPosition(4);
    EXPECT_TRUE(WEXClientPost(77, payload));
    EXPECT_TRUE(payload.AtEnd());
    TBuffer empty;
    EXPECT_TRUE(WEXClientPost(78, empty));
    TBuffer consumed("ab", 2);
    consumed.SetPosition(2);
    EXPECT_TRUE(WEXClientPost(79, consumed));
    ASSERT_TRUE(Echo());
    EXPECT_EQ(daemon.Received()[0], Hello(1) + Words({77, 0, 6}) + "456789" + Words({78, 0, 0}) +
                                        Words({79, 0, 0}) + EchoFrame());
}

TEST_F(DaemonLink, SendWithoutALinkRetriesOnlyWhenItMayStartTheDaemon) {
    struct Case {
        bool mayStart;
        size_t sleeps;
    };
    for (const Case c : {Case{false, 0}, Case{true, kLinkAttempts - 1}}) {
        ScriptedDaemon daemon(database);
        ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
        daemon.Stop();  // its port stays in the block, but nobody answers there
        WEXClientDisconnect(true);
        WEXClientOptions::SetStartDaemon(c.mayStart);
        Sleeps().clear();
        TBuffer payload("x", 1);
        EXPECT_FALSE(WEXClientPost(77, payload)) << c.mayStart;
        EXPECT_EQ(Sleeps().size(), c.sleeps) << c.mayStart;
        WEXCloseDatabase();
    }
}

TEST_F(DaemonLink, SendAfterTheLinkWentDownReconnects) {
    ScriptedDaemon daemon(database);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    WEXClientDisconnect(true);
    EXPECT_FALSE(WEXClientIsLinkUp());
    ASSERT_TRUE(Echo());
    EXPECT_TRUE(WEXClientIsLinkUp());
    ASSERT_EQ(daemon.Connections(), 2u);
    EXPECT_EQ(daemon.Received()[1], Hello(1) + EchoFrame());
    EXPECT_TRUE(Sleeps().empty());
}

// A command host serves the daemon that started it: once that link drops, a daemon listening
// afterwards (the next one, started by any command) is never said hello to, every send fails at
// once, and the work in hand is asked to stop. Closing the database undoes the bond.
TEST_F(DaemonLink, ABoundLinkThatDropsIsNeverMadeAgain) {
    ScriptedDaemon daemon(database);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    StopRequest::Clear();
    WEXClientBindToLink();
    EXPECT_FALSE(WEXClientBoundLinkGone());
    EXPECT_FALSE(StopRequest::Raised());
    ASSERT_TRUE(Echo());

    WEXClientDisconnect(true);  // as a daemon killed would leave it
    EXPECT_TRUE(WEXClientBoundLinkGone());
    EXPECT_TRUE(StopRequest::Raised());
    EXPECT_STREQ(StopRequest::Reason(), kStopBoundLinkGone);
    WEXClientOptions::SetStartDaemon(true);
    TBuffer payload("x", 1);
    EXPECT_FALSE(WEXClientPost(77, payload));
    EXPECT_FALSE(WEXClientHandshake());
    EXPECT_TRUE(Sleeps().empty()) << "no retries for a daemon that is gone";
    EXPECT_EQ(daemon.Connections(), 1u) << "a daemon listening now was said hello to";

    WEXCloseDatabase();
    StopRequest::Clear();
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    EXPECT_FALSE(WEXClientBoundLinkGone());
    EXPECT_EQ(daemon.Connections(), 2u);
}

TEST_F(DaemonLink, NothingIsSentBeforeTheOpenOrWithoutARoot) {
    ScriptedDaemon daemon(database);
    TBuffer payload("x", 1);
    EXPECT_FALSE(WEXClientPost(77, payload));
    EXPECT_EQ(daemon.Connections(), 0u);

    SetFolderRoots("", "");  // no database path: every hello fails
    EXPECT_FALSE(WEXClientHandshake());
    EXPECT_EQ(daemon.Connections(), 0u);
}

TEST_F(DaemonLink, RequestsNeedTheTransactionsLayer) {
    ScriptedDaemon daemon(database);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    TBuffer payload("abc", 3);
    TBuffer reply;
    EXPECT_FALSE(WEXClientTransact(120, payload, &reply, nullptr, nullptr, false));
    EXPECT_TRUE(
        Logged("WEXClientTransact> replies cannot be waited for in this build (message 120)"));

    WEXLinkHooks hooks;
    hooks.transact = [](uint32_t id, TStream& p, TStream*, WEXClientEventHandler*, ResultsLog*,
                        bool) { return WEXClientSendFrame(id, 5, p); };
    SetWEXLinkHooks(hooks);
    EXPECT_TRUE(WEXClientTransact(120, payload, &reply, nullptr, nullptr, false));
    ASSERT_TRUE(Echo());
    EXPECT_EQ(daemon.Received()[0], Hello(1) + Words({120, 5, 3}) + "abc" + EchoFrame());
}

TEST_F(DaemonLink, CloseDaemonGivesUpWhenTheLinkStaysUp) {
    ScriptedDaemon::Script script;
    script.closeOnRequest = false;
    ScriptedDaemon daemon(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    WEXClientOptions::SetStartDaemon(true);
    EXPECT_FALSE(WEXClient::CloseDaemon());
    EXPECT_EQ(WEXClientGetOptions().mayStartDaemon, 0);
    EXPECT_EQ(Sleeps(), std::vector<uint32_t>(300, 100));
    EXPECT_TRUE(Logged("WEXClient::CloseDaemon> the daemon still holds the link after 30000 ms"));
}

}  // namespace

namespace {

// Writes the port into the database's shared-state block, as a daemon publishing it would.
void PublishPort(const std::string& database, uint16_t port, Sys::NamedMutex& mutex,
                 Sys::SharedMemory& memory) {
    SharedStateNames names = SharedStateNamesFor(database);
    Sys::NamedMutex::OpenResult opened = mutex.Create(names.mutex, false);
    ASSERT_NE(opened, Sys::NamedMutex::OpenResult::kFailed);
    ASSERT_TRUE(memory.Open(names.mapping, kSharedStateSize));
    std::lock_guard<Sys::NamedMutex> hold(mutex);
    WEXSharedState block(memory.Data());
    if (opened == Sys::NamedMutex::OpenResult::kCreated)
        block.Initialise(static_cast<uint32_t>(::getpid()));
    block.SetWord(WEXSharedState::kPortOffset, port);
}

}  // namespace

// The port in the block is only a word any process of the user, or a block planted by another
// user, could have written: the client first makes sure the listener there is a process of its
// own user, and says nothing at all, not even the hello with the database's path, to another.
TEST_F(DaemonLink, ANonUserListenerAtThePublishedPortIsToldNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    constexpr uid_t kNobody = 65534;
    testsupport::HeldChild child([](testsupport::HeldChild::Channel& channel) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return channel.Report(-2);
        testsupport::LoopbackListener listener;
        channel.Report(listener.port());
        // The first bytes a connection brings, if any: the connection is dropped at once, so a
        // client that wrongly spoke never waits here for an answer and the test fails at once
        // rather than when the client's wait for the hello's reply runs out.
        int fd = listener.Accept();
        char buffer[256];
        const ssize_t received = fd >= 0 ? ::recv(fd, buffer, sizeof buffer, 0) : -3;
        if (fd >= 0) ::close(fd);
        channel.Report(received);
    });
    const int64_t port = child.Next();
    ASSERT_GT(port, 0) << "the child could not listen as user " << kNobody;
    Sys::NamedMutex mutex;
    Sys::SharedMemory memory;
    PublishPort(database, static_cast<uint16_t>(port), mutex, memory);

    EXPECT_FALSE(WEXOpenDatabase(StartupOptions()));
    // A connection of the test's own that sends nothing, so that the listener never waits in
    // vain; the client's came first, when it came at all.
    int sentinel = testsupport::ConnectLoopback(static_cast<uint16_t>(port));
    if (sentinel >= 0) ::close(sentinel);
    EXPECT_EQ(WEXClientLinkRefusal(), "the listener on 127.0.0.1:" + std::to_string(port) +
                                          " is not a process of this user (it belongs to user "
                                          "65534); nothing was sent to it");
    EXPECT_EQ(child.Next(), 0) << "bytes reached the other user's listener";
    mutex.Close();
    memory.Close();
}

// A block or lock file that is not this user's alone is never used: the link says why.
TEST_F(DaemonLink, APlantedBlockIsRefusedWithTheReason) {
    SharedStateNames names = SharedStateNamesFor(database);
    const std::string mutexFile =
        Sys::NamedObjectFolder() + "/" + Sys::NamedObjectKey(names.mutex) + ".mutex";
    int fd = ::open(mutexFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0666), 0);
    ::close(fd);
    ScriptedDaemon daemon(database);  // refused its block too, it publishes nothing

    EXPECT_FALSE(WEXOpenDatabase(StartupOptions()));
    EXPECT_EQ(WEXClientLinkRefusal(), mutexFile + " is open to other users (mode 0666, not 0600)");
    EXPECT_EQ(daemon.Connections(), 0u);
    ::unlink(mutexFile.c_str());
}
