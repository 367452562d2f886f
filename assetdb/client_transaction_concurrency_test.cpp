// Requests and notifications through the daemon link against a scripted daemon: replies that
// come back out of order reach their own requesters, each notification type runs on its
// thread (0 to 2 as queued main-thread calls, 3 and 4 on the reader), a lost daemon fails
// every waiting request and the next request reaches a daemon that is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/client_event_handler.h"
#include "assetdb/client_transaction.h"
#include "assetdb/daemon_link.h"
#include "assetdb/daemon_link_test_support.h"
#include "assetdb/notifications.h"
#include "assetdb/reader_thread.h"
#include "assetdb/request_sender.h"
#include "assetdb/transactions_test_support.h"
#include "assetdb/vendrix_cache.h"
#include "configdata/kuid.h"
#include "foundation/main_thread.h"
#include "foundation/tbuffer.h"
#include "platform/kiv/base/thread.h"
#include "tests/support/scripted_daemon.h"
#include "validation/global_results_map.h"
#include "validation/results_log.h"

namespace {

using linktest::Eventually;
using linktest::Words;
using testsupport::ScriptedDaemon;
using transactiontest::Answering;
using transactiontest::Bytes;
using transactiontest::Frame;
using transactiontest::kAsk;
using transactiontest::kHold;
using transactiontest::kNothing;
using transactiontest::Request;
using transactiontest::Transactions;

TEST_F(Transactions, RepliesInReverseOrderReachTheirOwnRequesters) {
    constexpr int kThreads = 6;
    std::mutex lock;
    std::vector<Frame> held;
    ScriptedDaemon::Script script;
    script.onFrame = [&](ScriptedDaemon& d, const Frame& f) {
        std::lock_guard<std::mutex> hold(lock);
        held.push_back(f);
        if (held.size() < kThreads) return true;
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            if (!d.Send(ScriptedDaemon::ReplyRecord(it->secondWord, "re:" + it->payload)))
                return false;
        return true;
    };
    ScriptedDaemon daemon(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));

    std::vector<std::string> replies(kThreads);
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i] { ok[i] = Request(kAsk, "n" + std::to_string(i), &replies[i]); });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(ok[i]) << i;
        EXPECT_EQ(replies[i], "re:n" + std::to_string(i));
    }
    // Each request had an id of its own, none of them 0.
    std::vector<uint32_t> ids;
    for (const Frame& f : held)
        ids.push_back(f.secondWord);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    EXPECT_NE(ids.front(), 0u);
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);
}

TEST_F(Transactions, EmptyRepliesAndRepliesNobodyWaitsForKeepTheLinkInStep) {
    Answering answering;
    ScriptedDaemon daemon(database, answering.Script());
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));

    // An empty reply writes nothing into the reply stream.
    TBuffer payload;
    TBuffer reply;
    reply.WriteU32(7);
    ASSERT_TRUE(WEXClientTransact(kNothing, payload, &reply, nullptr, nullptr, false));
    EXPECT_EQ(reply.GetDataLength(), 4u);

    // A reply for an id nobody waits for, with a body and a notification behind it: the
    // body is dropped, the rest is read as records and the next request gets its reply.
    std::atomic<int> updates{0};
    static std::atomic<int>* seen;
    seen = &updates;
    SetWEXCacheUpdateHandler([](TStream&) { ++*seen; });
    ASSERT_TRUE(daemon.Send(ScriptedDaemon::ReplyRecord(0xABCD, std::string(70000, 'x')) +
                            ScriptedDaemon::NoteRecord(kNotifyCacheUpdate, Words({1, 2}))));
    std::string answer;
    EXPECT_TRUE(Request(kAsk, "after", &answer));
    EXPECT_EQ(answer, "re:after");
    EXPECT_TRUE(Eventually([&] { return updates.load() == 1; }));
    EXPECT_TRUE(
        Logged("WEXClientTransaction::ReceiveReply> received reply for unknown "
               "clientTransactionID=43981"));
    EXPECT_TRUE(WEXClientIsLinkUp());
}

