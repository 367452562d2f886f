// The seam through which every request wrapper of this subsystem reaches the daemon: start-up
// installs the daemon link's transaction and post calls here (their signatures are the link's
// own, so they are installed as they are). Without them every request and post fails and logs
// that the link is not available in this build; nothing is ever answered on the daemon's
// behalf. Tests install a scripted transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class TStream;
class ResultsLog;
class WEXClientEventHandler;

// Sends the bytes from the payload's position to its end as request messageId and writes the
// reply's bytes to `reply` at its position. The event handler answers the daemon's questions
// during the request, the daemon's report lines for it are collected in the results log, and
// keepLog keeps that association after the request. False when the daemon could not be reached
// or did not answer.
using WEXTransactCall = bool (*)(uint32_t messageId, TStream& payload, TStream* reply,
                                 WEXClientEventHandler* eventHandler, ResultsLog* resultsLog,
                                 bool keepLog);
// Sends the payload one-way; false when it could not be sent.
using WEXPostCall = bool (*)(uint32_t messageId, TStream& payload);

// Several requests of one id: `build` writes the payload of the index-th, `take` is handed its
// reply (answered: whether it came, the reply at its start) and returns false to stop.
using WEXBuildPayload = std::function<void(size_t index, TStream& payload)>;
using WEXTakeReply = std::function<bool(size_t index, bool answered, TStream& reply)>;
// Sends the requests with several in flight on the link at once and hands their replies to
// `take` in the order of the requests; a request that gets no reply is handed over unanswered,
// the transport having said why (WEXNoteNoReplyCause). Once `take` returns false no further
// request is sent or handed over.
using WEXTransactManyCall = void (*)(uint32_t messageId, size_t count, const WEXBuildPayload& build,
                                     const WEXTakeReply& take);

struct WEXTransport {
    WEXTransactCall transact = nullptr;
    WEXPostCall post = nullptr;
    // Optional: without it, several requests go one after the other through `transact`.
    WEXTransactManyCall transactMany = nullptr;
};

// Installs the transport (a default-constructed one removes it).
void WEXSetTransport(const WEXTransport& transport);
WEXTransport WEXGetTransport();
// Installs the daemon link's WEXClientTransact and WEXClientPost; start-up calls it once the
// database is open.
void WEXUseDaemonLink();

// What a request hands the link besides its payload.
struct WEXRequestExtras {
    WEXClientEventHandler* eventHandler = nullptr;
    ResultsLog* resultsLog = nullptr;
    bool keepLog = false;
    // False for a request whose lost reply leaves nothing untold: a handle's close (a daemon
    // that went has forgotten its handles, and the asset stays as the command left it). Such a
    // request is not counted among the unanswered, so that a command whose work is done is not
    // failed by a close on its way out.
    bool lossCounts = true;
};

// One request through the installed transport.
bool WEXSendRequest(uint32_t messageId, TStream& payload, TStream& reply,
                    const WEXRequestExtras& extras = {});
// One one-way post through the installed transport.
bool WEXSendPost(uint32_t messageId, TStream& payload);
// `count` requests of one id through the installed transport, several in flight at once where
// it can (see WEXTransactManyCall); each unanswered one is counted as WEXSendRequest counts it.
void WEXSendRequests(uint32_t messageId, size_t count, const WEXBuildPayload& build,
                     const WEXTakeReply& take);

// Why a request (or post) of this thread got no reply. A daemon that answers "no" is not among
// them: a caller that sees a wrapper's failure value tells the two apart by the count below, so
// that a lost daemon is never reported as a refusal, nor an unanswered request as success.
enum class WEXNoReplyCause : uint8_t {
    kNone,
    kUnknown,        // the transport failed without saying why
    kNotReached,     // the frame never went out: no daemon could be reached
    kLinkDropped,    // the frame went out and the link dropped before the reply came
    kDaemonStopped,  // the daemon said it was stopping and would not answer it
};
// The requests and posts of the calling thread so far that got no reply, and the cause of the
// latest of them.
uint64_t WEXCountUnansweredRequests();
WEXNoReplyCause WEXLastNoReplyCause();
// The cause of the first request of the calling thread left unanswered once `count` of them
// were (a count read before: WEXCountUnansweredRequests); kNone when none has been since. A
// request cut by a dropped link is mostly followed by others that cannot reach the daemon: the
// cut one's cause is what tells the user what happened, so a report of several lost replies
// names the first.
WEXNoReplyCause WEXNoReplyCauseAfter(uint64_t count);
// The transport says why its request is failing, before it returns false.
void WEXNoteNoReplyCause(WEXNoReplyCause cause);
// The cause as the end of a sentence: "the asset-database daemon could not be reached".
const char* WEXNoReplyCauseText(WEXNoReplyCause cause);
