/*
 * Tracks client requests in flight to the daemon in one process-wide table keyed by transaction
 * id, all guarded by the table's lock. A request registers for a fresh nonzero id and is sent. It
 * is then marked with its link number. If it is the only pending request, it reads its own reply;
 * otherwise it sleeps on its thread's condition variable. It ends when ReceiveReply delivers a
 * reply, when ReceiveUnanswered reports the daemon gave none, or when FailAllTransactions fails
 * its link. WEXClientTransactAndWait runs these steps in that order, and the destructor
 * unregisters, then waits out any handler question still running.
 */
#include "assetdb/client_transaction.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "assetdb/client_event_handler.h"
#include "assetdb/daemon_link.h"
#include "assetdb/link_records.h"
#include "assetdb/notifications.h"
#include "assetdb/pending_table.h"
#include "assetdb/reading_seat.h"
#include "assetdb/request_sender.h"
#include "configdata/kuid.h"
#include "foundation/logging.h"
#include "validation/global_results_map.h"

WEXPendingTable& WEXPending() {
    // The link joins a reader still running from its own destructor, at the process's end.
    static WEXPendingTable& pending = *new WEXPendingTable;
    return pending;
}

WEXClientTransaction::WEXClientTransaction(WEXClientEventHandler* eventHandler,
                                           ResultsLog* resultsLog, bool keepLog)
    : eventHandler_(eventHandler), resultsLog_(resultsLog), keepLog_(keepLog) {}

// Leaves the table first, so no new question can find this object. It then waits, with the lock
// released, until every AskHandler call using eventHandler_ has finished.
WEXClientTransaction::~WEXClientTransaction() {
    WEXPendingTable& p = WEXPending();
    std::unique_lock<std::mutex> hold(p.lock);
    UnregisterLocked(p);
    p.answered.wait(hold, [this] { return asking_ == 0; });
}

void WEXClientTransaction::Register() {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    RegisterLocked(p);
}

void WEXClientTransaction::RegisterLocked(WEXPendingTable& p) {
    // A second Register without an Unregister keeps the current id.
    if (registered_) return;
    // After a wrap the counter could meet a request that is still waiting; that id is skipped.
    // Ids mostly grow, so each goes in at the table's end.
    uint32_t id = p.counter;
    // entry_ is the map node kept from the last LeaveTableLocked. Reusing it avoids an allocation.
    // A failed insert leaves the node in entry_, and the loop moves on to the next id.
    for (;; ++id) {
        // 0 is never handed out; Wait treats an id of 0 as never registered.
        if (id == 0) continue;
        if (entry_.empty()) {
            // try_emplace returns the existing element when the id is taken, so the check against
            // this tells whether the id was free.
            if (p.table.try_emplace(p.table.end(), id, this)->second == this) break;
            continue;
        }
        entry_.key() = id;
        entry_.mapped() = this;
        p.table.insert(p.table.end(), std::move(entry_));
        if (entry_.empty()) break;  // taken by the table: the id was free
    }
    // Wraps past 0. For example, an id of 0xFFFFFFFF sets the counter to 1.
    p.counter = id + 1 == 0 ? 1 : id + 1;
    id_ = id;
    // Clears the per-request state so that one object can register again after leaving the table.
    registered_ = true;
    answered_ = false;
    leftByDaemon_ = false;
    sentOnLink_ = 0;
    if (owner_ != nullptr) ++owner_->inTable;
    // The daemon's report lines for this request find the log by its id.
    if (resultsLog_ != nullptr) GlobalResultsMap::Set(id, resultsLog_);
}

void WEXClientTransaction::LeaveTableLocked(WEXPendingTable& p, WEXPendingMap::iterator it) {
    // end() means the entry is not this object's, so nothing is removed. Otherwise the node is
    // kept in entry_ for reuse.
    if (it != p.table.end()) entry_ = p.table.extract(it);
    registered_ = false;
    if (owner_ != nullptr) --owner_->inTable;
    // With keepLog_ set, the id-to-log mapping outlives the request.
    if (resultsLog_ != nullptr && !keepLog_) GlobalResultsMap::Erase(id_);
}

void WEXClientTransaction::Unregister() {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    UnregisterLocked(p);
}

void WEXClientTransaction::UnregisterLocked(WEXPendingTable& p) {
    if (registered_) {
        auto it = p.table.find(id_);
        // The entry at id_ counts as this object's only if it still points here.
        LeaveTableLocked(p, it != p.table.end() && it->second == this ? it : p.table.end());
    }
    // Cleared even when not registered, so a reused object starts without a failure.
    failed_ = false;
}

