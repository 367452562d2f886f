// The link server and dispatcher in this process with handlers of the test's own: a request
// that runs long does not hold up the link's other requests, a handler's note reaches the
// client before its reply, and a failing handler still gets its one (empty) reply. Many more
// clients than workers are all answered by the same few threads, and the command host's long
// requests never queue behind the long requests that wait on them. A burst of a link's
// requests runs one at a time in its order around a long one, and is answered whole before a
// goodbye behind it closes the link. A link that arrives when no descriptor is left waits
// without holding up the links already open.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "services/wexdaemon/daemon_test_support.h"
#include "services/wexdaemon/link_server.h"
#include "services/wexdaemon/request_dispatcher.h"

namespace {

using wexdtest::FrameBytes;
using wexdtest::ScriptedClient;

const std::string kDatabase = "/daemon-test/UserData/assets.wbi";

// The threads of this process now.
size_t ThreadsOfThisProcess() {
    size_t n = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(tasks);
    }
    return n;
}

// A gate the handlers wait at (never longer than a test may take), opened by the test or by
// another handler.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    // False when the gate stayed shut for the whole limit.
    bool Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        return opened_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A dispatcher of two turn workers and two long workers with its link server, listening and
// ready. However a test ends, the gate is opened before the workers are waited for, so that no
// worker is left waiting at it.
class SmallDaemon {
public:
    SmallDaemon(const wexd::RequestTable& table, Gate& gate,
                std::function<bool(uint64_t)> longInTurn = {})
        : gate_(gate),
          dispatcher(table, {{}, {}, std::move(longInTurn)}, {2, 2}),
          server(dispatcher, {}) {
        listening_ = server.Listen(error_);
        server.Start();
        dispatcher.SetReady();
    }
    ~SmallDaemon() {
        gate_.Open();
        server.Stop();
        dispatcher.Shutdown();
    }
    // Empty when the server listens; else why not.
    std::string Trouble() const { return listening_ ? std::string() : error_; }

private:
    Gate& gate_;
    bool listening_ = false;
    std::string error_;

public:
    wexd::RequestDispatcher dispatcher;
    wexd::LinkServer server;
};

TEST(LinkServerTest, LongRequestsRunBesideTheOthersAndNotesGoFirst) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> beforeReply{0};

    wexd::RequestTable table;
    table.Add(500, "long", wexd::kRequestRunsLong, [released](wexd::RequestContext& c) {
        released.wait();
        c.Reply().WriteString("long");
    });
    table.Add(501, "short", 0, [](wexd::RequestContext& c) {
        uint32_t id = c.TransactionId();
        EXPECT_TRUE(c.SendNote(wexd::kNoteResultsLog, &id, 4));
        c.Reply().WriteString("short");
    });
    table.Add(502, "failing", 0, [](wexd::RequestContext& c) {
        c.Reply().WriteString("half");
        throw std::runtime_error("broken");
    });
    wexd::RequestDispatcher dispatcher(table, {[&] { ++beforeReply; }, {}, {}});
    wexd::LinkServer server(dispatcher, [](const wexd::ClientHello& hello, std::string& why) {
        why = "another database";
        return hello.databasePath == kDatabase;
    });
    std::string error;
    ASSERT_TRUE(server.Listen(error)) << error;
    server.Start();
    dispatcher.SetReady();

    ScriptedClient client(server.Port());
    ASSERT_TRUE(client.Hello(kDatabase));
    ASSERT_TRUE(client.Send(FrameBytes(500, 1, "") + FrameBytes(501, 2, "")));
    // The long request waits on its job thread; the short one is answered meanwhile, its
    // note first.
    std::optional<wexdtest::Record> note = client.Next();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->tag, wexd::kNoteTag);
    EXPECT_EQ(note->word, wexd::kNoteResultsLog);
    EXPECT_EQ(note->bytes, wexdtest::Word(2));
    std::optional<wexdtest::Record> shortReply = client.Next();
    ASSERT_TRUE(shortReply);
    EXPECT_EQ(shortReply->tag, wexd::kReplyTag);
    EXPECT_EQ(shortReply->word, 2u);
    EXPECT_EQ(shortReply->bytes, wexdtest::Word(5) + "short");

    release.set_value();
    std::optional<wexdtest::Record> longReply = client.Next();
    ASSERT_TRUE(longReply);
    EXPECT_EQ(longReply->word, 1u);
    EXPECT_EQ(longReply->bytes, wexdtest::Word(4) + "long");

    std::optional<wexdtest::Record> failed = client.Request(502, 3, "");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->word, 3u);
    EXPECT_EQ(failed->bytes, "");
    EXPECT_EQ(beforeReply.load(), 3);
    EXPECT_TRUE(wexdtest::WaitFor([&] { return dispatcher.RunningJobs() == 0; }));

    dispatcher.Shutdown();
    server.Stop();
    EXPECT_TRUE(client.ClosedByDaemon());
}

