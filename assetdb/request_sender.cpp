#include "assetdb/request_sender.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "assetdb/daemon_link.h"
#include "assetdb/request_batch.h"
#include "foundation/tbuffer.h"
#include "platform/kiv/base/log.h"
#include "platform/kiv/base/text.h"

namespace {

std::atomic<WEXTransactCall> gTransact{nullptr};
std::atomic<WEXPostCall> gPost{nullptr};
std::atomic<WEXTransactManyCall> gTransactMany{nullptr};

// A stretch of unanswered requests that share a cause: the first of them by its number (the
// count of unanswered requests once it was counted) and the cause.
struct CauseRun {
    uint64_t first;
    WEXNoReplyCause cause;
};
// The runs kept: a request cut by a dropped link is mostly followed by a few that cannot reach
// the daemon, so a thread seldom has more than two runs a command; the oldest go beyond this.
constexpr size_t kCauseRunsKept = 256;

// Per thread, since each requester waits for its own replies.
thread_local uint64_t tUnanswered = 0;
thread_local std::vector<CauseRun> tRuns;
// What the transport said about the request in flight on this thread.
thread_local WEXNoReplyCause tNoted = WEXNoReplyCause::kNone;

bool CountUnanswered(WEXNoReplyCause fallback) {
    ++tUnanswered;
    const WEXNoReplyCause cause = tNoted != WEXNoReplyCause::kNone ? tNoted : fallback;
    if (tRuns.empty() || tRuns.back().cause != cause) {
        if (tRuns.size() == kCauseRunsKept)
            tRuns.erase(tRuns.begin(), tRuns.begin() + kCauseRunsKept / 2);
        tRuns.push_back({tUnanswered, cause});
    }
    return false;
}

bool NotAvailable(const char* what, uint32_t messageId) {
    Kiv::Log::Write(Kiv::String::Printf(
        "WEXSendRequest> %s %u failed: the daemon link is not available in this build", what,
        messageId));
    return false;
}

}  // namespace

void WEXSetTransport(const WEXTransport& transport) {
    gTransact.store(transport.transact);
    gPost.store(transport.post);
    gTransactMany.store(transport.transactMany);
}

WEXTransport WEXGetTransport() {
    return {gTransact.load(), gPost.load(), gTransactMany.load()};
}

void WEXUseDaemonLink() {
    WEXSetTransport({&WEXClientTransact, &WEXClientPost, &WEXClientTransactMany});
}

bool WEXSendRequest(uint32_t messageId, TStream& payload, TStream& reply,
                    const WEXRequestExtras& extras) {
    WEXTransactCall transact = gTransact.load();
    tNoted = WEXNoReplyCause::kNone;
    if (transact == nullptr) {
        NotAvailable("request", messageId);
        return CountUnanswered(WEXNoReplyCause::kNotReached);
    }
    if (transact(messageId, payload, &reply, extras.eventHandler, extras.resultsLog,
                 extras.keepLog))
        return true;
    if (!extras.lossCounts) {
        tNoted = WEXNoReplyCause::kNone;
        return false;
    }
    return CountUnanswered(WEXNoReplyCause::kUnknown);
}

bool WEXSendPost(uint32_t messageId, TStream& payload) {
    WEXPostCall post = gPost.load();
    tNoted = WEXNoReplyCause::kNone;
    if (post == nullptr) {
        NotAvailable("post", messageId);
        return CountUnanswered(WEXNoReplyCause::kNotReached);
    }
    // A post that went out is never answered: only one that could not be sent counts.
    if (post(messageId, payload)) return true;
    return CountUnanswered(WEXNoReplyCause::kNotReached);
}

void WEXSendRequests(uint32_t messageId, size_t count, const WEXBuildPayload& build,
                     const WEXTakeReply& take) {
    WEXTransactManyCall many = gTransactMany.load();
    if (many == nullptr) {
        for (size_t i = 0; i < count; ++i) {
            TBuffer payload;
            build(i, payload);
            payload.Rewind();
            TBuffer reply;
            const bool answered = WEXSendRequest(messageId, payload, reply);
            if (!answered) reply.Reset();
            reply.Rewind();
            if (!take(i, answered, reply)) return;
        }
        return;
    }
    tNoted = WEXNoReplyCause::kNone;
    many(messageId, count, build, [&take](size_t i, bool answered, TStream& reply) {
        if (!answered) CountUnanswered(WEXNoReplyCause::kUnknown);
        tNoted = WEXNoReplyCause::kNone;
        return take(i, answered, reply);
    });
}

uint64_t WEXCountUnansweredRequests() {
    return tUnanswered;
}

WEXNoReplyCause WEXLastNoReplyCause() {
    return tRuns.empty() ? WEXNoReplyCause::kNone : tRuns.back().cause;
}

WEXNoReplyCause WEXNoReplyCauseAfter(uint64_t count) {
    if (count >= tUnanswered) return WEXNoReplyCause::kNone;
    // The run holding request count + 1: the last that begins at or before it.
    auto after =
        std::upper_bound(tRuns.begin(), tRuns.end(), count + 1,
                         [](uint64_t number, const CauseRun& run) { return number < run.first; });
    // Older than every run kept: its cause is forgotten, not made up.
    if (after == tRuns.begin()) return WEXNoReplyCause::kUnknown;
    return std::prev(after)->cause;
}

void WEXNoteNoReplyCause(WEXNoReplyCause cause) {
    tNoted = cause;
}

const char* WEXNoReplyCauseText(WEXNoReplyCause cause) {
    switch (cause) {
        case WEXNoReplyCause::kNotReached:
            return "the asset-database daemon could not be reached";
        case WEXNoReplyCause::kLinkDropped:
            return "the link to the asset-database daemon dropped before it answered";
        case WEXNoReplyCause::kDaemonStopped:
            return "the asset-database daemon stopped before it answered";
        case WEXNoReplyCause::kNone:
        case WEXNoReplyCause::kUnknown:
            break;
    }
    return "the asset-database daemon did not answer";
}