TEST_F(Transactions, LostDaemonFailsEveryWaitingRequestAndTheNextOneReconnects) {
    Answering answering;
    auto daemon = std::make_unique<ScriptedDaemon>(database, answering.Script());
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));

    constexpr int kWaiting = 4;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiting; ++i)
        threads.emplace_back([&] {
            if (!Request(kHold, "wait", nullptr)) ++failed;
        });
    ASSERT_TRUE(Eventually([&] { return answering.Of(kHold).size() == kWaiting; }));
    daemon.reset();  // the daemon goes away with the requests unanswered
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failed.load(), kWaiting);
    EXPECT_FALSE(WEXClientIsLinkUp());
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);

    // A daemon is back (on another port): the next request reaches it at its first attempt,
    // even though a send may not start the daemon.
    Answering again;
    ScriptedDaemon back(database, again.Script());
    std::string answer;
    EXPECT_TRUE(Request(kAsk, "back", &answer));
    EXPECT_EQ(answer, "re:back");
    EXPECT_TRUE(linktest::Sleeps().empty());
}

// A daemon that is stopping says which request it leaves unanswered: that request fails at
// once, its cause said so, while the link stays up for the others (a note naming no waiting
// request is ignored). Were the note not taken, the request would wait until the daemon went,
// and be reported as cut by the link's drop.
TEST_F(Transactions, ARequestTheStoppingDaemonLeavesUnansweredFailsAtOnceSayingSo) {
    Answering answering;
    ScriptedDaemon::Script script = answering.Script();
    auto answer = script.onFrame;
    script.onFrame = [answer](ScriptedDaemon& d, const Frame& f) {
        if (!answer(d, f)) return false;
        if (f.messageId != kHold) return true;
        return d.Send(ScriptedDaemon::NoteRecord(kNotifyUnanswered,
                                                 ScriptedDaemon::Word(f.secondWord + 1000))) &&
               d.Send(ScriptedDaemon::NoteRecord(kNotifyUnanswered,
                                                 ScriptedDaemon::Word(f.secondWord)));
    };
    auto daemon = std::make_unique<ScriptedDaemon>(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));

    const uint64_t before = WEXCountUnansweredRequests();
    std::atomic<bool> done{false};
    bool answered = true;
    WEXNoReplyCause cause = WEXNoReplyCause::kNone;
    std::thread requester([&] {
        TBuffer payload;
        TBuffer reply;
        answered = WEXSendRequest(kHold, payload, reply);
        cause = WEXNoReplyCauseAfter(before);
        done = true;
    });
    const bool failedAtOnce = Eventually([&] { return done.load(); });
    // The daemon is taken away only so that the test ends rather than waits.
    if (!failedAtOnce) daemon.reset();
    requester.join();
    ASSERT_TRUE(failedAtOnce) << "the request waited for a reply the daemon said it would not send";
    EXPECT_FALSE(answered);
    EXPECT_EQ(cause, WEXNoReplyCause::kDaemonStopped);
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);

    EXPECT_TRUE(WEXClientIsLinkUp());
    std::string reply;
    EXPECT_TRUE(Request(kAsk, "next", &reply));
    EXPECT_EQ(reply, "re:next");
}