TEST(LinkServerTest, ManyLinksAtOnceEachGetTheirOwnReplies) {
    wexd::RequestTable table;
    table.Add(600, "echo", wexd::kRequestRunsLong, [](wexd::RequestContext& c) {
        uint32_t v = c.Payload().ReadU32Value();
        c.Reply().WriteU32(v * 2);
    });
    wexd::RequestDispatcher dispatcher(table, {});
    wexd::LinkServer server(dispatcher, {});
    std::string error;
    ASSERT_TRUE(server.Listen(error)) << error;
    server.Start();
    dispatcher.SetReady();

    constexpr int kLinks = 8;
    constexpr uint32_t kRequests = 50;
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int l = 0; l < kLinks; ++l) {
        clients.emplace_back([&, l] {
            ScriptedClient client(server.Port());
            if (!client.Hello(kDatabase)) return;
            std::string burst;
            for (uint32_t t = 1; t <= kRequests; ++t)
                burst += FrameBytes(600, t, wexdtest::Word(t + 1000 * l));
            if (!client.Send(burst)) return;
            // Long requests may finish in any order; each transaction answers its own.
            std::vector<bool> seen(kRequests + 1, false);
            for (uint32_t n = 0; n < kRequests; ++n) {
                std::optional<wexdtest::Record> r = client.Next();
                if (!r || r->word == 0 || r->word > kRequests || seen[r->word]) return;
                if (r->bytes != wexdtest::Word(2 * (r->word + 1000 * l))) return;
                seen[r->word] = true;
            }
            ++good;
        });
    }
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(good.load(), kLinks);
    dispatcher.Shutdown();
    server.Stop();
}

// 32 clients, each with a long request that waits at a gate and a short one, against two turn
// workers and two long workers: every short request is answered while the long ones wait or
// queue, all the long ones once the gate opens, and the daemon's threads are its workers and
// its link thread, however many clients there are.
TEST(LinkServerTest, ManyMoreClientsThanWorkersAreAllAnsweredByTheSameThreads) {
    constexpr size_t kClients = 32;
    // A thread runtime's own (a sanitizer's) starts with a process's first thread: it is there
    // before the count begins.
    std::thread([] {}).join();
    const size_t before = ThreadsOfThisProcess();
    wexd::RequestTable table;
    Gate gate;
    table.Add(700, "waits", wexd::kRequestRunsLong,
              [&gate](wexd::RequestContext& c) { c.Reply().WriteBool(gate.Pass()); });
    table.Add(701, "quick", 0,
              [](wexd::RequestContext& c) { c.Reply().WriteU32(c.TransactionId()); });
    SmallDaemon daemon(table, gate);
    ASSERT_EQ(daemon.Trouble(), "");
    wexd::RequestDispatcher& dispatcher = daemon.dispatcher;
    wexd::LinkServer& server = daemon.server;

    // All from this thread: the test adds no threads of its own to the count.
    std::vector<std::unique_ptr<ScriptedClient>> clients;
    for (size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<ScriptedClient>(server.Port()));
        ASSERT_TRUE(clients.back()->Hello(kDatabase)) << i;
        ASSERT_TRUE(clients.back()->Send(FrameBytes(700, 1, "") + FrameBytes(701, 2, ""))) << i;
    }
    for (size_t i = 0; i < kClients; ++i) {
        std::optional<wexdtest::Record> quick = clients[i]->Next();
        ASSERT_TRUE(quick) << "client " << i << " got no answer to its short request";
        EXPECT_EQ(quick->word, 2u);
    }
    EXPECT_EQ(dispatcher.RunningJobs(), kClients);  // two running, thirty waiting their turn
    EXPECT_EQ(dispatcher.Workers(), 4u);
    EXPECT_LE(ThreadsOfThisProcess(), before + dispatcher.Workers() + 1);
    EXPECT_EQ(server.OpenLinks(), kClients);

    gate.Open();
    for (size_t i = 0; i < kClients; ++i) {
        std::optional<wexdtest::Record> answered = clients[i]->Next();
        ASSERT_TRUE(answered) << "client " << i << " got no answer to its long request";
        EXPECT_EQ(answered->word, 1u);
        EXPECT_EQ(answered->bytes, std::string(1, '\1'));
    }
    EXPECT_TRUE(wexdtest::WaitFor([&] { return dispatcher.RunningJobs() == 0; }));
}

