// The request seam's account of lost replies: every request or post that got no reply is
// counted, and the cause a report names is that of the first one lost since a count read
// before (the request that was cut), not that of the requests that failed after it.
#include "assetdb/request_sender.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "foundation/tbuffer.h"

namespace {

using enum WEXNoReplyCause;

// What the transport does with one request or post: answers it, or fails it saying why (kNone:
// without saying). `mark`: the count is read before this step.
struct Step {
    bool answered = false;
    WEXNoReplyCause cause = kNone;
    bool post = false;
    bool mark = false;
};
constexpr Step kAnswered{true};
constexpr Step Lost(WEXNoReplyCause cause) {
    return {false, cause};
}
constexpr Step Marked(Step step) {
    step.mark = true;
    return step;
}

// A transport that plays its steps in order. One that answers may still have said a cause
// first: it must not stick to a later request that fails without saying why.
class StepTransport {
public:
    StepTransport() : previous_(WEXGetTransport()) {
        current_ = this;
        WEXSetTransport({&Transact, &Post});
    }
    ~StepTransport() {
        WEXSetTransport(previous_);
        current_ = nullptr;
    }
    StepTransport(const StepTransport&) = delete;
    StepTransport& operator=(const StepTransport&) = delete;

    void Play(const Step& step) { steps_.push_back(step); }

private:
    static bool Next() {
        Step step = current_->steps_.front();
        current_->steps_.pop_front();
        if (step.cause != kNone) WEXNoteNoReplyCause(step.cause);
        return step.answered;
    }
    static bool Transact(uint32_t, TStream&, TStream*, WEXClientEventHandler*, ResultsLog*, bool) {
        return Next();
    }
    static bool Post(uint32_t, TStream&) { return Next(); }

    static inline StepTransport* current_ = nullptr;
    WEXTransport previous_;
    std::deque<Step> steps_;
};

void Send(const Step& step) {
    TBuffer payload;
    TBuffer reply;
    if (step.post)
        WEXSendPost(1, payload);
    else
        WEXSendRequest(1, payload, reply);
}

TEST(NoReplyCause, AReportNamesTheFirstRequestLostSinceItsMark) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        WEXNoReplyCause first;  // since the mark (the start, unless a step is marked)
        WEXNoReplyCause last;
    };
    const Step kPostNotSent{.cause = kNotReached, .post = true};
    const Case cases[] = {
        {"a request cut by a dropped link, then one that cannot reach the daemon",
         {Lost(kLinkDropped), Lost(kNotReached)},
         kLinkDropped,
         kNotReached},
        {"answered requests before the cut, and a post that could not be sent after it",
         {kAnswered, kAnswered, Lost(kLinkDropped), kPostNotSent, Lost(kNotReached)},
         kLinkDropped,
         kNotReached},
        {"a request the stopping daemon left unanswered, then one cut by the link's end",
         {Lost(kDaemonStopped), Lost(kLinkDropped), Lost(kNotReached)},
         kDaemonStopped,
         kNotReached},
        {"a daemon that could not be reached at all",
         {Lost(kNotReached), Lost(kNotReached)},
         kNotReached,
         kNotReached},
        {"a mark after a loss already reported: the next one lost is named",
         {Lost(kLinkDropped), Marked(kAnswered), Lost(kNotReached), Lost(kLinkDropped)},
         kNotReached,
         kLinkDropped},
        {"a mark after the last loss, and nothing lost since",
         {Lost(kLinkDropped), Marked(kAnswered), kAnswered},
         kNone,
         kLinkDropped},
        {"a transport that fails without saying why",
         {Lost(kNone), Lost(kLinkDropped)},
         kUnknown,
         kLinkDropped},
        {"a cause said for a request that was answered names no later loss",
         {{true, kLinkDropped}, Lost(kNone)},
         kUnknown,
         kUnknown},
    };
    for (const Case& c : cases) {
        StepTransport transport;
        uint64_t mark = WEXCountUnansweredRequests();
        for (const Step& step : c.steps) {
            transport.Play(step);
            if (step.mark) mark = WEXCountUnansweredRequests();
            const uint64_t before = WEXCountUnansweredRequests();
            Send(step);
            // Every loss is counted, whatever is reported of it.
            EXPECT_EQ(WEXCountUnansweredRequests(), before + (step.answered ? 0 : 1)) << c.what;
        }
        EXPECT_EQ(WEXNoReplyCauseAfter(mark), c.first) << c.what;
        EXPECT_EQ(WEXLastNoReplyCause(), c.last) << c.what;
    }
}

TEST(NoReplyCause, WithoutATransportEveryRequestAndPostIsNotReached) {
    const WEXTransport previous = WEXGetTransport();
    WEXSetTransport({});
    const uint64_t mark = WEXCountUnansweredRequests();
    Send(Step{});
    Send(Step{.post = true});
    WEXSetTransport(previous);
    EXPECT_EQ(WEXCountUnansweredRequests(), mark + 2);
    EXPECT_EQ(WEXNoReplyCauseAfter(mark), kNotReached);
}

// Only so many changes of cause are kept: one older than those is said to be unknown, never
// given another request's cause, and the recent ones stay exact.
TEST(NoReplyCause, ALossOlderThanThoseKeptHasNoMadeUpCause) {
    StepTransport transport;
    const uint64_t mark = WEXCountUnansweredRequests();
    constexpr int kLosses = 2000;
    for (int i = 0; i < kLosses; ++i) {
        const Step step = Lost(i % 2 == 0 ? kLinkDropped : kNotReached);
        transport.Play(step);
        Send(step);
    }
    EXPECT_EQ(WEXNoReplyCauseAfter(mark), kUnknown);
    EXPECT_EQ(WEXNoReplyCauseAfter(mark + kLosses - 2), kLinkDropped);
    EXPECT_EQ(WEXNoReplyCauseAfter(mark + kLosses - 1), kNotReached);
    EXPECT_EQ(WEXNoReplyCauseAfter(mark + kLosses), kNone);
}

TEST(NoReplyCause, EachCauseReadsAsTheEndOfASentence) {
    const std::pair<WEXNoReplyCause, std::string> cases[] = {
        {kNotReached, "the asset-database daemon could not be reached"},
        {kLinkDropped, "the link to the asset-database daemon dropped before it answered"},
        {kDaemonStopped, "the asset-database daemon stopped before it answered"},
        {kUnknown, "the asset-database daemon did not answer"},
    };
    for (const auto& [cause, text] : cases)
        EXPECT_EQ(WEXNoReplyCauseText(cause), text);
}

}  // namespace
