// Batches of requests through the daemon link against a scripted daemon, their requester
// reading its own replies: notifications amid the replies still run where they always run and
// in their order, a requester on another thread still gets its reply while the batch's `take`
// runs, so does a `take` waiting for a notification, a dropped link or a window that cannot go
// out hands the rest over unanswered, and a batch stopped early leaves no reply behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "assetdb/client_transaction.h"
#include "assetdb/request_batch.h"
#include "assetdb/transactions_test_support.h"
#include "configdata/kuid.h"
#include "platform/kiv/base/pstring.h"

namespace {

using linktest::Eventually;
using linktest::Words;
using testsupport::ScriptedDaemon;
using transactiontest::Frame;
using transactiontest::kAsk;
using transactiontest::Request;
using transactiontest::Transactions;

constexpr uint32_t kBatch = 510;  // a batch's request, answered as the test's script says

// The payload of the i-th request of a batch, and what `take` makes of a reply.
void BuildNumbered(size_t i, TStream& payload) {
    const std::string text = "n" + std::to_string(i);
    payload.Write(text.data(), static_cast<uint32_t>(text.size()));
}
std::string ReadAll(TStream& reply) {
    std::string bytes(reply.GetSize(), '\0');
    reply.ReadBytes(bytes.data(), reply.GetSize());
    return bytes;
}

// A daemon that holds the batch's frames until `release`, shown each frame as it comes, gives
// what to send besides the replies: then it sends every held reply in one piece, the bytes
// given after the reply of request `after`.
ScriptedDaemon::Script HoldingBatch(
    std::mutex& lock, std::vector<Frame>& held, size_t after,
    std::function<std::optional<std::string>(const Frame&)> release) {
    ScriptedDaemon::Script script;
    script.onFrame = [&lock, &held, after, release](ScriptedDaemon& d, const Frame& f) {
        std::lock_guard<std::mutex> hold(lock);
        if (f.messageId == kBatch) held.push_back(f);
        const std::optional<std::string> besides = release(f);
        if (!besides) return true;
        std::string out;
        for (size_t i = 0; i < held.size(); ++i) {
            out += ScriptedDaemon::ReplyRecord(held[i].secondWord, "re:" + held[i].payload);
            if (i == after) out += *besides;
        }
        return d.Send(out);
    };
    return script;
}

using BatchTest = Transactions;

// Every 25th reply is followed by a notification, in turn one the reader thread carries out (a
// content-service update) and one queued for the main thread (a callback value), or is held
// back behind a question about its request until the question has been answered (for the
// request, which has no handler). The updates run on the reader thread before the reply behind
// them is handed over; the values reach the main thread in their order; every question is
// answered; every reply arrives, handed over in the order of the requests, across several
// windows of requests in flight.
TEST_F(BatchTest, NotificationsAmidTheRepliesRunWhereTheyAlwaysRunAndInOrder) {
    constexpr size_t kCount = 2 * kWEXRequestsInFlight + 300;
    constexpr size_t kEvery = 25;
    static std::atomic<size_t> taken{0};
    static std::atomic<uint32_t> requesterThread{0};
    static std::mutex seenLock;
    // Cache updates: (their number, the replies handed over when they ran, their thread).
    static std::vector<std::tuple<uint32_t, size_t, uint32_t>> updates;
    static std::vector<std::pair<uint32_t, uint32_t>> values;  // (value, thread)
    taken = 0;
    updates.clear();
    values.clear();

    std::mutex framesLock;
    std::vector<Frame> answers;
    std::map<uint32_t, std::string> askedAbout;  // id: its reply, held until the answer comes
    ScriptedDaemon::Script script;
    script.onFrame = [&](ScriptedDaemon& d, const Frame& f) {
        std::lock_guard<std::mutex> hold(framesLock);
        if (f.messageId == kMessageEventAnswer) {
            answers.push_back(f);
            uint32_t id = 0;
            if (f.payload.size() >= 4) std::memcpy(&id, f.payload.data(), 4);
            return askedAbout.count(id) == 0 || d.Send(askedAbout[id]);
        }
        if (f.messageId != kBatch) return true;
        const size_t n = std::stoul(f.payload.substr(1));
        const size_t round = n / kEvery;
        const std::string reply = ScriptedDaemon::ReplyRecord(f.secondWord, "re:" + f.payload);
        if (n % kEvery != 0 || n == 0) return d.Send(reply);
        if (round % 3 == 1)
            return d.Send(reply + ScriptedDaemon::NoteRecord(kNotifyCacheUpdate,
                                                             Words({static_cast<uint32_t>(n), 0})));
        if (round % 3 == 2)
            return d.Send(reply + ScriptedDaemon::NoteRecord(kNotifyCallbackValue,
                                                             Words({static_cast<uint32_t>(n)})));
        // The question about this request, its reply once it has been answered; the replies
        // of the later requests meanwhile come ahead of it.
        TBuffer question;
        question.WriteU32(f.secondWord);
        question.WritePString(Kiv::PString("Replace?"));
        question.WriteKUID(KUID(1, static_cast<int32_t>(n)));
        askedAbout[f.secondWord] = reply;
        return d.Send(
            ScriptedDaemon::NoteRecord(kNotifyEventQuestion, transactiontest::Bytes(question)));
    };
    ScriptedDaemon daemon(database, script);
    WEXClientOptions options = StartupOptions();
    options.notificationCallback = [](uint32_t value) {
        std::lock_guard<std::mutex> hold(seenLock);
        values.emplace_back(value, Kiv::Thread::GetCurrentId());
    };
    ASSERT_TRUE(WEXOpenDatabase(options));
    SetWEXCacheUpdateHandler([](TStream& payload) {
        const uint32_t number = payload.ReadU32Value();
        std::lock_guard<std::mutex> hold(seenLock);
        updates.emplace_back(number, taken.load(), Kiv::Thread::GetCurrentId());
    });

    std::vector<std::string> replies;
    std::atomic<bool> done{false};
    std::thread requester([&] {
        requesterThread = Kiv::Thread::GetCurrentId();
        WEXSendRequests(kBatch, kCount, BuildNumbered, [&](size_t i, bool answered, TStream& r) {
            replies.push_back(std::to_string(i) + (answered ? " " + ReadAll(r) : " unanswered"));
            ++taken;
            return true;
        });
        done = true;
    });
    // The main thread polls meanwhile: the questions are asked from it.
    const bool finished = PollMainThreadUntil([&] { return done.load(); });
    if (!finished) daemon.Stop();
    requester.join();
    ASSERT_TRUE(finished);

    ASSERT_EQ(replies.size(), kCount);
    for (size_t i = 0; i < kCount; ++i)
        ASSERT_EQ(replies[i], std::to_string(i) + " re:n" + std::to_string(i));
    const size_t rounds = (kCount - 1) / kEvery;
    ASSERT_TRUE(PollMainThreadUntil([&] {
        std::lock_guard<std::mutex> hold(seenLock);
        std::lock_guard<std::mutex> frames(framesLock);
        return values.size() == (rounds + 1) / 3 && answers.size() == askedAbout.size();
    }));
    std::lock_guard<std::mutex> hold(seenLock);
    ASSERT_EQ(updates.size(), (rounds + 2) / 3);
    for (size_t k = 0; k < updates.size(); ++k) {
        const auto& [number, takenThen, thread] = updates[k];
        EXPECT_EQ(number, (3 * k + 1) * kEvery);
        // The reply behind the update was not handed over before the update ran.
        EXPECT_LE(takenThen, number + 1) << number;
        EXPECT_NE(thread, requesterThread.load());
        EXPECT_NE(thread, mainThread);
    }
    for (size_t k = 0; k < values.size(); ++k)
        EXPECT_EQ(values[k],
                  std::make_pair(static_cast<uint32_t>((3 * k + 2) * kEvery), mainThread));
    std::lock_guard<std::mutex> frames(framesLock);
    ASSERT_EQ(askedAbout.size(), rounds / 3);
    std::set<std::string> expected;
    for (const auto& [id, reply] : askedAbout)
        expected.insert(Words({id, kEventAnswerNoHandler}));
    std::set<std::string> got;
    for (const Frame& f : answers)
        got.insert(f.payload);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);
}

