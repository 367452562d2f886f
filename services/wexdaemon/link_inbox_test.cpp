#include "services/wexdaemon/link_inbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/wexdaemon/daemon_test_support.h"

namespace {

using wexd::LinkInbox;
using wexdtest::FrameBytes;
using wexdtest::HelloBytes;
using wexdtest::Word;

const std::string kPath = "/data/UserData/assets.wbi";

// What the inbox made of the bytes, one line per record, fed in pieces of `piece` bytes (0: all
// at once), reading every whole record after each piece.
std::vector<std::string> Read(const std::string& bytes, size_t piece) {
    LinkInbox inbox;
    std::vector<std::string> seen;
    size_t at = 0;
    do {
        const size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - at);
        inbox.Append(bytes.data() + at, n);
        at += n;
        for (;;) {
            wexd::ClientHello hello;
            wexd::Frame frame;
            const LinkInbox::Event event = inbox.Next(hello, frame);
            if (event == LinkInbox::Event::kNeedMore) break;
            if (event == LinkInbox::Event::kHello) seen.push_back("hello " + hello.databasePath);
            if (event == LinkInbox::Event::kFrame)
                seen.push_back("frame " + std::to_string(frame.messageId) + "/" +
                               std::to_string(frame.transactionId) + " " +
                               std::string(frame.payload.begin(), frame.payload.end()));
            if (event == LinkInbox::Event::kGoodbye) seen.push_back("goodbye");
            if (event == LinkInbox::Event::kRefused)
                seen.push_back(std::string("refused: ") + inbox.Refusal());
            if (event == LinkInbox::Event::kGoodbye || event == LinkInbox::Event::kRefused) {
                // Nothing after the last word is read, however much more comes.
                inbox.Append("more", 4);
                EXPECT_EQ(inbox.Next(hello, frame), event);
                return seen;
            }
        }
    } while (at < bytes.size());
    seen.push_back(std::string("end: ") + inbox.EndReason());
    return seen;
}

// However the bytes are cut, the records, refusals and the reason of the end are those the
// whole bytes give, and a refusal comes as soon as the word that earns it is whole.
TEST(LinkInboxTest, ReadsTheSameRecordsHoweverTheBytesArriveInPieces) {
    const std::string hello = HelloBytes(kPath);
    struct Case {
        std::string bytes;
        std::vector<std::string> seen;
    };
    const std::vector<Case> cases = {
        {hello + FrameBytes(5, 1, "abc") + FrameBytes(6, 0, "") + Word(wexd::kGoodbyeWord) + "x",
         {"hello " + kPath, "frame 5/1 abc", "frame 6/0 ", "goodbye"}},
        {hello + FrameBytes(7, 2, "z"), {"hello " + kPath, "frame 7/2 z", "end: the link ended"}},
        {hello + FrameBytes(7, 2, "z").substr(0, 12),
         {"hello " + kPath, "end: the link ended inside a frame"}},
        {"", {"end: the link ended inside the hello"}},
        {hello.substr(0, 19), {"end: the link ended inside the hello"}},
        {"XXXX", {"refused: the hello does not start with WEXC"}},
        {Word(wexd::kHelloClientTag) + Word(361) + Word(1) + Word(1) + Word(3) + "abc",
         {"refused: the hello names another link version"}},
        {Word(wexd::kHelloClientTag) + Word(wexd::kLinkVersion) + Word(1) + Word(1) +
             Word(wexd::kMaxHelloPathBytes + 1),
         {"refused: the hello's database path is too long"}},
        {hello + FrameBytes(5, 1, "ok") + Word(9) + Word(3) + Word(wexd::kMaxFrameBytes + 1),
         {"hello " + kPath, "frame 5/1 ok", "refused: a frame over the length limit"}},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
            SCOPED_TRACE(testing::Message() << c.seen.back() << ", pieces of " << piece);
            EXPECT_EQ(Read(c.bytes, piece), c.seen);
        }
    }
}

// A frame that claims far more than came holds only what came.
TEST(LinkInboxTest, HoldsOnlyTheBytesThatCame) {
    LinkInbox inbox;
    const std::string bytes =
        HelloBytes(kPath) + Word(5) + Word(1) + Word(wexd::kMaxFrameBytes) + "part";
    inbox.Append(bytes.data(), bytes.size());
    wexd::ClientHello hello;
    wexd::Frame frame;
    EXPECT_EQ(inbox.Next(hello, frame), LinkInbox::Event::kHello);
    EXPECT_EQ(inbox.Next(hello, frame), LinkInbox::Event::kNeedMore);
    EXPECT_EQ(inbox.Held(), 16u);
    EXPECT_TRUE(inbox.EndsInsideARecord());
}

}  // namespace