// The long workers are all taken by requests that wait for the command host's answer, and more
// wait in line; the host's own long request, which brings that answer about, runs in its link's
// turn instead of queueing behind them, so every request is answered.
TEST(LinkServerTest, TheCommandHostsLongRequestsDoNotQueueBehindThoseWaitingOnIt) {
    constexpr size_t kWaiting = 4;
    std::atomic<uint64_t> hostLink{0};
    Gate answer;
    wexd::RequestTable table;
    table.Add(800, "waits on the host", wexd::kRequestRunsLong,
              [&answer](wexd::RequestContext& c) { c.Reply().WriteBool(answer.Pass()); });
    table.Add(801, "the host's long request", wexd::kRequestRunsLong,
              [&answer](wexd::RequestContext& c) {
                  answer.Open();
                  c.Reply().WriteBool(true);
              });
    table.Add(802, "be the host", 0,
              [&hostLink](wexd::RequestContext& c) { hostLink.store(c.LinkId()); });
    SmallDaemon daemon(table, answer,
                       [&hostLink](uint64_t link) { return link == hostLink.load(); });
    ASSERT_EQ(daemon.Trouble(), "");
    wexd::RequestDispatcher& dispatcher = daemon.dispatcher;
    wexd::LinkServer& server = daemon.server;

    ScriptedClient host(server.Port());
    ASSERT_TRUE(host.Hello(kDatabase));
    ASSERT_TRUE(host.Request(802, 1, ""));
    std::vector<std::unique_ptr<ScriptedClient>> waiting;
    for (size_t i = 0; i < kWaiting; ++i) {
        waiting.push_back(std::make_unique<ScriptedClient>(server.Port()));
        ASSERT_TRUE(waiting.back()->Hello(kDatabase));
        ASSERT_TRUE(waiting.back()->Send(FrameBytes(800, 1, "")));
    }
    ASSERT_TRUE(wexdtest::WaitFor([&] { return dispatcher.RunningJobs() == kWaiting; }));

    std::optional<wexdtest::Record> hostReply = host.Request(801, 2, "");
    ASSERT_TRUE(hostReply) << "the host's request queued behind those waiting on it";
    EXPECT_EQ(hostReply->bytes, std::string(1, '\1'));
    for (size_t i = 0; i < kWaiting; ++i) {
        std::optional<wexdtest::Record> r = waiting[i]->Next();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->bytes, std::string(1, '\1')) << i;
    }
}

// The frames of requests `id` with the transactions first to last, one after the other.
std::string Burst(uint32_t id, uint32_t first, uint32_t last) {
    std::string burst;
    for (uint32_t t = first; t <= last; ++t)
        burst += FrameBytes(id, t, "");
    return burst;
}