// A request of another thread goes out while the batch's requests wait; the daemon answers it
// between the batch's first two replies, and the batch's `take` of the first one waits for that
// request to be answered. The batch's requester, no longer alone on the link, leaves the other
// reply to the reader thread, which hands it over at once.
TEST_F(BatchTest, AnotherRequesterGetsItsReplyWhileTheBatchTakesOne) {
    constexpr size_t kCount = 3;
    std::mutex lock;
    std::vector<Frame> held;
    ScriptedDaemon::Script script =
        HoldingBatch(lock, held, 0, [&](const Frame& f) -> std::optional<std::string> {
            if (f.messageId != kAsk || held.size() != kCount) return std::nullopt;
            return ScriptedDaemon::ReplyRecord(f.secondWord, "re:" + f.payload);
        });
    ScriptedDaemon daemon(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    const uint64_t takenOver = WEXCountKeptReadingsTaken();

    std::atomic<bool> otherDone{false};
    std::vector<std::string> replies;
    bool otherSeenInTake = false;
    std::thread batch([&] {
        WEXSendRequests(kBatch, kCount, BuildNumbered, [&](size_t i, bool answered, TStream& r) {
            if (i == 0) otherSeenInTake = Eventually([&] { return otherDone.load(); });
            replies.push_back(answered ? ReadAll(r) : "unanswered");
            return true;
        });
    });
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> hold(lock);
        return held.size() == kCount;
    }));
    std::string answer;
    const bool ok = Request(kAsk, "other", &answer);
    otherDone = true;
    batch.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, "re:other");
    EXPECT_TRUE(otherSeenInTake) << "the other request waited for the batch's take";
    // Not even for a while: the batch never kept the reading from the other reply.
    EXPECT_EQ(WEXCountKeptReadingsTaken(), takenOver);
    EXPECT_EQ(replies, (std::vector<std::string>{"re:n0", "re:n1", "re:n2"}));
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);
}

