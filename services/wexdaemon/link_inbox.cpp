#include "services/wexdaemon/link_inbox.h"

#include <cstring>

namespace wexd {

namespace {

constexpr size_t kWord = 4;
constexpr size_t kHelloHead = 5 * kWord;  // tag, version, build, client flag, path length
constexpr size_t kFrameHead = 3 * kWord;  // message id, transaction id, length

}  // namespace

void LinkInbox::Append(const void* bytes, size_t n) {
    if (n == 0 || finished_) return;
    // What was read is dropped once it is most of what is held, so the inbox never holds much
    // more than the record it is waiting for.
    if (at_ != 0 && at_ >= bytes_.size() / 2) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(at_));
        at_ = 0;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + n);
}

uint32_t LinkInbox::WordAt(size_t offset) const {
    const uint8_t* b = bytes_.data() + at_ + offset;
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void LinkInbox::Consume(size_t n) {
    at_ += n;
    if (at_ == bytes_.size()) {
        bytes_.clear();
        at_ = 0;
    }
}

LinkInbox::Event LinkInbox::Next(ClientHello& hello, Frame& frame) {
    if (finished_) return final_;
    auto finish = [this](Event event, const char* why) {
        finished_ = true;
        final_ = event;
        refusal_ = why;
        return event;
    };
    if (!helloDone_) {
        // Each word is judged as soon as it is here, as the blocking reader judges it.
        if (Have(kWord) && WordAt(0) != kHelloClientTag)
            return finish(Event::kRefused, DescribeHelloStatus(HelloStatus::kBadTag));
        if (!Have(kHelloHead)) return Event::kNeedMore;
        const uint32_t length = WordAt(4 * kWord);
        if (WordAt(kWord) == kLinkVersion && length <= kMaxHelloPathBytes &&
            !Have(kHelloHead + length))
            return Event::kNeedMore;
        MemoryByteSource source(bytes_.data() + at_, Held());
        const HelloStatus status = ReadClientHello(source, hello);
        if (status != HelloStatus::kOk) return finish(Event::kRefused, DescribeHelloStatus(status));
        Consume(kHelloHead + length);
        helloDone_ = true;
        return Event::kHello;
    }
    if (!Have(kWord)) return Event::kNeedMore;
    if (WordAt(0) == kGoodbyeWord) {
        Consume(kWord);
        return finish(Event::kGoodbye, "");
    }
    if (!Have(kFrameHead)) return Event::kNeedMore;
    const uint32_t length = WordAt(2 * kWord);
    if (length > kMaxFrameBytes)
        return finish(Event::kRefused, DescribeFrameStatus(FrameStatus::kTooLong));
    if (!Have(kFrameHead + length)) return Event::kNeedMore;
    MemoryByteSource source(bytes_.data() + at_, kFrameHead + length);
    const FrameStatus status = ReadFrame(source, frame);
    if (status != FrameStatus::kFrame) return finish(Event::kRefused, DescribeFrameStatus(status));
    Consume(kFrameHead + length);
    return Event::kFrame;
}

bool LinkInbox::EndsInsideARecord() const {
    return !helloDone_ || Held() != 0;
}

const char* LinkInbox::EndReason() const {
    if (!helloDone_) return DescribeHelloStatus(HelloStatus::kEnded);
    return DescribeFrameStatus(Held() != 0 ? FrameStatus::kTruncated : FrameStatus::kEnded);
}

}  // namespace wexd
