// The daemon's requests by message id: the handler of each, whether it runs long (on a long
// worker, so the link goes on answering other requests meanwhile), and the context a handler
// works in: the request's payload, the reply it fills, and the notes it may send first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/tbuffer.h"

namespace wexd {

// Where a handler's notes go: the link the request came on.
class NoteSink {
public:
    virtual ~NoteSink() = default;
    // Sends one note record at once; false when the link is gone.
    virtual bool SendNote(uint32_t type, const void* bytes, uint32_t length) = 0;
    // The link's number, unique while the daemon runs (0: no link).
    virtual uint64_t LinkId() const { return 0; }
    // The link has ended: no more notes go out on it.
    virtual bool IsGone() const { return false; }
    // Ends the link from the daemon's side.
    virtual void Close() {}
};

// Notes a request may send before its reply.
constexpr uint32_t kNoteResultsLog = 3;  // u32 transaction id, then a results log
// u32 transaction id: the daemon is stopping and leaves that request unanswered.
constexpr uint32_t kNoteUnanswered = 7;

class RequestContext {
public:
    RequestContext(uint32_t messageId, uint32_t transactionId, const void* payload, uint32_t length,
                   NoteSink* notes)
        : messageId_(messageId),
          transactionId_(transactionId),
          payload_(&payloadBytes_, false),
          reply_(&replyBytes_, false),
          notes_(notes) {
        if (length != 0) payload_.Write(payload, length);
        payload_.Rewind();
    }
    // The streams point at the context's own buffers.
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    uint32_t MessageId() const { return messageId_; }
    uint32_t TransactionId() const { return transactionId_; }
    bool IsPost() const { return transactionId_ == 0; }
    // The request's bytes, positioned at the first.
    TStream& Payload() { return payload_; }
    // What the reply will carry; a post's reply is never sent.
    TBuffer& Reply() { return reply_; }

    // Sends a note now, so it reaches the client before the reply. False when the link is
    // gone, and always for a post (nobody waits for its notes).
    bool SendNote(uint32_t type, const void* bytes, uint32_t length);

    // The link the request came on (none in tests that run handlers alone).
    void SetLink(std::shared_ptr<NoteSink> link) { link_ = std::move(link); }
    const std::shared_ptr<NoteSink>& Link() const { return link_; }
    uint64_t LinkId() const { return link_ ? link_->LinkId() : 0; }

    // When the request arrived (arrival_clock.h); kArrivalUnknown for a handler run alone.
    void SetArrival(uint64_t arrival) { arrival_ = arrival; }
    uint64_t Arrival() const { return arrival_; }

    // Asks the daemon to stop once this request's reply has been sent.
    void StopAfterReply() { stopAfterReply_ = true; }
    bool StopsAfterReply() const { return stopAfterReply_; }

    // The daemon is stopping and does not carry the request out: no reply is sent, and the
    // requester is told at once by a note, so that it reports the request as cut by the stop.
    // Answered with a failure, the request would read as done, and the requests the client
    // makes next, which the stopped daemon never answers, as the loss.
    void LeaveUnanswered();
    bool LeftUnanswered() const { return leftUnanswered_; }

private:
    // Most payloads and replies are small: their buffers grow in small steps.
    static constexpr uint32_t kGrowStep = 256;

    uint32_t messageId_;
    uint32_t transactionId_;
    // Held here rather than on the heap: every request makes a context.
    Kiv::DynamicBuffer payloadBytes_{kGrowStep};
    Kiv::DynamicBuffer replyBytes_{kGrowStep};
    TBuffer payload_;
    TBuffer reply_;
    NoteSink* notes_;
    std::shared_ptr<NoteSink> link_;
    bool stopAfterReply_ = false;
    bool leftUnanswered_ = false;
    uint64_t arrival_ = 0;
};

using RequestHandler = std::function<void(RequestContext&)>;

// Handler flags.
constexpr uint32_t kRequestRunsLong = 1;

// Called on the link's reading thread with a request's payload as soon as it has arrived,
// before it waits for its turn: it may start, elsewhere, work the request will need. It returns
// at once (every link is read by that thread), never answers and changes nothing any request
// could see; the request does not rely on it.
using RequestAhead = std::function<void(const uint8_t* payload, size_t length)>;

struct RequestEntry {
    std::string name;
    uint32_t flags = 0;
    RequestHandler handler;
    RequestAhead ahead;  // may be empty
};

class RequestTable {
public:
    // Adds or replaces the handler of one message id.
    void Add(uint32_t messageId, std::string name, uint32_t flags, RequestHandler handler);
    // Sets what starts ahead of the requests of an id added before.
    void SetAhead(uint32_t messageId, RequestAhead ahead);
    // The entry of that id, or null for an id nobody handles.
    const RequestEntry* Find(uint32_t messageId) const;

private:
    std::map<uint32_t, RequestEntry> entries_;
};

}  // namespace wexd