// Several requests through the link's transactMany: they are on the link together (the
// daemon answers none of the first ones until it holds many, backwards), and their replies are
// handed over in the order of the requests.
TEST_F(Transactions, ManyRequestsAreInFlightAtOnceAndHandedOverInTheirOrder) {
    constexpr size_t kCount = 300;
    constexpr size_t kHeld = 200;
    std::mutex lock;
    std::vector<Frame> held;
    bool released = false;
    ScriptedDaemon::Script script;
    script.onFrame = [&](ScriptedDaemon& d, const Frame& f) {
        std::lock_guard<std::mutex> hold(lock);
        if (released) return d.Send(ScriptedDaemon::ReplyRecord(f.secondWord, "re:" + f.payload));
        held.push_back(f);
        if (held.size() < kHeld) return true;
        released = true;
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            if (!d.Send(ScriptedDaemon::ReplyRecord(it->secondWord, "re:" + it->payload)))
                return false;
        return true;
    };
    auto daemon = std::make_unique<ScriptedDaemon>(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));

    std::vector<std::string> taken;
    std::atomic<bool> done{false};
    std::thread requester([&] {
        WEXSendRequests(
            kAsk, kCount,
            [](size_t i, TStream& payload) {
                const std::string text = "n" + std::to_string(i);
                payload.Write(text.data(), static_cast<uint32_t>(text.size()));
            },
            [&](size_t i, bool answered, TStream& reply) {
                std::string bytes(reply.GetSize(), '\0');
                reply.ReadBytes(bytes.data(), reply.GetSize());
                taken.push_back(std::to_string(i) + (answered ? " " + bytes : " unanswered"));
                return true;
            });
        done = true;
    });
    // Sent one at a time, the requests would never all reach the daemon: it is taken away, so
    // that the test fails rather than waits.
    const bool finished = Eventually([&] { return done.load(); });
    if (!finished) daemon.reset();
    requester.join();
    ASSERT_TRUE(finished) << "the requests were not in flight together";
    ASSERT_EQ(taken.size(), kCount);
    for (size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(taken[i], std::to_string(i) + " re:n" + std::to_string(i));
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);
}

// A request that gets no reply is handed over unanswered, counted as unanswered, and when the
// taker stops there, nothing more is sent or handed over, and nothing is left waiting.
TEST_F(Transactions, ARequestLeftUnansweredIsHandedOverSoAndStopsTheRest) {
    std::atomic<int> seen{0};
    ScriptedDaemon::Script script;
    script.onFrame = [&](ScriptedDaemon& d, const Frame& f) {
        if (f.messageId != kAsk) return true;
        // The daemon goes away at the 50th request.
        if (++seen == 50) return false;
        return d.Send(ScriptedDaemon::ReplyRecord(f.secondWord, "re:" + f.payload));
    };
    ScriptedDaemon daemon(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));

    const uint64_t unansweredBefore = WEXCountUnansweredRequests();
    std::vector<std::pair<size_t, bool>> taken;
    WEXSendRequests(
        kAsk, 1000, [](size_t, TStream& payload) { payload.WriteU32(7); },
        [&](size_t i, bool answered, TStream&) {
            taken.emplace_back(i, answered);
            return answered;
        });
    // The replies sent before the daemon went may be lost with the link; those handed over
    // come in order, and the first one missing ends it.
    ASSERT_FALSE(taken.empty());
    ASSERT_LE(taken.size(), 50u);
    for (size_t i = 0; i + 1 < taken.size(); ++i)
        EXPECT_EQ(taken[i], std::make_pair(i, true));
    EXPECT_EQ(taken.back(), std::make_pair(taken.size() - 1, false));
    EXPECT_EQ(WEXCountUnansweredRequests(), unansweredBefore + 1);
    EXPECT_EQ(WEXLastNoReplyCause(), WEXNoReplyCause::kLinkDropped);
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);
}

// Values of the notification callback, with the thread they arrived on.
std::mutex gValuesLock;
std::vector<std::pair<uint32_t, uint32_t>> gValues;
void RecordValue(uint32_t value) {
    std::lock_guard<std::mutex> hold(gValuesLock);
    gValues.emplace_back(value, Kiv::Thread::GetCurrentId());
}
size_t CountValues() {
    std::lock_guard<std::mutex> hold(gValuesLock);
    return gValues.size();
}

std::atomic<uint32_t> gHostThread{0};
std::atomic<int> gHostCalls{0};
void CommandHost(TStream& payload, TStream& answer) {
    gHostThread = Kiv::Thread::GetCurrentId();
    ++gHostCalls;
    uint32_t command = payload.ReadU32Value();
    answer.WriteU32(command + 1000);
}

std::atomic<uint32_t> gCacheThread{0};
std::atomic<uint64_t> gCacheRecord{0};
void CacheUpdate(TStream& payload) {
    uint64_t record = 0;
    payload.ReadU64(record);
    gCacheRecord = record;
    gCacheThread = Kiv::Thread::GetCurrentId();
}

