/*
 * Reads framed records from the daemon link and hands them to a sink. A WEXRecordSource supplies
 * exact byte counts: the link-backed one buffers socket reads between the at_ and end_ cursors,
 * and the memory one reads from a fixed array. WEXReadRecord reads a tag, then passes a
 * notification (type, length, body) or a reply (id, length, body) to the sink, and returns false
 * on an unknown tag or a failed read. Bodies longer than kMaxLinkRecordLength are refused. Bodies
 * that cannot be stored are still read through, so the next record starts where it should.
 */
#include "assetdb/link_records.h"

#include <new>

#include <algorithm>
#include <cstring>
#include <vector>

#include "assetdb/daemon_link.h"

namespace {

// Bytes are taken off the link in pieces of this size, so that a length announces nothing
// that has not arrived.
constexpr uint32_t kPiece = 64u * 1024u;

// Reads `length` bytes piece by piece and hands each piece to `take`; false when a read fails.
template <typename Take>
bool ReadPieces(WEXRecordSource& source, uint32_t length, Take take) {
    // Sized to the smaller of the length and one piece; a zero length leaves it empty and skips
    // the loop.
    std::vector<uint8_t> piece(std::min(length, kPiece));
    while (length > 0) {
        // For example, 150000 bytes arrive as 65536, 65536 and 18928.
        uint32_t n = std::min(length, kPiece);
        if (!source.Receive(piece.data(), n)) return false;
        take(piece.data(), n);
        length -= n;
    }
    return true;
}

}  // namespace

bool WEXLinkRecordSource::Receive(void* bytes, size_t n) {
    auto* out = static_cast<uint8_t*>(bytes);
    while (n > 0) {
        // Bytes already buffered are served before the link is read again.
        if (at_ < end_) {
            size_t take = std::min(n, end_ - at_);
            std::memcpy(out, buffer_ + at_, take);
            at_ += take;
            out += take;
            n -= take;
            continue;
        }
        // A large piece goes straight where it is wanted.
        if (n >= kBufferSize) return WEXClientReceiveExact(out, n, false);
        // A read of zero bytes counts as a failure and ends the receive.
        size_t got = WEXClientReceiveSome(buffer_, kBufferSize);
        if (got == 0) return false;
        at_ = 0;
        end_ = got;
    }
    return true;
}

bool WEXLinkRecordSource::PeekWord(uint32_t& word) {
    // The word is peeked, not consumed, so at_ stays where it is; leftover bytes are moved to the
    // front to make room for all four.
    while (end_ - at_ < 4) {
        if (at_ > 0) {
            std::memmove(buffer_, buffer_ + at_, end_ - at_);
            end_ -= at_;
            at_ = 0;
        }
        size_t got = WEXClientReceiveSome(buffer_ + end_, kBufferSize - end_);
        if (got == 0) return false;
        end_ += got;
    }
    std::memcpy(&word, buffer_ + at_, 4);
    return true;
}

// Looks only at buffered bytes and never reads the link.
bool WEXLinkRecordSource::BufferedWord(uint32_t& word) const {
    if (end_ - at_ < 4) return false;
    std::memcpy(&word, buffer_ + at_, 4);
    return true;
}

bool WEXLinkRecordSource::ReceiveInto(TStream* out, size_t n, bool* fitted) {
    bool all = true;
    while (n > 0) {
        if (at_ == end_) {
            size_t got = WEXClientReceiveSome(buffer_, kBufferSize);
            if (got == 0) return false;
            at_ = 0;
            end_ = got;
        }
        const auto take = static_cast<uint32_t>(std::min(n, end_ - at_));
        // After the first short write, writing stops but the bytes are still consumed; fitted
        // reports whether everything was written.
        if (out != nullptr && all) all = out->Write(buffer_ + at_, take) == take;
        at_ += take;
        n -= take;
    }
    if (fitted != nullptr) *fitted = all;
    return true;
}

bool WEXMemoryRecordSource::Receive(void* bytes, size_t n) {
    // An overrun uses up the rest of the data, so every later read of one or more bytes also
    // fails.
    if (n > size_ - pos_) {
        pos_ = size_;
        return false;
    }
    if (n != 0) std::memcpy(bytes, data_ + pos_, n);
    pos_ += n;
    return true;
}

std::unique_ptr<WEXNotification> WEXReadNotificationRecord(WEXRecordSource& source) {
    auto notification = std::make_unique<WEXNotification>();
    uint32_t length = 0;
    if (!source.Receive(&notification->type, 4) || !source.Receive(&length, 4) ||
        length > kMaxLinkRecordLength)
        return nullptr;
    bool stored = true;
    TBuffer& stream = notification->stream;
    if (!ReadPieces(source, length, [&](const uint8_t* bytes, uint32_t n) {
            stored = stored && stream.Write(bytes, n) == n;
        }))
        return nullptr;
    // The body was consumed in full but could not be stored, so the record is dropped.
    if (!stored) return nullptr;
    // Rewound so the sink reads the body from its start.
    stream.Rewind();
    return notification;
}

bool WEXReadReplyBody(WEXRecordSource& source, TStream* reply, bool* fitted) {
    bool allFitted = true;
    uint32_t length = 0;
    bool read = source.Receive(&length, 4) && length <= kMaxLinkRecordLength &&
                ReadPieces(source, length, [&](const uint8_t* bytes, uint32_t n) {
                    // After a short write the rest is still read, so the link stays in step.
                    if (reply != nullptr && allFitted) allFitted = reply->Write(bytes, n) == n;
                });
    // fitted is set even when the read failed.
    if (fitted != nullptr) *fitted = allFitted;
    return read;
}

bool WEXReadReplyBytes(WEXRecordSource& source, uint32_t length,
                       std::unique_ptr<WEXReplyBytes>& body) {
    try {
        // The length comes from the link and may be large, so a failed allocation is caught and
        // not fatal.
        body = std::make_unique<WEXReplyBytes>(length);
    } catch (const std::bad_alloc&) {
        body.reset();
    }
    // A zero length needs no receive.
    if (body != nullptr) return length == 0 || source.Receive(body->data(), length);
    // Not kept, but read all the same, so the link stays in step.
    return ReadPieces(source, length, [](const uint8_t*, uint32_t) {});
}

bool WEXReadRecord(WEXRecordSource& source, WEXRecordSink& sink) {
    uint32_t tag = 0;
    if (!source.Receive(&tag, 4)) return false;
    if (tag == kNotificationRecordTag) {
        std::unique_ptr<WEXNotification> notification = WEXReadNotificationRecord(source);
        if (notification == nullptr) return false;
        sink.OnNotification(std::move(notification));
        return true;
    }
    if (tag == kReplyRecordTag) {
        uint32_t id = 0;
        uint32_t length = 0;
        if (!source.Receive(&id, 4) || !source.Receive(&length, 4) || length > kMaxLinkRecordLength)
            return false;
        // Read whole here, so that the requester is woken once, with its reply in hand.
        std::unique_ptr<WEXReplyBytes> body;
        if (!WEXReadReplyBytes(source, length, body)) return false;
        sink.OnReply(id, std::move(body));
        return true;
    }
    // An unknown tag fails without reading anything past it.
    return false;
}