// The batch's `take` of its first reply waits for a content-service update that the daemon sent
// behind the second reply: the batch, which reads on for the second, keeps the reading while
// `take` runs, and the reader thread, seeing it kept and not come back for, reads on itself.
TEST_F(BatchTest, ATakeThatWaitsForANotificationBehindTheNextReplyGetsIt) {
    constexpr size_t kCount = 3;
    static std::atomic<int> updates{0};
    updates = 0;
    std::mutex lock;
    std::vector<Frame> held;
    // In one piece, so that all of it is in the batch's hands when it reads the first reply.
    ScriptedDaemon::Script script =
        HoldingBatch(lock, held, 1, [&](const Frame&) -> std::optional<std::string> {
            if (held.size() != kCount) return std::nullopt;
            return ScriptedDaemon::NoteRecord(kNotifyCacheUpdate, Words({7}));
        });
    ScriptedDaemon daemon(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    SetWEXCacheUpdateHandler([](TStream&) { ++updates; });
    const uint64_t takenOver = WEXCountKeptReadingsTaken();

    std::vector<std::string> replies;
    bool updateSeenInTake = false;
    WEXSendRequests(kBatch, kCount, BuildNumbered, [&](size_t i, bool answered, TStream& r) {
        if (i == 0) updateSeenInTake = Eventually([] { return updates.load() == 1; });
        replies.push_back(answered ? ReadAll(r) : "unanswered");
        return true;
    });
    EXPECT_TRUE(updateSeenInTake) << "the update waited for the batch's take";
    EXPECT_GT(WEXCountKeptReadingsTaken(), takenOver);
    EXPECT_EQ(replies, (std::vector<std::string>{"re:n0", "re:n1", "re:n2"}));
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);
}

