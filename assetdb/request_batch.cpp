#include "assetdb/request_batch.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "assetdb/client_transaction.h"
#include "assetdb/daemon_link.h"
#include "assetdb/link_records.h"
#include "assetdb/pending_table.h"
#include "assetdb/reading_seat.h"
#include "assetdb/request_sender.h"
#include "foundation/tbuffer.h"

// The requests of one WEXClientTransactMany: a ring of transactions, one per request in flight,
// each used again by the request kWEXRequestsInFlight places later, so that no request costs an
// allocation of its own; they enter and leave the pending table under one hold of the lock per
// window of requests sent.
class WEXRequestBatch {
public:
    explicit WEXRequestBatch(size_t slots) {
        for (size_t i = 0; i < slots; ++i) {
            ring_.emplace_back(nullptr, nullptr, false);
            ring_.back().owner_ = &owner_;
        }
    }
    // Whatever is still in the table leaves it (its reply, should it come, is dropped as one
    // nobody waits for), and the reader thread gets what this requester left unread.
    ~WEXRequestBatch() {
        WEXPendingTable& p = WEXPending();
        std::lock_guard<std::mutex> hold(p.lock);
        for (WEXClientTransaction& t : ring_)
            t.UnregisterLocked(p);
        p.keepAfterReader = false;
        WEXNudgeReaderLocked(p);
    }
    WEXRequestBatch(const WEXRequestBatch&) = delete;
    WEXRequestBatch& operator=(const WEXRequestBatch&) = delete;

    // Requests first .. first + count - 1 enter the table; their ids in `ids`. Alone on the
    // link, the batch keeps the reading from now on, so that the replies coming while this
    // thread sends are left to it.
    void Register(size_t first, size_t count, std::vector<uint32_t>& ids) {
        WEXPendingTable& p = WEXPending();
        std::lock_guard<std::mutex> hold(p.lock);
        for (size_t i = first; i < first + count; ++i) {
            WEXClientTransaction& t = Slot(i);
            t.RegisterLocked(p);
            ids.push_back(t.id_);
        }
        if (p.seat != nullptr && AloneLocked(p)) Keep(p);
    }

    // They went out on the link, or (link 0) they could not be sent and leave the table.
    void MarkSent(size_t first, size_t count, uint32_t link) {
        WEXPendingTable& p = WEXPending();
        std::lock_guard<std::mutex> hold(p.lock);
        for (size_t i = first; i < first + count; ++i) {
            if (link != 0)
                Slot(i).MarkSentLocked(p, link);
            else
                Slot(i).UnregisterLocked(p);
        }
    }

    enum class Outcome { kAnswered, kNotKept, kDropped };
    // Waits for the reply of a request that went out, reading the link itself while every
    // request waiting on it is this batch's; kAnswered with the reply's bytes in `reply`. The
    // request leaves the table either way.
    Outcome Await(size_t index, TBuffer& reply);

private:
    WEXClientTransaction& Slot(size_t index) { return ring_[index % ring_.size()]; }
    // Alone on the link: the reading is kept for this batch, at once or, while the reader
    // thread reads a record, once that is read. True when it is kept now.
    static bool Keep(WEXPendingTable& p) {
        switch (p.reading) {
            case WEXPendingTable::Reading::kFree:
            case WEXPendingTable::Reading::kKept:
                p.seat->KeepLocked(p);
                return true;
            case WEXPendingTable::Reading::kReader:
                p.keepAfterReader = true;
                return false;
            case WEXPendingTable::Reading::kRequester:
                break;
        }
        return false;
    }
    // Every request waiting on the link is this batch's.
    bool AloneLocked(const WEXPendingTable& p) const { return p.table.size() == owner_.inTable; }
    bool Alone() const {
        WEXPendingTable& p = WEXPending();
        std::lock_guard<std::mutex> hold(p.lock);
        return AloneLocked(p);
    }
    // Holding the reading: reads the link until the reply of `front` is in `reply`, or until
    // anything else stops the reading (the reading is then handed back, see Await).
    bool ReadFor(WEXReadingSeat& seat, WEXClientTransaction& front, TBuffer& reply,
                 Outcome& outcome);

    std::deque<WEXClientTransaction> ring_;
    WEXPendingOwner owner_;
};

WEXRequestBatch::Outcome WEXRequestBatch::Await(size_t index, TBuffer& reply) {
    WEXClientTransaction& t = Slot(index);
    WEXPendingTable& p = WEXPending();
    std::unique_lock<std::mutex> hold(p.lock);
    bool mayRead = true;
    for (;;) {
        if (t.failed_) {
            t.UnregisterLocked(p);
            return Outcome::kDropped;
        }
        if (t.answered_) {
            // The reader thread delivered it, or this thread while reading for an earlier one.
            std::unique_ptr<WEXReplyBytes> bytes = std::move(t.reply_);
            hold.unlock();
            if (bytes == nullptr) return Outcome::kNotKept;
            reply.Reset();
            if (!bytes->empty()) reply.Write(bytes->data(), static_cast<uint32_t>(bytes->size()));
            return Outcome::kAnswered;
        }
        // Only while every request waiting is this batch's, so that no other requester's reply
        // waits on this thread's reading.
        WEXReadingSeat* seat = p.seat;
        const bool mine = mayRead && seat != nullptr && t.sentOnLink_ == seat->Link() &&
                          AloneLocked(p) && Keep(p);
        if (mine) {
            p.reading = WEXPendingTable::Reading::kRequester;
            p.batchReads = true;
            hold.unlock();
            Outcome outcome = Outcome::kDropped;
            if (ReadFor(*seat, t, reply, outcome)) return outcome;
            hold.lock();
            // Handed back: the reader thread reads on from what stopped this thread, which
            // waits for it rather than take the reading straight back.
            mayRead = false;
            continue;
        }
        // Woken by the reply, or by the reader thread keeping the reading for this batch.
        p.keepWaiter = p.keepAfterReader ? &WEXClientTransaction::ThreadWake() : nullptr;
        t.WaitLocked(hold);
        p.keepWaiter = nullptr;
        mayRead = true;
    }
}