// The next replies are those of the transactions first to last, in that order.
testing::AssertionResult RepliesInOrder(ScriptedClient& client, uint32_t first, uint32_t last) {
    for (uint32_t t = first; t <= last; ++t) {
        std::optional<wexdtest::Record> r = client.Next();
        if (!r) return testing::AssertionFailure() << "no reply for " << t;
        if (r->word != t) return testing::AssertionFailure() << r->word << " came for " << t;
    }
    return testing::AssertionSuccess();
}

// A burst of short requests around a long one, the long one run in the link's turn (the
// command host's way) or handed to a long worker. Taken from the turn many at a time, the
// link's requests still run one at a time in their order: the long one starts once every
// request before it has ended and their replies have gone out, and no request after it starts
// before it does (nor, in the turn, before it has ended).
TEST(LinkServerTest, ABurstRunsInOrderAndALongRequestStartsOnlyAfterTheRepliesBeforeIt) {
    constexpr uint32_t kBefore = 200;
    constexpr uint32_t kAfter = 200;
    constexpr uint32_t kLong = kBefore + 1;
    for (const bool inTurn : {true, false}) {
        SCOPED_TRACE(inTurn ? "in the turn" : "handed over");
        std::mutex lock;
        std::vector<uint32_t> order;  // transactions as they started
        std::atomic<int> running{0};
        std::atomic<int> mostRunning{0};
        auto start = [&](uint32_t transaction) {
            const int now = ++running;
            int most = mostRunning.load();
            while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
            }
            std::lock_guard<std::mutex> hold(lock);
            order.push_back(transaction);
        };
        Gate gate;
        size_t startedBeforeLong = 0;
        wexd::RequestTable table;
        table.Add(910, "short", 0, [&](wexd::RequestContext& c) {
            start(c.TransactionId());
            c.Reply().WriteU32(c.TransactionId());
            --running;
        });
        table.Add(911, "long", wexd::kRequestRunsLong, [&](wexd::RequestContext& c) {
            {
                std::lock_guard<std::mutex> hold(lock);
                startedBeforeLong = order.size();
            }
            // In the turn it is one of the link's requests that run one at a time.
            if (inTurn) start(c.TransactionId());
            c.Reply().WriteBool(gate.Pass());
            if (inTurn) --running;
        });
        SmallDaemon daemon(table, gate, [inTurn](uint64_t) { return inTurn; });
        ASSERT_EQ(daemon.Trouble(), "");

        ScriptedClient client(daemon.server.Port());
        ASSERT_TRUE(client.Hello(kDatabase));
        ASSERT_TRUE(client.Send(Burst(910, 1, kBefore) + Burst(911, kLong, kLong) +
                                Burst(910, kLong + 1, kLong + kAfter)));
        // The replies before the long request come while it waits at the gate.
        ASSERT_TRUE(RepliesInOrder(client, 1, kBefore));
        // Handed over, it leaves the turn free: the requests after it are answered meanwhile.
        if (!inTurn) {
            ASSERT_TRUE(RepliesInOrder(client, kLong + 1, kLong + kAfter));
        }
        gate.Open();
        std::vector<uint32_t> rest;
        const size_t left = inTurn ? kAfter + 1 : 1;
        for (size_t n = 0; n < left; ++n) {
            std::optional<wexdtest::Record> r = client.Next();
            ASSERT_TRUE(r) << n;
            rest.push_back(r->word);
        }
        EXPECT_EQ(rest.front(), kLong);
        EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
        std::lock_guard<std::mutex> hold(lock);
        // Handed over, it may start beside the requests after it, never before one before it.
        if (inTurn) {
            EXPECT_EQ(startedBeforeLong, kBefore);
        } else {
            EXPECT_GE(startedBeforeLong, kBefore);
        }
        std::vector<uint32_t> expected;
        for (uint32_t t = 1; t <= kLong + kAfter; ++t)
            if (inTurn || t != kLong) expected.push_back(t);
        EXPECT_EQ(order, expected);
        EXPECT_EQ(mostRunning.load(), 1);
    }
}

