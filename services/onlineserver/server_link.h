// The server's side of the reliability protocol with one client: the client's packets are
// taken in sequence order (early ones held, late ones acknowledged again), the server's own
// are numbered 1 to 255 and resent until acknowledged, acks and keep-alives go out in time,
// and a client that stays silent or never acknowledges is dropped. Time is the clock value
// the server passes in; nothing here reads a clock of its own.
//
// What a link holds out of order (fragments of unfinished messages, whole messages ahead of
// their turn) is counted in bytes and capped, per link and, through a pool the server shares
// among its links, in total. When a piece does not fit, what is held for messages further
// ahead is given up to make room, so the message due next can always be completed; a piece
// that still does not fit is dropped, and the client sends it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "services/onlineserver/server_wire.h"

namespace onlineserver {

// The bytes the links of one server hold out of order, counted together.
struct HeldPool {
    size_t limit = SIZE_MAX;
    size_t held = 0;
};

class ServerLink {
public:
    // Puts one datagram on the wire; false when it did not go out whole.
    using Send = std::function<bool(const Bytes&)>;
    // One of the client's packets, in order, unscrambled.
    using Receive = std::function<void(const Bytes&)>;

    // What holding one piece costs beyond its bytes: its map node and its allocation.
    static constexpr size_t kPieceOverhead = 64;
    // What one client may hold out of order once logged in: four of the largest messages. A
    // client kept to 300,000 bytes a minute by its flood limits rarely has that much ahead of
    // a lost packet; what goes over is dropped and comes again with the resends.
    static constexpr size_t kHeldPerClient = 256 * 1024;

    // pool: the server's count of held bytes, or none; it must outlive the link.
    ServerLink(Send send, Receive receive, double now, HeldPool* pool = nullptr);
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // Queues a message for the client; false once closed, with too many waiting, or for a
    // message the client would drop (over 65536 bytes).
    bool Queue(Bytes message);
    // One datagram from the client.
    void OnDatagram(const uint8_t* data, size_t size, double now);
    // Resends, new sends, acks, keep-alives, and the silence limit.
    void Tick(double now);
    // Sends what is waiting and the disconnect notice; the link is closed after it, for the
    // reason given.
    void Close(double now, const char* why = "server");
    bool IsClosed() const { return closed_; }
    // Why it closed: "notice" (the client said so), "silence", "unacknowledged", or the reason
    // given to Close ("server" unless told).
    const std::string& ClosedBecause() const { return why_; }

    // The scrambling keys: after this, queued messages are scrambled and received ones
    // unscrambled. A client token shorter than 8 bytes leaves scrambling off (false).
    bool StartScrambling(const std::string& serverToken, const std::string& clientToken);
    size_t InFlight() const { return sent_.size(); }

    // The most bytes this link holds out of order (pieces counted with kPieceOverhead). The
    // message due next is held up to this limit even while the pool is full.
    void SetHeldLimit(size_t bytes) { heldLimit_ = bytes; }
    size_t HeldBytes() const { return held_; }
    // The bytes of the messages queued for the client and not yet acknowledged.
    size_t QueuedBytes() const;

private:
    struct Out {
        uint8_t seq = 0;
        Bytes payload;
        int sends = 0;
        double lastSent = 0;
    };
    struct Partial {
        size_t count = 0;  // known once the last fragment came
        std::map<size_t, Bytes> parts;
        size_t payload = 0;  // the bytes of the parts
        size_t cost = 0;     // and what holding them costs
    };

    void Transmit(Out& out, double now);
    void SendNew(double now);
    void Control(bool notice, double now);
    void Acknowledged(uint8_t ack);
    void Arrived(uint8_t seq, Bytes payload, double now);
    void Shut(const char* why);
    // Takes a fragment into the message it belongs to; false when it was dropped.
    bool KeepPart(uint8_t seq, size_t index, const uint8_t* bytes, size_t size);
    // Whether need more bytes can be held for seq, giving up what is held for messages further
    // ahead when that makes the room; false (and nothing given up) when it cannot.
    bool MakeRoom(uint8_t seq, size_t need);
    void Hold(size_t bytes);
    void Release(size_t bytes);
    // Gives up what is held for seq, unfinished or whole.
    void Forget(uint8_t seq);

    Send send_;
    Receive receive_;
    uint8_t sendSeq_ = 1;  // the next number given out
    uint8_t wantSeq_ = 1;  // the next number taken in
    uint8_t delivered_ = 0;
    uint8_t ackedToPeer_ = 0;
    double lastOut_;
    double lastIn_;
    std::deque<Out> waiting_;
    std::deque<Out> sent_;
    std::map<uint8_t, Bytes> early_;
    std::map<uint8_t, Partial> partial_;
    HeldPool* pool_;
    size_t held_ = 0;
    size_t heldLimit_ = kHeldPerClient;
    Scrambler outbound_;
    Scrambler inbound_;
    bool closed_ = false;
    std::string why_;
};

}  // namespace onlineserver
