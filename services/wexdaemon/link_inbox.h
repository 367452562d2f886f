// The bytes of one link as they arrive, cut into the client's hello and then its frames. The
// daemon reads every link from one thread, taking whatever bytes a link has when it has them,
// so a record may come in pieces: the inbox keeps the pieces until the record is whole and
// reads it with the same readers as a blocking source would (wire_format.h), so both agree on
// every record, every refusal and every limit. A length that is claimed but never sent costs
// no more memory than the bytes that actually came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/wexdaemon/wire_format.h"

namespace wexd {

class LinkInbox {
public:
    enum class Event {
        kNeedMore,  // the bytes held are not yet a whole record
        kHello,     // the hello, whole and accepted as a record (first, and once)
        kFrame,     // a whole frame
        kGoodbye,   // the client said goodbye: nothing after it is read
        kRefused,   // a hello or frame that is refused: nothing after it is read
    };

    // Adds bytes as they came off the link.
    void Append(const void* bytes, size_t n);
    // The next whole record. With kHello the hello is filled, with kFrame the frame; with
    // kRefused Refusal() says why. After kGoodbye or kRefused every call answers the same.
    Event Next(ClientHello& hello, Frame& frame);
    const char* Refusal() const { return refusal_; }
    // Why a link that ends now ends where it does: inside the hello, inside a frame, or
    // cleanly between frames.
    const char* EndReason() const;
    // True when the link's end now falls inside a record (a hello or a frame cut short).
    bool EndsInsideARecord() const;
    // Bytes held that are not yet part of a record read.
    size_t Held() const { return bytes_.size() - at_; }

private:
    bool Have(size_t n) const { return Held() >= n; }
    uint32_t WordAt(size_t offset) const;
    void Consume(size_t n);

    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    bool helloDone_ = false;
    bool finished_ = false;
    Event final_ = Event::kNeedMore;
    const char* refusal_ = "";
};

}  // namespace wexd