// A client that says goodbye right behind a burst of requests: every request is answered, in
// order, before the daemon closes the link.
TEST(LinkServerTest, WhatALinkAskedBeforeItsGoodbyeIsAnsweredBeforeItCloses) {
    constexpr uint32_t kFrames = 300;
    Gate gate;
    wexd::RequestTable table;
    table.Add(920, "echo", 0,
              [](wexd::RequestContext& c) { c.Reply().WriteU32(c.TransactionId()); });
    SmallDaemon daemon(table, gate);
    ASSERT_EQ(daemon.Trouble(), "");
    ScriptedClient client(daemon.server.Port());
    ASSERT_TRUE(client.Hello(kDatabase));
    ASSERT_TRUE(client.Send(Burst(920, 1, kFrames) + wexdtest::Word(wexd::kGoodbyeWord)));
    EXPECT_TRUE(RepliesInOrder(client, 1, kFrames));
    EXPECT_TRUE(client.ClosedByDaemon());
}

// A request the stopping daemon leaves unanswered gets the note that says so and never a reply,
// whatever its handler wrote; the link's other requests are answered as ever.
TEST(LinkServerTest, ARequestLeftUnansweredIsToldSoAndGetsNoReply) {
    Gate gate;
    wexd::RequestTable table;
    table.Add(930, "cut short", wexd::kRequestRunsLong, [](wexd::RequestContext& c) {
        c.Reply().WriteBool(false);
        c.LeaveUnanswered();
    });
    table.Add(931, "echo", 0,
              [](wexd::RequestContext& c) { c.Reply().WriteU32(c.TransactionId()); });
    SmallDaemon daemon(table, gate);
    ASSERT_EQ(daemon.Trouble(), "");
    ScriptedClient client(daemon.server.Port());
    ASSERT_TRUE(client.Hello(kDatabase));
    ASSERT_TRUE(client.Send(FrameBytes(930, 1, "") + FrameBytes(931, 2, "")));
    // The long request runs beside the short one: the two records come in either order.
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> records;
    for (int i = 0; i < 2; ++i) {
        std::optional<wexdtest::Record> r = client.Next();
        ASSERT_TRUE(r);
        records.emplace_back(r->tag, r->word, r->bytes);
    }
    std::sort(records.begin(), records.end());
    const std::vector<std::tuple<uint32_t, uint32_t, std::string>> expected = {
        {wexd::kNoteTag, wexd::kNoteUnanswered, wexdtest::Word(1)},
        {wexd::kReplyTag, 2u, wexdtest::Word(2)},
    };
    EXPECT_EQ(records, expected);
    // No reply to the first came meanwhile: the next record is the next request's.
    std::optional<wexdtest::Record> next = client.Request(931, 3, "");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->tag, wexd::kReplyTag);
    EXPECT_EQ(next->word, 3u);
}

// A client that sends far more frames than the daemon runs at once: the link thread stops
// reading it while the dispatcher holds as many of its frames as it may, and reads on as they
// run, so every frame is answered and no more than the limit was ever held.
TEST(LinkServerTest, ALinkThatSendsFasterThanItsFramesRunIsReadOnlyAsTheyRun) {
    constexpr uint32_t kFrames = 3 * wexd::RequestDispatcher::kMaxFramesInFlight;
    Gate gate;
    wexd::RequestTable table;
    table.Add(900, "waits", 0,
              [&gate](wexd::RequestContext& c) { c.Reply().WriteBool(gate.Pass()); });
    SmallDaemon daemon(table, gate);
    ASSERT_EQ(daemon.Trouble(), "");
    wexd::RequestDispatcher& dispatcher = daemon.dispatcher;
    wexd::LinkServer& server = daemon.server;

    ScriptedClient client(server.Port());
    ASSERT_TRUE(client.Hello(kDatabase));
    ASSERT_TRUE(client.Send(Burst(900, 1, kFrames)));
    ASSERT_TRUE(wexdtest::WaitFor([&] {
        return dispatcher.MostFramesInFlight() >= wexd::RequestDispatcher::kMaxFramesInFlight;
    }));
    EXPECT_EQ(dispatcher.MostFramesInFlight(), wexd::RequestDispatcher::kMaxFramesInFlight);
    gate.Open();
    for (uint32_t t = 1; t <= kFrames; ++t) {
        std::optional<wexdtest::Record> r = client.Next();
        ASSERT_TRUE(r) << t;
        EXPECT_EQ(r->word, t);  // a link's requests are answered in their order
    }
    EXPECT_EQ(dispatcher.MostFramesInFlight(), wexd::RequestDispatcher::kMaxFramesInFlight);
}