void WEXClientTransaction::MarkSent(uint32_t link) {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    MarkSentLocked(p, link);
}

void WEXClientTransaction::MarkSentLocked(WEXPendingTable& p, uint32_t link) {
    sentOnLink_ = link;
    // The link dropped before this call. FailAllTransactions skipped this request then, because
    // sentOnLink_ was still 0, so it fails here instead. For example, with droppedLink at 3, a
    // send on link 2 fails.
    if (registered_ && link <= p.droppedLink) {
        failed_ = true;
        FinishLocked();
    }
}

void WEXClientTransaction::FinishLocked() {
    // With no thread asleep, there is no one to wake; Wait checks the flags before it sleeps.
    if (waiter_ != nullptr) waiter_->notify_one();
}

std::condition_variable& WEXClientTransaction::ThreadWake() {
    // One per thread. waiter_ points at it only while that thread sleeps, so a finish wakes
    // exactly the sleeping requester.
    static thread_local std::condition_variable wake;
    return wake;
}

void WEXClientTransaction::WaitLocked(std::unique_lock<std::mutex>& hold) {
    WEXNudgeReaderLocked(WEXPending());
    std::condition_variable& wake = ThreadWake();
    waiter_ = &wake;
    // No predicate here, so Wait's loop re-checks the flags after any wake, spurious ones
    // included.
    wake.wait(hold);
    waiter_ = nullptr;
}

bool WEXClientTransaction::Wait() {
    if (id_ == 0) return false;
    WEXPendingTable& p = WEXPending();
    std::unique_lock<std::mutex> hold(p.lock);
    while (!answered_ && !failed_)
        WaitLocked(hold);
    // DeliverLocked clears failed_, so a reply that lands before the waiter wakes counts as
    // success.
    return !failed_;
}

namespace {

// What a requester reading its own reply does with the replies it meets: each goes to its own
// requester, as the reader thread would hand it over.
class ReplySink final : public WEXRecordSink {
public:
    ReplySink(uint32_t link, uint32_t mine) : link_(link), mine_(mine) {}
    bool OnReply(uint32_t transactionId, std::unique_ptr<WEXReplyBytes> body) override {
        // Replies for other ids still go through ReceiveReply, so each reaches its own requester,
        // or is logged if its id is unknown.
        if (transactionId == mine_) gotMine_ = true;
        return WEXClientTransaction::ReceiveReply(transactionId, link_, std::move(body));
    }
    // Not reached: the requester stops at a notification's tag and leaves it to the reader.
    void OnNotification(std::unique_ptr<WEXNotification> notification) override {
        QueueNotification(std::move(notification));
    }
    bool GotMine() const { return gotMine_; }

private:
    uint32_t link_;
    uint32_t mine_;
    bool gotMine_ = false;
};

}  // namespace

void WEXClientTransaction::ReadOwnReply() {
    WEXPendingTable& p = WEXPending();
    WEXReadingSeat* seat;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        seat = p.seat;
        // Only the one request waiting reads, so that no other requester's reply waits on it.
        if (seat == nullptr || p.reading != WEXPendingTable::Reading::kFree || !registered_ ||
            failed_ || sentOnLink_ != seat->Link() || p.table.size() != 1)
            return;
        // Claimed under the lock, so the reader thread and other requesters do not read at the
        // same time.
        p.reading = WEXPendingTable::Reading::kRequester;
    }
    // The seat stays while this thread holds the reading: the reader thread waits for it.
    WEXLinkRecordSource& source = seat->Source();
    ReplySink sink(seat->Link(), id_);
    while (!sink.GotMine()) {
        // Notifications and questions run where they always run: on the reader thread.
        if (!seat->NextIsReply()) return;
        // A read failure is handed to the seat through FailForRequester.
        if (!WEXReadRecord(source, sink)) return seat->FailForRequester();
    }
    // Gives the reading back once this request's reply has been delivered.
    seat->ReleaseForRequester();
}

bool WEXClientTransaction::ReceiveReply(uint32_t id, uint32_t link,
                                        std::unique_ptr<WEXReplyBytes> body) {
    WEXPendingTable& p = WEXPending();
    std::unique_lock<std::mutex> hold(p.lock);
    auto it = p.table.find(id);
    if (it == p.table.end()) {
        // Unlocked before logging to keep the table lock short. An id can be missing when it was
        // unregistered before its reply came.
        hold.unlock();
        LogOutputf(
            "WEXClientTransaction::ReceiveReply> received reply for unknown "
            "clientTransactionID=%d",
            static_cast<int>(id));
        return false;
    }
    it->second->DeliverLocked(p, it, link, std::move(body));
    return true;
}