bool WEXRequestBatch::ReadFor(WEXReadingSeat& seat, WEXClientTransaction& front, TBuffer& reply,
                              Outcome& outcome) {
    WEXLinkRecordSource& source = seat.Source();
    const uint32_t link = seat.Link();
    WEXPendingTable& p = WEXPending();
    for (;;) {
        // Notifications and questions run where they always run: on the reader thread.
        if (!seat.NextIsReply()) return false;
        uint32_t head[3];  // tag, transaction id, length
        if (!source.Receive(head, sizeof head) || head[2] > kMaxLinkRecordLength) {
            seat.FailForRequester();
            return false;
        }
        const uint32_t id = head[1];
        const uint32_t length = head[2];
        if (id == front.id_) {
            // Read straight into the stream it is handed over in.
            reply.Reset();
            bool fitted = true;
            if (!source.ReceiveInto(&reply, length, &fitted)) {
                seat.FailForRequester();
                return false;
            }
            bool delivered = false;
            {
                std::lock_guard<std::mutex> hold(p.lock);
                // Nobody else reads meanwhile, and the link's drop would have come through this
                // reading: the request is still waiting.
                auto it = p.table.find(id);
                if (it != p.table.end() && it->second == &front) {
                    front.DeliverLocked(p, it, link, nullptr);
                    delivered = true;
                }
                // Given back while `take` runs, so that nothing it does waits on this reading;
                // while the batch is alone on the link, kept for this thread, which reads on for
                // its next reply, without waking the reader thread for what is left.
                seat.GiveBackLocked(p, AloneLocked(p));
            }
            p.readingFree.notify_all();
            outcome = fitted ? Outcome::kAnswered : Outcome::kNotKept;
            return delivered;
        }
        // Another request's reply (a later one of this batch's, or another requester's that
        // came while this thread read): handed over as the reader thread hands it over.
        std::unique_ptr<WEXReplyBytes> body;
        if (!WEXReadReplyBytes(source, length, body)) {
            seat.FailForRequester();
            return false;
        }
        WEXClientTransaction::ReceiveReply(id, link, std::move(body));
        // Another requester waits on the link: the reading goes back to the reader thread.
        if (!Alone()) {
            seat.ReleaseForRequester();
            return false;
        }
    }
}

void WEXClientTransactMany(uint32_t messageId, size_t count,
                           const std::function<void(size_t, TStream&)>& build,
                           const std::function<bool(size_t, bool, TStream&)>& take) {
    struct InFlight {
        size_t index;
        bool sent;
    };
    WEXRequestBatch batch(std::min(count, kWEXRequestsInFlight));
    std::deque<InFlight> flight;
    size_t next = 0;
    bool stopped = false;  // by `take`
    bool cutOff = false;   // a send failed: what is left is not sent
    TBuffer reading;       // each reply, read through one stream
    TBuffer payloads;      // of a batch, one after the other
    std::vector<uint32_t> ids;
    std::vector<uint32_t> ends;
    while (!flight.empty() || (!stopped && next < count)) {
        // The window is filled a quarter of it or more at a time, in one send.
        if (!stopped && !cutOff && next < count &&
            flight.size() <= kWEXRequestsInFlight - kWEXRequestsInFlight / 4) {
            const size_t room = std::min(kWEXRequestsInFlight - flight.size(), count - next);
            ids.clear();
            ends.clear();
            payloads.Reset();
            for (size_t i = 0; i < room; ++i) {
                build(next + i, payloads);
                ends.push_back(payloads.GetDataLength());
            }
            batch.Register(next, room, ids);
            uint32_t link = 0;
            const bool sent = WEXClientSendFrames(messageId, ids, payloads.GetData(), ends, &link);
            batch.MarkSent(next, room, sent ? link : 0);
            for (size_t i = 0; i < room; ++i)
                flight.push_back({next++, sent});
            cutOff = !sent;
        }
        if (flight.empty()) {
            // Cut off: the requests never sent are handed over unanswered.
            WEXNoteNoReplyCause(WEXNoReplyCause::kNotReached);
            if (!take(next++, false, reading)) stopped = true;
            continue;
        }
        const InFlight f = flight.front();
        flight.pop_front();
        bool answered = false;
        if (!f.sent) {
            WEXNoteNoReplyCause(WEXNoReplyCause::kNotReached);
        } else {
            switch (batch.Await(f.index, reading)) {
                case WEXRequestBatch::Outcome::kAnswered:
                    answered = true;
                    break;
                case WEXRequestBatch::Outcome::kDropped:
                    WEXNoteNoReplyCause(WEXNoReplyCause::kLinkDropped);
                    break;
                case WEXRequestBatch::Outcome::kNotKept:
                    break;
            }
        }
        if (stopped) continue;
        if (!answered) reading.Reset();
        reading.Rewind();
        if (!take(f.index, answered, reading)) stopped = true;
    }
}