TEST_F(Transactions, NotificationsRunOnTheirThreads) {
    {
        std::lock_guard<std::mutex> hold(gValuesLock);
        gValues.clear();
    }
    gHostCalls = 0;
    gCacheThread = 0;
    Answering answering;
    ScriptedDaemon daemon(database, answering.Script());
    WEXClientOptions options = StartupOptions();
    options.notificationCallback = RecordValue;
    ASSERT_TRUE(WEXOpenDatabase(options));
    SetWEXCommandHostCallback(CommandHost);
    SetWEXCacheUpdateHandler(CacheUpdate);

    const uint64_t record = 0x1122334455667788ull;
    ASSERT_TRUE(daemon.Send(
        ScriptedDaemon::NoteRecord(kNotifyCallbackValue, Words({42})) +
        ScriptedDaemon::NoteRecord(kNotifyCommandHostCall, Words({3})) +
        ScriptedDaemon::NoteRecord(kNotifyCallbackValue, Words({43})) +
        ScriptedDaemon::NoteRecord(kNotifyCacheUpdate, Words({0x55667788, 0x11223344})) +
        ScriptedDaemon::NoteRecord(9, Words({1}))));
    // Type 4 runs on the reader without the main thread's help; 0 and 1 wait for its poll.
    ASSERT_TRUE(Eventually([] { return gCacheThread.load() != 0; }));
    EXPECT_NE(gCacheThread.load(), mainThread);
    EXPECT_EQ(gCacheRecord.load(), record);
    EXPECT_EQ(CountValues(), 0u);
    EXPECT_EQ(gHostCalls.load(), 0);

    ASSERT_TRUE(PollMainThreadUntil([] { return CountValues() == 2 && gHostCalls == 1; }));
    {
        std::lock_guard<std::mutex> hold(gValuesLock);
        EXPECT_EQ(gValues[0], std::make_pair(42u, mainThread));  // in arrival order
        EXPECT_EQ(gValues[1], std::make_pair(43u, mainThread));
    }
    EXPECT_EQ(gHostThread.load(), mainThread);
    // The host's answer goes back as message 141.
    ASSERT_TRUE(Eventually([&] { return answering.Of(kMessageCommandHostAnswer).size() == 1; }));
    EXPECT_EQ(answering.Of(kMessageCommandHostAnswer)[0].payload, Words({1003}));

    // Without a command host a call is dropped without an answer; the queue is left empty.
    SetWEXCommandHostCallback(nullptr);
    ASSERT_TRUE(daemon.Send(ScriptedDaemon::NoteRecord(kNotifyCommandHostCall, Words({3})) +
                            ScriptedDaemon::NoteRecord(kNotifyCallbackValue, Words({44}))));
    ASSERT_TRUE(PollMainThreadUntil([] { return CountValues() == 3; }));
    EXPECT_EQ(CountQueuedNotifications(), 0u);
    std::string answer;
    EXPECT_TRUE(Request(kAsk, "sync", &answer));  // every post before it has arrived
    EXPECT_EQ(answering.Of(kMessageCommandHostAnswer).size(), 1u);
    EXPECT_EQ(gHostCalls.load(), 1);
}

// A request alone on the link reads its own reply, and only that: notifications the daemon sent
// just before and just after it, in the same packet, still run on the reader thread, none is
// lost when the requester stops with them already taken off the link, and none runs twice.
TEST_F(Transactions, ARequesterReadingItsOwnReplyLeavesNotificationsToTheReader) {
    static std::atomic<int> updates{0};
    static std::atomic<int> onRequester{0};
    static std::atomic<uint32_t> requester{0};
    updates = 0;
    onRequester = 0;
    requester = Kiv::Thread::GetCurrentId();
    ScriptedDaemon::Script script;
    script.onFrame = [](ScriptedDaemon& d, const Frame& f) {
        if (f.messageId != kAsk) return true;
        const std::string note = ScriptedDaemon::NoteRecord(kNotifyCacheUpdate, Words({1, 2}));
        return d.Send(note + ScriptedDaemon::ReplyRecord(f.secondWord, "re:" + f.payload) + note);
    };
    ScriptedDaemon daemon(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    SetWEXCacheUpdateHandler([](TStream&) {
        if (Kiv::Thread::GetCurrentId() == requester) ++onRequester;
        ++updates;
    });
    constexpr int kRequests = 200;
    for (int i = 0; i < kRequests; ++i) {
        std::string answer;
        ASSERT_TRUE(Request(kAsk, std::to_string(i), &answer));
        ASSERT_EQ(answer, "re:" + std::to_string(i));
    }
    EXPECT_TRUE(Eventually([] { return updates.load() == 2 * kRequests; })) << updates.load();
    EXPECT_EQ(onRequester.load(), 0);
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);
}