// Every descriptor number this process may have is taken for as long as it lives: the next
// socket, file or accepted link fails with EMFILE. The limit and the descriptors are given back
// at its end.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        if (::getrlimit(RLIMIT_NOFILE, &before_) != 0) return;
        int highest = -1;
        if (DIR* open = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(open))
                if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
            ::closedir(open);
        }
        // A new descriptor takes the lowest free number: once one comes above every number in
        // use, none below it is free.
        fillers_.reserve(1024);
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            fillers_.push_back(fd);
            if (fd > highest) break;
        }
        rlimit lowered = before_;
        lowered.rlim_cur = static_cast<rlim_t>(fillers_.back()) + 1;
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorsUsedUp() {
        if (lowered_) ::setrlimit(RLIMIT_NOFILE, &before_);
        for (int fd : fillers_)
            ::close(fd);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

    bool Ok() const {
        if (!lowered_) return false;
        const int spare = ::dup(0);
        if (spare >= 0) {
            ::close(spare);
            return false;
        }
        return errno == EMFILE;
    }

private:
    rlimit before_{};
    std::vector<int> fillers_;
    bool lowered_ = false;
};

// A link arrives when the process has no descriptor left to accept it with. The link thread
// leaves it waiting and goes on reading the links it has: a link's requests are answered as
// quickly as ever, not one a pause apart. Once descriptors are free again, the waiting link is
// taken in and greeted.
TEST(LinkServerTest, LinksAreReadOnWhileNoDescriptorIsLeftToAcceptANewOne) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's build also checks objects' dynamic types, and that check opens a
    // pipe to see whether memory can be read: with no descriptor left, it reports every
    // object of the daemon's threads as broken. The thread sanitizer's run has this case.
    GTEST_SKIP() << "the sanitizers of this build need descriptors of their own";
#endif
    wexd::RequestTable table;
    Gate gate;
    table.Add(701, "quick", 0,
              [](wexd::RequestContext& c) { c.Reply().WriteU32(c.TransactionId()); });
    SmallDaemon daemon(table, gate);
    ASSERT_EQ(daemon.Trouble(), "");
    ScriptedClient first(daemon.server.Port());
    ASSERT_TRUE(first.Hello(kDatabase));
    // The second client's socket is made now; it connects once no descriptor is left.
    const int second = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(second, 0);
    timeval limit{10, 0};
    ::setsockopt(second, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(daemon.server.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        DescriptorsUsedUp used;
        ASSERT_TRUE(used.Ok());
        ASSERT_EQ(::connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        // A pause between reads would make these twenty take two seconds or more.
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t t = 1; t <= 20; ++t) {
            std::optional<wexdtest::Record> answer = first.Request(701, t, "");
            ASSERT_TRUE(answer) << t;
            EXPECT_EQ(answer->word, t);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(daemon.server.OpenLinks(), 1u);
    }
    const std::string hello = wexdtest::HelloBytes(kDatabase);
    ASSERT_TRUE(testsupport::SendAll(second, hello.data(), hello.size()));
    uint32_t answer[3] = {};
    EXPECT_TRUE(testsupport::RecvAll(second, answer, sizeof answer));
    EXPECT_EQ(answer[0], wexd::kHelloDaemonTag);
    EXPECT_EQ(daemon.server.OpenLinks(), 2u);
    ::close(second);
}

}  // namespace
