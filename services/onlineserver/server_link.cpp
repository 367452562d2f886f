/*
 * Runs the server's end of a numbered, acknowledged datagram stream with one client. OnDatagram
 * takes each datagram's ack and collects fragments through KeepPart, which calls MakeRoom to stay
 * under the per-link and pooled limits. Complete messages go to Arrived, which delivers them in
 * order and drains any whole ones held early. Outgoing messages are scrambled in Queue, numbered
 * as SendNew moves them into a window of kWindow, and resent or given up by Tick, which also sends
 * acks and keep-alives through Control. Hold and Release keep held_ and the shared pool in step.
 */
#include "services/onlineserver/server_link.h"

namespace onlineserver {

namespace {

constexpr size_t kWindow = 60;
constexpr size_t kMostWaiting = 1000;
constexpr size_t kMostEarly = 128;
constexpr size_t kLargestMessage = 65536;
// How long after its n-th send a message waits before the next step.
constexpr double kWaitAfterSend[6] = {2, 2, 4, 16, 32, 64};
// With the waits above, a message first sent at 0 is resent at 2, 6, 22 and 54, and given up at
// 118. Index 0 is never read, since a message in sent_ has been sent at least once.
constexpr int kSendsBeforeGivingUp = 5;

// How far a is ahead of b, -128..127, numbers taken modulo 256.
int Ahead(uint8_t a, uint8_t b) {
    // Example: Ahead(3, 250) is 9 and Ahead(250, 3) is -9.
    int d = (a - b) & 0xFF;
    return d >= 128 ? d - 256 : d;
}

uint8_t After(uint8_t s) {
    return s == 255 ? 1 : s + 1;
}

}  // namespace

ServerLink::ServerLink(Send send, Receive receive, double now, HeldPool* pool)
    : send_(std::move(send)),
      receive_(std::move(receive)),
      lastOut_(now),
      lastIn_(now),
      pool_(pool) {}

ServerLink::~ServerLink() {
    Release(held_);
}

size_t ServerLink::QueuedBytes() const {
    size_t bytes = 0;
    for (const std::deque<Out>* list : {&waiting_, &sent_})
        for (const Out& out : *list)
            bytes += out.payload.size() + kPieceOverhead;
    return bytes;
}

void ServerLink::Hold(size_t bytes) {
    held_ += bytes;
    if (pool_ != nullptr) pool_->held += bytes;
}

void ServerLink::Release(size_t bytes) {
    held_ -= bytes;
    if (pool_ != nullptr) pool_->held -= bytes;
}

void ServerLink::Forget(uint8_t seq) {
    if (auto p = partial_.find(seq); p != partial_.end()) {
        Release(p->second.cost);
        partial_.erase(p);
    }
    if (auto e = early_.find(seq); e != early_.end()) {
        Release(e->second.size() + kPieceOverhead);
        early_.erase(e);
    }
}

// place 0 is the message due next. Only pieces with a larger place count as spare, so room is
// never taken from the message being filled or from anything nearer. Example: with wantSeq_ 10, a
// fragment of 12 needs 1,000 more bytes, 15 holds 800 and 20 holds 600. Spare is 1,400, so 20 is
// given up first, and 15 only if that is still short.
bool ServerLink::MakeRoom(uint8_t seq, size_t need) {
    const int place = Ahead(seq, wantSeq_);
    // The message due next answers to the link's own limit only, so that a full pool never
    // stops a client's stream.
    const bool pooled = pool_ != nullptr && place > 0;
    // freed: what giving up would take off this link's count (and so off the pool's).
    auto fits = [&](size_t freed) {
        return held_ - freed + need <= heldLimit_ &&
               (!pooled || pool_->held - freed + need <= pool_->limit);
    };
    if (fits(0)) return true;
    size_t spare = 0;
    for (const auto& [s, p] : partial_)
        if (Ahead(s, wantSeq_) > place) spare += p.cost;
    for (const auto& [s, e] : early_)
        if (Ahead(s, wantSeq_) > place) spare += e.size() + kPieceOverhead;
    if (!fits(spare)) return false;
    while (!fits(0)) {
        // The furthest ahead goes first: it is the last the client's stream will need.
        uint8_t victim = seq;
        auto consider = [&](uint8_t s) {
            if (Ahead(s, wantSeq_) > Ahead(victim, wantSeq_)) victim = s;
        };
        for (const auto& [s, p] : partial_)
            consider(s);
        for (const auto& [s, e] : early_)
            consider(s);
        Forget(victim);
    }
    return true;
}

bool ServerLink::KeepPart(uint8_t seq, size_t index, const uint8_t* bytes, size_t size) {
    size_t payload = 0, oldSize = 0, oldCost = 0;
    if (auto p = partial_.find(seq); p != partial_.end()) {
        payload = p->second.payload;
        if (auto part = p->second.parts.find(index); part != p->second.parts.end()) {
            oldSize = part->second.size();
            oldCost = oldSize + kPieceOverhead;
        }
    }
    // A message over the largest size would be dropped whole once complete.
    if (payload - oldSize + size > kLargestMessage) return false;
    const size_t cost = size + kPieceOverhead;
    // Room is asked for only when a piece grows: a resent fragment of the same size replaces the
    // old one without a check.
    if (cost > oldCost && !MakeRoom(seq, cost - oldCost)) return false;
    Partial& p = partial_[seq];
    p.parts[index] = Bytes(bytes, bytes + size);
    p.payload = p.payload - oldSize + size;
    p.cost = p.cost - oldCost + cost;
    Hold(cost);
    Release(oldCost);
    return true;
}

// Both scramblers are reset first, so a refused token leaves scrambling off. The two keys hold the
// same tokens in opposite order, one for each direction.
bool ServerLink::StartScrambling(const std::string& serverToken, const std::string& clientToken) {
    outbound_ = Scrambler{};
    inbound_ = Scrambler{};
    if (clientToken.size() < 8) return false;
    outbound_.key = serverToken + clientToken;
    inbound_.key = clientToken + serverToken;
    return true;
}

bool ServerLink::Queue(Bytes message) {
    if (closed_ || waiting_.size() > kMostWaiting || message.size() > kLargestMessage) return false;
    // Scrambled once, when queued, so every resend puts the same bytes on the wire.
    outbound_.Scramble(message.data(), message.size());
    Out out;
    out.payload = std::move(message);
    waiting_.push_back(std::move(out));
    return true;
}

void ServerLink::Transmit(Out& out, double now) {
    ++out.sends;
    out.lastSent = now;
    bool whole = true;
    // Every fragment carries delivered_ as its ack. After the first fragment that fails to send,
    // the rest are skipped, and the ack does not count as given.
    for (const Bytes& d : SplitIntoFragments(out.seq, delivered_, out.payload))
        if (whole) whole = send_(d);
    if (whole) {
        lastOut_ = now;
        ackedToPeer_ = delivered_;
    }
}

// Two bytes make an ack or a keep-alive; a third byte makes it the disconnect notice, which
// OnDatagram recognises by its size of 3.
void ServerLink::Control(bool notice, double now) {
    Bytes d{0, delivered_};
    if (notice) d.push_back(0);
    if (send_(d)) {
        lastOut_ = now;
        ackedToPeer_ = delivered_;
    }
}

void ServerLink::Acknowledged(uint8_t ack) {
    if (ack == 0) return;
    // Acks are cumulative: with 254, 255, 1 and 2 in flight, ack 1 removes the first three.
    for (auto it = sent_.begin(); it != sent_.end();)
        it = Ahead(it->seq, ack) <= 0 ? sent_.erase(it) : it + 1;
}

void ServerLink::OnDatagram(const uint8_t* data, size_t size, double now) {
    // Every datagram carries an ack in its second byte, and it is taken before anything else is
    // checked.
    if (closed_ || size < 2) return;
    uint8_t seq = data[0];
    Acknowledged(data[1]);
    if (seq == 0) {
        if (size > kLargestMessage + 2) return;
        if (size == 2) lastIn_ = now;
        if (size == 3) Shut("notice");
        return;
    }
    if (size < 3 || size > kFragmentDatagram) return;
    int ahead = Ahead(seq, wantSeq_);
    if (ahead < 0) {
        // Already had it: the client missed our ack.
        if (Ahead(seq, ackedToPeer_) <= 0) ackedToPeer_ = 0;
        return;
    }
    if (early_.count(seq)) return;
    size_t index = data[2] & 0x7F;
    if (index >= kMostFragments) return;
    if (!KeepPart(seq, index, data + 3, size - 3)) return;
    Partial& p = partial_[seq];
    if (data[2] & 0x80) p.count = index + 1;
    // The last fragment fixes count. Nothing is assembled until that fragment and every index
    // below it are held.
    if (p.count == 0 || p.parts.size() < p.count) return;
    Bytes whole;
    for (size_t i = 0; i < p.count; ++i) {
        auto it = p.parts.find(i);
        if (it == p.parts.end()) return;
        whole.insert(whole.end(), it->second.begin(), it->second.end());
    }
    Forget(seq);
    Arrived(seq, std::move(whole), now);
}

void ServerLink::Arrived(uint8_t seq, Bytes payload, double now) {
    if (payload.size() > kLargestMessage) return;
    if (seq != wantSeq_) {
        // Whole, it costs no more than the fragments it was made of, which fitted and have just
        // been given up.
        if (early_.size() < kMostEarly) {
            Hold(payload.size() + kPieceOverhead);
            early_.emplace(seq, std::move(payload));
        }
        return;
    }
    for (;;) {
        // When every delivered message had already been acknowledged, Tick's one-second ack delay
        // starts from this delivery rather than from an old send.
        if (delivered_ == ackedToPeer_) lastOut_ = now;
        delivered_ = seq;
        inbound_.Unscramble(payload.data(), payload.size());
        receive_(payload);
        if (closed_) return;
        wantSeq_ = After(wantSeq_);
        // Whatever sits 127 ahead now belongs to the previous lap of the numbers.
        uint8_t stale = static_cast<uint8_t>(wantSeq_ + 127);
        // A wantSeq_ of 129 gives 0, which is never a sequence number, so 1 is forgotten instead.
        if (stale == 0) stale = 1;
        Forget(stale);
        auto next = early_.find(wantSeq_);
        if (next == early_.end()) break;
        seq = next->first;
        Release(next->second.size() + kPieceOverhead);
        payload = std::move(next->second);
        early_.erase(next);
    }
    lastIn_ = now;
}

void ServerLink::Tick(double now) {
    if (closed_) return;
    // At most one resend or give-up happens per tick, for the first overdue message, and the tick
    // then ends without new sends or acks.
    for (Out& out : sent_) {
        int step = out.sends > 5 ? 5 : out.sends;
        if (now > out.lastSent + kWaitAfterSend[step]) {
            if (out.sends >= kSendsBeforeGivingUp) {
                Control(true, now);
                Shut("unacknowledged");
            } else {
                Transmit(out, now);
            }
            return;
        }
    }
    SendNew(now);
    // Checked in order: an ack owed for over a second, then a keep-alive after 30 s without
    // output. The 300 s silence limit is checked only when neither of those is due.
    if (delivered_ != ackedToPeer_ && now > lastOut_ + 1.0) {
        Control(false, now);
    } else if (now > lastOut_ + 30.0) {
        Control(false, now);
    } else if (now > lastIn_ + 300.0) {
        Control(true, now);
        Shut("silence");
    }
}

void ServerLink::SendNew(double now) {
    while (sent_.size() < kWindow && !waiting_.empty()) {
        Out out = std::move(waiting_.front());
        waiting_.pop_front();
        out.seq = sendSeq_;
        sendSeq_ = After(sendSeq_);
        Transmit(out, now);
        sent_.push_back(std::move(out));
    }
}

void ServerLink::Close(double now, const char* why) {
    if (closed_) return;
    // What fits in the window goes out once before the notice; anything still waiting, and any
    // resends, are dropped by Shut.
    SendNew(now);
    Control(true, now);
    Shut(why);
}

void ServerLink::Shut(const char* why) {
    closed_ = true;
    why_ = why;
    waiting_.clear();
    sent_.clear();
    early_.clear();
    partial_.clear();
    Release(held_);
}

}  // namespace onlineserver