void WEXClientTransaction::DeliverLocked(WEXPendingTable& p, WEXPendingMap::iterator it,
                                         uint32_t link, std::unique_ptr<WEXReplyBytes> body) {
    // Leaving the table first means ReceiveUnanswered and FailAllTransactions no longer see this
    // request. The body stays for TakeReply.
    LeaveTableLocked(p, it);
    answered_ = true;
    failed_ = false;
    replyLink_ = link;
    reply_ = std::move(body);
    FinishLocked();
}

bool WEXClientTransaction::ReceiveUnanswered(uint32_t id) {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    auto it = p.table.find(id);
    if (it == p.table.end()) return false;
    WEXClientTransaction* t = it->second;
    t->failed_ = true;
    // Recorded so that the requester reports kDaemonStopped rather than kLinkDropped.
    t->leftByDaemon_ = true;
    t->FinishLocked();
    return true;
}

uint32_t WEXClientTransaction::AskHandler(uint32_t id, const Kiv::PString& question,
                                          const KUID& asset) {
    WEXPendingTable& p = WEXPending();
    WEXClientTransaction* t;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        auto it = p.table.find(id);
        if (it == p.table.end()) return kEventAnswerNoRequest;
        t = it->second;
        if (t->eventHandler_ == nullptr) return kEventAnswerNoHandler;
        // Counted under the lock, then the handler is called after the lock is released. The count
        // keeps the destructor waiting until the handler returns.
        ++t->asking_;
    }
    Kiv::String answer;
    uint32_t code = t->eventHandler_->OnQuestion(question, answer, asset, 0);
    {
        std::lock_guard<std::mutex> hold(p.lock);
        --t->asking_;
    }
    // Wakes destructors blocked on asking_ reaching 0.
    p.answered.notify_all();
    return code;
}

void FailAllTransactions(uint32_t link) {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    // droppedLink only grows, so it holds the highest link dropped so far.
    if (link > p.droppedLink) p.droppedLink = link;
    for (auto& [id, t] : p.table) {
        // Requests not yet sent (link 0) or sent on a later link are kept. For example, dropping
        // link 4 fails sends on links 2 and 4 but not on link 5.
        if (t->sentOnLink_ == 0 || t->sentOnLink_ > link) continue;
        t->failed_ = true;
        t->FinishLocked();
    }
}

bool WEXClientTransactAndWait(uint32_t messageId, TStream& payload, TStream* reply,
                              WEXClientEventHandler* eventHandler, ResultsLog* resultsLog,
                              bool keepLog) {
    WEXClientTransaction transaction(eventHandler, resultsLog, keepLog);
    transaction.Register();
    uint32_t link = 0;
    // On this early return, the transaction's destructor takes it out of the table.
    if (!WEXClientSendFrame(messageId, transaction.GetId(), payload, &link)) {
        WEXNoteNoReplyCause(WEXNoReplyCause::kNotReached);
        return false;
    }
    transaction.MarkSent(link);
    transaction.ReadOwnReply();
    if (!transaction.Wait()) {
        WEXNoteNoReplyCause(transaction.LeftUnansweredByDaemon() ? WEXNoReplyCause::kDaemonStopped
                                                                 : WEXNoReplyCause::kLinkDropped);
        return false;
    }
    std::unique_ptr<WEXReplyBytes> body = transaction.TakeReply();
    if (body == nullptr) return false;  // more than the reader could keep
    const auto length = static_cast<uint32_t>(body->size());
    // A missing reply stream or an empty body counts as success; otherwise the whole body must be
    // written.
    return reply == nullptr || length == 0 || reply->Write(body->data(), length) == length;
}

void WEXSetTransactionCounter(uint32_t next) {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    // RegisterLocked still skips 0 and any id that is taken.
    p.counter = next;
}

uint32_t WEXCountPendingTransactions() {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    return static_cast<uint32_t>(p.table.size());
}

uint64_t WEXCountKeptReadingsTaken() {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    return p.keptTaken;
}

void WEXForgetDroppedLinks() {
    WEXPendingTable& p = WEXPending();
    std::lock_guard<std::mutex> hold(p.lock);
    // Afterwards, MarkSent no longer fails a request for an old link number.
    p.droppedLink = 0;
}
