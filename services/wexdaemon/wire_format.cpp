/*
 * Reads the client's hello and its request frames from any LinkByteSource, and writes the daemon's
 * 12-byte hello and the headers of reply and note records. Every word on the wire is four bytes,
 * little-endian. The readers check each tag, version and length against the header's limits before
 * allocating anything, and report each outcome as a status that the Describe functions turn into
 * text. ReadFrame tells a clean end from an end inside a frame by how many bytes of the first word
 * arrived.
 */
#include "services/wexdaemon/wire_format.h"

#include <algorithm>
#include <cstring>

namespace wexd {

namespace {

// Reads one little-endian word; false when the source ended first (*got says how many bytes
// of it came).
bool ReadWord(LinkByteSource& source, uint32_t& out, size_t* got = nullptr) {
    uint8_t bytes[4];
    size_t n = source.Read(bytes, sizeof bytes);
    if (got != nullptr) *got = n;
    if (n != sizeof bytes) return false;
    // Lowest byte first: bytes 01 02 00 00 give 0x0201, which is 513.
    out = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
          uint32_t{bytes[3]} << 24;
    return true;
}

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

size_t MemoryByteSource::Read(void* dest, size_t n) {
    // at_ never passes size_, so the subtraction cannot wrap; once the bytes are used up, every
    // call returns 0.
    size_t take = std::min(n, size_ - at_);
    if (take != 0) std::memcpy(dest, data_ + at_, take);
    at_ += take;
    return take;
}

HelloStatus ReadClientHello(LinkByteSource& source, ClientHello& out) {
    uint32_t tag = 0;
    uint32_t length = 0;
    if (!ReadWord(source, tag)) return HelloStatus::kEnded;
    if (tag != kHelloClientTag) return HelloStatus::kBadTag;
    if (!ReadWord(source, out.version) || !ReadWord(source, out.build) ||
        !ReadWord(source, out.clientFlag) || !ReadWord(source, length))
        return HelloStatus::kEnded;
    if (out.version != kLinkVersion) return HelloStatus::kBadVersion;
    // The length is checked before assign, so a claimed length costs nothing until it passes: 4096
    // is accepted and 4097 is refused.
    if (length > kMaxHelloPathBytes) return HelloStatus::kPathTooLong;
    out.databasePath.assign(length, '\0');
    // A short read here also counts as kEnded, with the path left partly zero-filled.
    if (source.Read(out.databasePath.data(), length) != length) return HelloStatus::kEnded;
    return HelloStatus::kOk;
}

const char* DescribeHelloStatus(HelloStatus status) {
    switch (status) {
        case HelloStatus::kOk:
            return "hello accepted";
        case HelloStatus::kEnded:
            return "the link ended inside the hello";
        case HelloStatus::kBadTag:
            return "the hello does not start with WEXC";
        case HelloStatus::kBadVersion:
            return "the hello names another link version";
        case HelloStatus::kPathTooLong:
            return "the hello's database path is too long";
    }
    // Reached only for a value outside the enum's named cases.
    return "unknown hello status";
}

FrameStatus ReadFrame(LinkByteSource& source, Frame& out) {
    size_t got = 0;
    if (!ReadWord(source, out.messageId, &got))
        return got == 0 ? FrameStatus::kEnded : FrameStatus::kTruncated;
    // The goodbye is a lone word, so nothing more is read after it.
    if (out.messageId == kGoodbyeWord) return FrameStatus::kGoodbye;
    uint32_t length = 0;
    if (!ReadWord(source, out.transactionId) || !ReadWord(source, length))
        return FrameStatus::kTruncated;
    if (length > kMaxFrameBytes) return FrameStatus::kTooLong;
    out.payload.clear();
    while (out.payload.size() < length) {
        size_t at = out.payload.size();
        // The payload grows by at most one step per read: with a claimed 3 MiB and 100 bytes sent,
        // the buffer reaches 1 MiB before Read comes back short.
        size_t step = std::min<size_t>(kFrameReadStep, length - at);
        out.payload.resize(at + step);
        if (source.Read(out.payload.data() + at, step) != step) {
            // Cleared so that a caller never sees part of a payload.
            out.payload.clear();
            return FrameStatus::kTruncated;
        }
    }
    return FrameStatus::kFrame;
}

const char* DescribeFrameStatus(FrameStatus status) {
    switch (status) {
        case FrameStatus::kFrame:
            return "frame";
        case FrameStatus::kGoodbye:
            return "goodbye";
        case FrameStatus::kEnded:
            return "the link ended";
        case FrameStatus::kTruncated:
            return "the link ended inside a frame";
        case FrameStatus::kTooLong:
            return "a frame over the length limit";
    }
    return "unknown frame status";
}

std::vector<uint8_t> EncodeDaemonHello() {
    // The daemon hello has the shape of a record header, with the build in the length slot.
    return EncodeRecordHeader(kHelloDaemonTag, kLinkVersion, kLinkBuild);
}

std::vector<uint8_t> EncodeRecordHeader(uint32_t tag, uint32_t word, uint32_t length) {
    std::vector<uint8_t> out;
    // Three four-byte words.
    out.reserve(12);
    AppendRecordHeader(out, tag, word, length);
    return out;
}

void AppendRecordHeader(std::vector<uint8_t>& out, uint32_t tag, uint32_t word, uint32_t length) {
    PutWord(out, tag);
    PutWord(out, word);
    PutWord(out, length);
}

}  // namespace wexd