// A handler that answers with a code of its choosing and records where and what it was asked.
class Handler final : public WEXClientEventHandler {
public:
    explicit Handler(uint32_t code) : code_(code) {}
    uint32_t OnQuestion(const Kiv::PString& question, Kiv::String&, const KUID& asset,
                        uint32_t flag) override {
        text = question.str();
        this->asset = asset;
        this->flag = flag;
        thread = Kiv::Thread::GetCurrentId();
        return code_;
    }
    std::string text;
    KUID asset;
    uint32_t flag = 99;
    std::atomic<uint32_t> thread{0};

private:
    uint32_t code_;
};

TEST_F(Transactions, QuestionsAreAnsweredByTheRequestsHandlerOffTheMainThread) {
    // For kAsk the daemon first asks about the request (and about an id nobody uses), waits
    // for both answers, then replies.
    std::mutex lock;
    std::vector<Frame> answers;
    ScriptedDaemon::Script script;
    uint32_t asking = 0;
    script.onFrame = [&](ScriptedDaemon& d, const Frame& f) {
        if (f.messageId == kAsk) {
            asking = f.secondWord;
            TBuffer question;
            question.WriteU32(f.secondWord);
            question.WritePString(Kiv::PString("Overwrite?"));
            question.WriteKUID(KUID(12, 34, 5));
            TBuffer stray;
            stray.WriteU32(0x7777);
            return d.Send(ScriptedDaemon::NoteRecord(kNotifyEventQuestion, Bytes(question)) +
                          ScriptedDaemon::NoteRecord(kNotifyEventQuestion, Bytes(stray)));
        }
        if (f.messageId == kMessageEventAnswer) {
            std::lock_guard<std::mutex> hold(lock);
            answers.push_back(f);
            if (answers.size() == 2) return d.Send(ScriptedDaemon::ReplyRecord(asking, "done"));
        }
        return true;
    };
    ScriptedDaemon daemon(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));

    // The main thread polls while another thread's request waits.
    struct Case {
        bool withHandler;
        uint32_t code;
    };
    for (const Case c : {Case{true, 7}, Case{false, kEventAnswerNoHandler}}) {
        {
            std::lock_guard<std::mutex> hold(lock);
            answers.clear();
        }
        Handler handler(c.code);
        std::atomic<bool> done{false};
        std::string reply;
        bool ok = false;
        std::thread requester([&] {
            ok = Request(kAsk, "", &reply, c.withHandler ? &handler : nullptr);
            done = true;
        });
        EXPECT_TRUE(PollMainThreadUntil([&] { return done.load(); }));
        requester.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(reply, "done");
        std::lock_guard<std::mutex> hold(lock);
        ASSERT_EQ(answers.size(), 2u);
        std::map<std::string, bool> got;
        for (const Frame& f : answers)
            got[f.payload] = true;
        EXPECT_TRUE(got[Words({asking, c.code})]);
        EXPECT_TRUE(got[Words({0x7777, kEventAnswerNoRequest})]);
        if (c.withHandler) {
            EXPECT_EQ(handler.text, "Overwrite?");
            EXPECT_EQ(handler.asset, KUID(12, 34, 5));
            EXPECT_EQ(handler.flag, 0u);
            EXPECT_NE(handler.thread.load(), mainThread);
            EXPECT_NE(handler.thread.load(), 0u);
        }
    }
}