// The daemon goes away partway through a batch: at a record's end, before any reply, or in the
// middle of a reply. Every request is handed over, those answered first and in order, the rest
// unanswered and counted so, their cause the dropped link; nothing is left waiting.
TEST_F(BatchTest, ADroppedLinkHandsTheRestOverUnanswered) {
    struct Case {
        const char* name;
        size_t answered;  // replies sent before the daemon goes
        bool cutReply;    // and half of the next one
    };
    const Case cases[] = {{"before any reply", 0, false},
                          {"at a record's end", 120, false},
                          {"inside a reply", 120, true}};
    constexpr size_t kCount = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<size_t> seen{0};
        ScriptedDaemon::Script script;
        script.onFrame = [&](ScriptedDaemon& d, const Frame& f) {
            if (f.messageId != kBatch) return true;
            if (seen++ < c.answered)
                return d.Send(ScriptedDaemon::ReplyRecord(f.secondWord, "re:" + f.payload));
            if (c.cutReply) d.Send(ScriptedDaemon::ReplyRecord(f.secondWord, "cut").substr(0, 13));
            return false;
        };
        ScriptedDaemon daemon(database, script);
        ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));

        const uint64_t unansweredBefore = WEXCountUnansweredRequests();
        std::vector<std::pair<size_t, bool>> taken;
        WEXSendRequests(kBatch, kCount, BuildNumbered, [&](size_t i, bool answered, TStream&) {
            taken.emplace_back(i, answered);
            return true;
        });
        ASSERT_EQ(taken.size(), kCount);
        size_t answered = 0;
        while (answered < kCount && taken[answered].second)
            ++answered;
        // Replies sent just before the daemon went may be lost with the link.
        EXPECT_LE(answered, c.answered);
        for (size_t i = 0; i < kCount; ++i)
            EXPECT_EQ(taken[i], std::make_pair(i, i < answered)) << i;
        EXPECT_EQ(WEXCountUnansweredRequests(), unansweredBefore + kCount - answered);
        EXPECT_EQ(WEXLastNoReplyCause(), WEXNoReplyCause::kLinkDropped);
        EXPECT_EQ(WEXCountPendingTransactions(), 0u);
        WEXCloseDatabase();
        WEXClientDisconnect(true);
    }
}

// The database not open, the first window cannot go out: every request is handed over unanswered,
// the daemon not reached, and none is left in the table.
TEST_F(BatchTest, ABatchThatCannotGoOutHandsEveryRequestOverUnreached) {
    const uint64_t unansweredBefore = WEXCountUnansweredRequests();
    size_t taken = 0;
    WEXSendRequests(kBatch, kWEXRequestsInFlight + 10, BuildNumbered,
                    [&](size_t i, bool answered, TStream&) {
                        EXPECT_EQ(i, taken++);
                        EXPECT_FALSE(answered);
                        return true;
                    });
    EXPECT_EQ(taken, kWEXRequestsInFlight + 10);
    EXPECT_EQ(WEXCountUnansweredRequests(), unansweredBefore + kWEXRequestsInFlight + 10);
    EXPECT_EQ(WEXLastNoReplyCause(), WEXNoReplyCause::kNotReached);
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);
}

// `take` stops the batch while many replies are still due: they are read and dropped before
// the batch returns, so none turns up later as a reply nobody waits for, and the next request
// is answered.
TEST_F(BatchTest, ABatchStoppedEarlyLeavesNoReplyBehind) {
    ScriptedDaemon::Script script;
    script.onFrame = [](ScriptedDaemon& d, const Frame& f) {
        if (f.messageId != kBatch && f.messageId != kAsk) return true;
        return d.Send(ScriptedDaemon::ReplyRecord(f.secondWord, "re:" + f.payload));
    };
    ScriptedDaemon daemon(database, script);
    ASSERT_TRUE(WEXOpenDatabase(StartupOptions()));
    std::vector<size_t> taken;
    WEXSendRequests(kBatch, 900, BuildNumbered, [&](size_t i, bool answered, TStream&) {
        EXPECT_TRUE(answered);
        taken.push_back(i);
        return i < 10;
    });
    EXPECT_EQ(taken.size(), 11u);
    EXPECT_EQ(WEXCountPendingTransactions(), 0u);
    std::string answer;
    EXPECT_TRUE(Request(kAsk, "after", &answer));
    EXPECT_EQ(answer, "re:after");
    std::lock_guard<std::mutex> hold(logLock);
    for (const std::string& line : log)
        EXPECT_EQ(line.find("received reply for unknown"), std::string::npos) << line;
}

}  // namespace
