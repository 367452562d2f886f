// A client's bytes as the daemon reads them off a link: the hello, then frames until the
// goodbye, the end or a refused frame. A frame read whole holds exactly the payload its length
// word claimed, never more than the cap. The link thread's inbox, fed the same bytes in pieces
// (of a size the input's first byte picks), must read exactly the same records and end for the
// same reason as the blocking reader.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/wexdaemon/link_inbox.h"
#include "services/wexdaemon/wire_format.h"

namespace {

std::string Describe(const wexd::Frame& frame) {
    return std::to_string(frame.messageId) + "/" + std::to_string(frame.transactionId) + ":" +
           std::string(frame.payload.begin(), frame.payload.end());
}

std::vector<std::string> ReadBlocking(const uint8_t* data, size_t size) {
    std::vector<std::string> seen;
    wexd::MemoryByteSource source(data, size);
    wexd::ClientHello hello;
    const wexd::HelloStatus status = wexd::ReadClientHello(source, hello);
    if (status != wexd::HelloStatus::kOk) {
        seen.push_back(wexd::DescribeHelloStatus(status));
        return seen;
    }
    if (hello.databasePath.size() > wexd::kMaxHelloPathBytes) std::abort();
    seen.push_back("hello " + hello.databasePath);
    for (;;) {
        wexd::Frame frame;
        const wexd::FrameStatus frameStatus = wexd::ReadFrame(source, frame);
        if (frameStatus != wexd::FrameStatus::kFrame) {
            seen.push_back(wexd::DescribeFrameStatus(frameStatus));
            return seen;
        }
        if (frame.payload.size() > wexd::kMaxFrameBytes) std::abort();
        seen.push_back(Describe(frame));
    }
}

std::vector<std::string> ReadInPieces(const uint8_t* data, size_t size, size_t piece) {
    std::vector<std::string> seen;
    wexd::LinkInbox inbox;
    size_t at = 0;
    for (;;) {
        wexd::ClientHello hello;
        wexd::Frame frame;
        switch (inbox.Next(hello, frame)) {
            case wexd::LinkInbox::Event::kHello:
                seen.push_back("hello " + hello.databasePath);
                continue;
            case wexd::LinkInbox::Event::kFrame:
                seen.push_back(Describe(frame));
                continue;
            case wexd::LinkInbox::Event::kGoodbye:
                seen.push_back(wexd::DescribeFrameStatus(wexd::FrameStatus::kGoodbye));
                return seen;
            case wexd::LinkInbox::Event::kRefused:
                seen.push_back(inbox.Refusal());
                return seen;
            case wexd::LinkInbox::Event::kNeedMore:
                if (at == size) {
                    seen.push_back(inbox.EndReason());
                    return seen;
                }
                const size_t n = std::min(piece, size - at);
                inbox.Append(data + at, n);
                at += n;
                continue;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
    if (ReadBlocking(data, size) != ReadInPieces(data, size, piece)) std::abort();
    return 0;
}