// The daemon's report lines for a request arrive before its reply and land in the request's
// log; a kept log stays reachable under the request's id afterwards, and lines for an id
// without a log are read and dropped.
TEST_F(Transactions, ReportLinesLandInTheRequestsLogBeforeItsReply) {
    ResultsLog lines;
    AddMessage(lines, 3, {}, "Broken texture");
    TBuffer wire;
    lines.WriteToStream(wire, 0);
    const std::string wireBytes = Bytes(wire);

    std::atomic<uint32_t> lastId{0};
    ScriptedDaemon::Script script;
    script.onFrame = [&](ScriptedDaemon& d, const Frame& f) {
        if (f.messageId != kAsk) return true;
        lastId = f.secondWord;
        return d.Send(
            ScriptedDaemon::NoteRecord(kNotifyReportLines, Words({0x5151}) + wireBytes) +
            ScriptedDaemon::NoteRecord(kNotifyReportLines, Words({f.secondWord}) + wireBytes) +
            ScriptedDaemon::ReplyRecord(f.secondWord, "ok"));
    };
    ScriptedDaemon daemon(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));

    for (bool keep : {false, true}) {
        ResultsLog log;
        TBuffer payload;
        TBuffer reply;
        ASSERT_TRUE(WEXClientTransact(kAsk, payload, &reply, nullptr, &log, keep)) << keep;
        EXPECT_EQ(Bytes(reply), "ok");
        ASSERT_EQ(log.GetCount(), 1u) << keep;  // there when the requester wakes
        EXPECT_EQ(log.GetErrorCount(), 1u);
        EXPECT_EQ(std::string(log.GetEntry(0).text.c_str()), "Broken texture");
        EXPECT_EQ(GlobalResultsMap::Find(lastId), keep ? &log : nullptr) << keep;
    }
    EXPECT_EQ(GlobalResultsMap::Find(0x5151), nullptr);
}

// As start-up installs it: the request wrappers reach the daemon through the link, and the
// content-service cache hears its updates.
TEST_F(Transactions, InstalledLinkCarriesTheWrappersAndTheCacheUpdates) {
    Answering answering;
    ScriptedDaemon daemon(database, answering.Script());
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    TBuffer payload;
    payload.WriteU32(5);
    payload.Rewind();
    TBuffer reply;
    ASSERT_TRUE(WEXSendRequest(kAsk, payload, reply));
    EXPECT_EQ(Bytes(reply), "re:" + Words({5}));

    const uint64_t record = 77;
    WEXVendrixCache::Instance().Insert(record);
    WEXVendrixInfo info;
    info.finished = true;
    info.path = "/tmp/fetched.cdp";
    TBuffer note;
    note.WriteU64(record);
    WEXWriteVendrixInfo(note, info);
    ASSERT_TRUE(daemon.Send(ScriptedDaemon::NoteRecord(kNotifyCacheUpdate, Bytes(note))));
    WEXVendrixInfo cached;
    EXPECT_TRUE(Eventually(
        [&] { return WEXVendrixCache::Instance().Find(record, cached) && cached.finished; }));
    EXPECT_EQ(cached.path, info.path);
    WEXVendrixCache::Instance().Remove(record);
}

TEST_F(Transactions, CloseFreesQueuedNotificationsUnrun) {
    {
        std::lock_guard<std::mutex> hold(gValuesLock);
        gValues.clear();
    }
    Answering answering;
    ScriptedDaemon daemon(database, answering.Script());
    WEXClientOptions options = StartupOptions();
    options.notificationCallback = RecordValue;
    ASSERT_TRUE(WEXOpenDatabase(options));
    ASSERT_TRUE(daemon.Send(ScriptedDaemon::NoteRecord(kNotifyCallbackValue, Words({1}))));
    ASSERT_TRUE(Eventually([] { return CountQueuedNotifications() == 1; }));
    WEXCloseDatabase();
    EXPECT_EQ(CountQueuedNotifications(), 0u);
    RunIdleTasks();  // the posted call finds nothing to run
    EXPECT_EQ(CountValues(), 0u);
}

}  // namespace
