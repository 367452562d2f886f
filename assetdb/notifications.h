// The daemon's notifications: what the reader thread does with each one it reads. Types 3
// (report lines for a request's results log), 4 (a content-service record changed), 5 (the
// command host's latest call is wanted no more), 6 (a notice for the user about a request
// still waiting) and 7 (a request the stopping daemon leaves unanswered) are carried out at
// once on the reader thread; types 0 (a value for the client's notification callback), 1 (a
// command-host call) and 2 (a question for a request's event handler) are queued and reach the
// main thread as queued main-thread calls, one per notification, in arrival order; a question is
// then answered on a short-lived thread of its own so that the main thread never waits for a
// handler.
#pragma once

#include <cstdint>
#include <memory>

#include "assetdb/link_records.h"
#include "configdata/kuid.h"
#include "platform/kiv/base/pstring.h"

class TStream;

// Notification types.
constexpr uint32_t kNotifyCallbackValue = 0;
constexpr uint32_t kNotifyCommandHostCall = 1;
constexpr uint32_t kNotifyEventQuestion = 2;
constexpr uint32_t kNotifyReportLines = 3;
constexpr uint32_t kNotifyCacheUpdate = 4;
// To the command host: whoever asked for the latest call sent has gone; no payload. It raises
// the stop request (foundation/stop_request.h), which the call's work looks at as it goes. The
// call may still wait for the main thread when the stop comes: calls are numbered as they arrive,
// a stop is for the latest call received before it, and a call that begins clears a stop only
// when it was for an earlier call.
constexpr uint32_t kNotifyStopCall = 5;
// To a client: u32 transaction id, then a text (u32 length, bytes) about that request, such as
// why it waits; said on standard error at once while the request is still waited for, since the
// results log is printed only when the command ends.
constexpr uint32_t kNotifyNotice = 6;
// To a client: u32 transaction id. The daemon is stopping and leaves that request unanswered;
// it fails at once, its cause said so (WEXNoReplyCause::kDaemonStopped).
constexpr uint32_t kNotifyUnanswered = 7;
// The reason the stop request gives when the daemon sends kNotifyStopCall.
inline constexpr const char* kStopRequesterGone = "whoever asked for it has gone";

// The command host's call handler: reads the call from the payload and writes its answer,
// which the dispatcher posts back (message 141). None while no command host runs: calls are
// then dropped without an answer.
using WEXCommandHostCallback = void (*)(TStream& payload, TStream& answer);
void SetWEXCommandHostCallback(WEXCommandHostCallback callback);
WEXCommandHostCallback GetWEXCommandHostCallback();

// The content-service cache's update handler: takes the payload (a u64 record id, then the
// record). None: updates are read and dropped.
using WEXCacheUpdateHandler = void (*)(TStream& payload);
void SetWEXCacheUpdateHandler(WEXCacheUpdateHandler handler);
WEXCacheUpdateHandler GetWEXCacheUpdateHandler();

// Reader thread: after a notification's tag, reads the notification and queues it. False (the
// reader stops) when it could not be read whole.
bool WEXClientReadNotification(WEXRecordSource& source);
// Carries out types 3 to 7 at once; queues types 0 to 2 for the main thread; drops others.
void QueueNotification(std::unique_ptr<WEXNotification> notification);
// The queued main-thread call: takes the oldest queued notification and carries it out.
int RunNextNotification(void* unused);
// Carries out one notification on the calling thread. Types above 7 are ignored.
void DispatchNotification(uint32_t type, TBuffer& payload);
// At close: frees the queued notifications and waits for the question threads to end.
void DiscardNotifications();
uint32_t CountQueuedNotifications();

// A daemon's question (type 2): the request it is about, its text and the asset.
struct WEXEventQuestion {
    uint32_t transactionId = 0;
    Kiv::PString text;
    KUID asset;
};
// False when not even the request's id is there; a missing text or asset stays empty or null.
bool ReadEventQuestion(TStream& payload, WEXEventQuestion& out);
