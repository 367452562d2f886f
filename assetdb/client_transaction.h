// The requests in flight on the daemon link. Each request has a client transaction id that the
// daemon's reply (and its questions and report lines) carry back; the pending table maps the
// id to the requester waiting for it. The reader thread delivers each reply here whole, waking
// its requester once (a requester alone on the link reads its own reply instead, and so does
// the requester of a batch while every request waiting is its own: see request_batch.h), and
// fails every request of a link that dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "assetdb/link_records.h"
#include "assetdb/reading_seat.h"
#include "foundation/tbuffer.h"

class ResultsLog;
class TStream;
class WEXClientEventHandler;
class WEXLinkRecordSource;
class WEXRequestBatch;
struct KUID;
struct WEXPendingOwner;
struct WEXPendingTable;

namespace Kiv {
class PString;
}

class WEXClientTransaction;
// The pending table's map: client transaction id to its request.
using WEXPendingMap = std::map<uint32_t, WEXClientTransaction*>;

class WEXClientTransaction {
public:
    WEXClientTransaction(WEXClientEventHandler* eventHandler, ResultsLog* resultsLog, bool keepLog);
    // Unregisters, then waits until no question to its handler is still being answered.
    ~WEXClientTransaction();
    WEXClientTransaction(const WEXClientTransaction&) = delete;
    WEXClientTransaction& operator=(const WEXClientTransaction&) = delete;

    // Takes the next id (never 0, never one still pending), enters the request in the pending
    // table and, when it has a results log, enters the log under the id in the results map.
    void Register();
    // Leaves the pending table and, unless the log is kept, takes the id out of the results
    // map; clears the failed flag. A reply's arrival does the same.
    void Unregister();
    // The frame went out on that link. When the link has dropped meanwhile (its reader has
    // already failed the link's requests), the request fails at once: no reply can come.
    void MarkSent(uint32_t link);
    // Waits for the reply or the link's drop; false when the id is 0 or the link dropped.
    bool Wait();
    // After Wait: the reply's bytes; null when they could not all be kept. The caller owns them.
    std::unique_ptr<WEXReplyBytes> TakeReply() { return std::move(reply_); }

    uint32_t GetId() const { return id_; }
    // The link whose reader delivered the reply.
    uint32_t GetReplyLink() const { return replyLink_; }

    // Reader thread: the reply for the id came in whole on the link (its bytes, or null when
    // they could not be kept). False (with a log line) when nobody waits for it.
    static bool ReceiveReply(uint32_t id, uint32_t link,
                             std::unique_ptr<WEXReplyBytes> body = nullptr);
    // Reader thread: the daemon is stopping and leaves the request of that id unanswered; it
    // fails at once, as it would when its link dropped, and LeftUnansweredByDaemon says why.
    // False when nobody waits for it.
    static bool ReceiveUnanswered(uint32_t id);
    // After a Wait that failed: the daemon said it would not answer (rather than the link
    // dropping under the request).
    bool LeftUnansweredByDaemon() const { return leftByDaemon_; }
    // Answers the daemon's question for the request of that id: kEventAnswerNoRequest when
    // none waits, kEventAnswerNoHandler when it has no handler, else the handler's code. The
    // request stays alive while its handler runs.
    static uint32_t AskHandler(uint32_t id, const Kiv::PString& question, const KUID& asset);

    // After MarkSent: when this is the only request waiting and the link's reader thread is
    // idle, receives the reply here, so that the request costs one wake-up (this thread's, by
    // the reply) instead of two (the reader thread's, then this thread's by the reader).
    // Stops without waiting further at anything but a reply, which stays the reader thread's.
    void ReadOwnReply();

private:
    friend void FailAllTransactions(uint32_t link);
    friend class WEXRequestBatch;
    // Those ending in Locked are called with the transaction lock held.
    void RegisterLocked(WEXPendingTable& p);
    void UnregisterLocked(WEXPendingTable& p);
    void MarkSentLocked(WEXPendingTable& p, uint32_t link);
    // Takes the request, found at `it` (the table's end: not found), out of the table.
    void LeaveTableLocked(WEXPendingTable& p, WEXPendingMap::iterator it);
    // The reply came for the request found at `it`: out of the table, its bytes kept, its
    // requester woken.
    void DeliverLocked(WEXPendingTable& p, WEXPendingMap::iterator it, uint32_t link,
                       std::unique_ptr<WEXReplyBytes> body);
    // Answered or failed: wakes the requester if it waits.
    void FinishLocked();
    // Waits once (the caller checks again what it waits for) after making sure that the reader
    // thread will read what is due.
    void WaitLocked(std::unique_lock<std::mutex>& hold);
    // The calling thread's wake-up while it waits.
    static std::condition_variable& ThreadWake();

    uint32_t id_ = 0;
    WEXClientEventHandler* eventHandler_;
    ResultsLog* resultsLog_;
    bool keepLog_;
    bool registered_ = false;
    bool answered_ = false;
    bool failed_ = false;
    bool leftByDaemon_ = false;
    uint32_t sentOnLink_ = 0;  // 0 until the frame is out
    uint32_t replyLink_ = 0;
    std::unique_ptr<WEXReplyBytes> reply_;
    // Its entry of the table while it is out of the table, so that registering it again (a
    // batch's transactions serve request after request) costs no allocation.
    WEXPendingMap::node_type entry_;
    uint32_t asking_ = 0;  // questions to the handler being answered
    // The requester's wake-up while it waits (one per thread, so none is made per request).
    std::condition_variable* waiter_ = nullptr;
    // The batch the request belongs to, if any.
    WEXPendingOwner* owner_ = nullptr;
};

// Reader thread, its link lost: every request whose frame went out on that link fails and is
// woken. Requests not yet sent are left alone: they go out on the next link.
void FailAllTransactions(uint32_t link);

// Sends a request and waits for its reply (the link's transact hook): registers, sends the
// frame, waits, then writes the reply's bytes, which the reader read whole, into `reply` at
// its position (nothing kept when reply is null). False when it could not be sent, the link
// dropped, or the reply did not fit the stream.
bool WEXClientTransactAndWait(uint32_t messageId, TStream& payload, TStream* reply,
                              WEXClientEventHandler* eventHandler, ResultsLog* resultsLog,
                              bool keepLog);

// For tests: the next id the counter hands out, the number of pending requests, the readings
// kept for a batch that the reader thread took because the batch did not come back for them,
// and forgetting the drops of made-up link numbers (real links are numbered upwards and never
// reused).
void WEXSetTransactionCounter(uint32_t next);
uint32_t WEXCountPendingTransactions();
uint64_t WEXCountKeptReadingsTaken();
void WEXForgetDroppedLinks();
