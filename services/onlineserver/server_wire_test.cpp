/*
 * Tests the online server's wire helpers and its reliable link. Scrambler, SplitIntoFragments and
 * WireReader are checked on fixed inputs. Two ServerLink objects are then joined through vectors
 * that carry each one's datagrams to the other, and driven by Tick on a simulated clock, so
 * delivery through loss, acknowledgement and the give-up timeout can be checked without sockets.
 * The last test floods links that share one HeldPool with fragments that never complete, and
 * checks the held byte counts against the link, message and pool limits.
 */
#include "services/onlineserver/server_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "services/onlineserver/server_link.h"

namespace onlineserver {
namespace {

TEST(ServerWire, ScramblingKnownBytesBothWays) {
    // Two scramblers with the same key must stay in step. Scrambling three zero bytes gives the
    // fixed bytes below, a fresh scrambler unscrambles them back to zeros, and both end with equal
    // state, so the state advances the same way in either direction.
    Scrambler out{"ABCDEFGHabcdefgh"};
    Bytes b{0, 0, 0};
    out.Scramble(b.data(), b.size());
    EXPECT_EQ(b, (Bytes{0x41, 0x64, 0x6F}));
    Scrambler in{"ABCDEFGHabcdefgh"};
    in.Unscramble(b.data(), b.size());
    EXPECT_EQ(b, (Bytes{0, 0, 0}));
    EXPECT_EQ(in.state, out.state);
    Scrambler none;
    none.Scramble(b.data(), b.size());
    EXPECT_EQ(b, (Bytes{0, 0, 0})) << "no key: nothing scrambled";
}

TEST(ServerWire, FragmentsAtTheirBoundaries) {
    struct Case {
        size_t payload;
        std::vector<size_t> sizes;
    };
    // Each datagram carries a three-byte header, so a 1200-byte datagram holds at most 1197
    // payload bytes. An empty payload still yields one header-only fragment. 1198 bytes split
    // evenly as 599 + 599 (602 each with the header), and 1199 bytes as 599 + 600, with the extra
    // byte going to the later fragment.
    const Case cases[] = {{0, {3}}, {1197, {1200}}, {1198, {602, 602}}, {1199, {602, 603}}};
    for (const Case& c : cases) {
        std::vector<Bytes> parts = SplitIntoFragments(5, 6, Bytes(c.payload, 0xAB));
        ASSERT_EQ(parts.size(), c.sizes.size()) << c.payload;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].size(), c.sizes[i]);
            // Header byte 2 is the fragment index, with 0x80 set on the last fragment: for two
            // fragments that is 0, then 0x81.
            EXPECT_EQ(parts[i][2], i + 1 == parts.size() ? (0x80 | i) : i);
        }
    }
    // 127 fragments of 1197 bytes hold exactly 152019 bytes. One byte more would need a 128th
    // fragment, and the split refuses it by returning nothing.
    EXPECT_EQ(SplitIntoFragments(1, 0, Bytes(152019)).size(), 127u);
    EXPECT_TRUE(SplitIntoFragments(1, 0, Bytes(152020)).empty());
}

TEST(ServerWire, ReaderRefusesWhatDoesNotReadWhole) {
    Bytes m = WireWriter(9).Text("abc").Interned("xy").U32(7).Raw(EmptySoup()).Take();
    // The reader starts one byte in, past the leading byte that WireWriter(9) puts before the
    // fields.
    WireReader r(m.data() + 1, m.size() - 1);
    EXPECT_EQ(r.Text(), "abc");
    EXPECT_EQ(r.Interned(), "xy");
    EXPECT_EQ(r.U32(), 7u);
    EXPECT_EQ(r.Soup(), EmptySoup());
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.Left(), 0u);
    // Reading past the end leaves the reader not ok, even though every earlier read succeeded.
    r.U8();
    EXPECT_FALSE(r.ok());

    // A length beyond the bytes, a soup without its magic or with a body past the end.
    Bytes longText = WireWriter(0).U32(1000).Raw({1, 2}).Take();
    // The text claims 1000 bytes but only two follow, so Text returns empty and the reader fails
    // instead of reading beyond the buffer.
    WireReader t(longText.data() + 1, longText.size() - 1);
    EXPECT_EQ(t.Text(), "");
    EXPECT_FALSE(t.ok());
    Bytes badSoup = EmptySoup();
    badSoup[0] = 'X';
    WireReader bad(badSoup);
    bad.Soup();
    EXPECT_FALSE(bad.ok());
    Bytes longSoup = EmptySoup();
    longSoup[12] = 5;
    WireReader cut(longSoup);
    cut.Soup();
    EXPECT_FALSE(cut.ok());
}

// The server's link against itself: two links wired back to back deliver in order through
// loss; a link whose peer never answers gives up.
TEST(ServerLink, BackToBackDeliversInOrderAndGivesUpOnSilence) {
    std::vector<Bytes> aToB, bToA;
    std::vector<Bytes> gotA, gotB;
    ServerLink a(
        [&](const Bytes& d) {
            aToB.push_back(d);
            return true;
        },
        [&](const Bytes& m) { gotA.push_back(m); }, 0);
    ServerLink b(
        [&](const Bytes& d) {
            bToA.push_back(d);
            return true;
        },
        [&](const Bytes& m) { gotB.push_back(m); }, 0);
    // Each link scrambles with its own key and unscrambles with its peer's, so the two links are
    // given the keys crossed.
    ASSERT_TRUE(a.StartScrambling("AAAAAAAA", "BBBBBBBB"));
    ASSERT_TRUE(b.StartScrambling("BBBBBBBB", "AAAAAAAA"));
    // Sizes run from 1 to 3664 bytes (1 + 99 * 37), so later messages span several fragments and a
    // lost datagram can take out one piece of a message.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(a.Queue(Bytes(1 + i * 37, static_cast<uint8_t>(i))));
    double now = 0;
    int n = 0;
    // Each 0.1 s step ticks both links and then hands over whatever each sent. The 600 s bound
    // stops the loop if delivery never finishes.
    while (gotB.size() < 100 && now < 600) {
        now += 0.1;
        a.Tick(now);
        b.Tick(now);
        for (Bytes& d : aToB)
            if (++n % 7 != 0) b.OnDatagram(d.data(), d.size(), now);  // every 7th lost
        for (Bytes& d : bToA)
            a.OnDatagram(d.data(), d.size(), now);
        aToB.clear();
        bToA.clear();
    }
    ASSERT_EQ(gotB.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(gotB[i], Bytes(1 + i * 37, static_cast<uint8_t>(i)));
    EXPECT_FALSE(a.Queue(Bytes(65537))) << "over 65536 bytes";
    // Let the last acks arrive.
    for (int i = 0; i < 30; ++i) {
        now += 0.1;
        a.Tick(now);
        b.Tick(now);
        for (Bytes& d : aToB)
            b.OnDatagram(d.data(), d.size(), now);
        for (Bytes& d : bToA)
            a.OnDatagram(d.data(), d.size(), now);
        aToB.clear();
        bToA.clear();
    }
    // Nothing queued is left unacknowledged, so the silence check below starts from an empty
    // window.
    ASSERT_EQ(a.InFlight(), 0u);

    a.Queue({1});
    double start = now;
    // A's datagrams are now discarded and B never answers, so the one queued message is never
    // acknowledged. The 400 s bound only ends the loop if the link never closes.
    while (!a.IsClosed() && now < start + 400) {
        now += 0.1;
        a.Tick(now);
        aToB.clear();
    }
    EXPECT_TRUE(a.IsClosed());
    EXPECT_EQ(a.ClosedBecause(), "unacknowledged");
    // The link gives up about 118 s after the message was queued; half a second of slack covers
    // the 0.1 s tick steps.
    EXPECT_NEAR(now - start, 118.0, 0.5);
}

// Links under hostile fragments hold no more than their limits (the link's own, the largest
// message, the pool they share), and the message due next still comes through whole after the
// flood: what is held further ahead gives way to it, and the pool does not stop it.
TEST(ServerLink, WhatIsHeldOutOfOrderStaysWithinItsLimitsAndTheNextMessageComesThrough) {
    enum Flood { kAheadFragments, kAheadWhole, kDueNeverEnding };
    struct Case {
        const char* what;
        Flood flood;
        size_t linkLimit;
        size_t poolLimit;
        int links;
        size_t bound;  // on each link's held bytes, and on the pool's
    };
    // The most that fragment bookkeeping can add on top of a message's own bytes: one overhead for
    // each fragment, at the largest fragment count.
    constexpr size_t kMostPieces = kMostFragments * ServerLink::kPieceOverhead;
    // The third case is bounded by the largest message, 65536 bytes, plus its fragment overhead,
    // not by the link limit it is given.
    const Case cases[] = {
        {"fragments of sequences 2..127, never the last", kAheadFragments, 8 * 1024, SIZE_MAX, 1,
         8 * 1024},
        {"whole messages of 65536 bytes ahead of a missing first", kAheadWhole,
         ServerLink::kHeldPerClient, SIZE_MAX, 1, ServerLink::kHeldPerClient},
        {"the message due next, its fragments never ending", kDueNeverEnding,
         ServerLink::kHeldPerClient, SIZE_MAX, 1, 65536 + kMostPieces},
        {"four links sharing a pool of 64 KB", kAheadFragments, ServerLink::kHeldPerClient,
         64 * 1024, 4, 64 * 1024},
    };
    const Bytes due(3000, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldPool pool;
        pool.limit = c.poolLimit;
        std::vector<std::vector<Bytes>> got(c.links);
        std::vector<std::unique_ptr<ServerLink>> links;
        for (int i = 0; i < c.links; ++i) {
            links.push_back(std::make_unique<ServerLink>(
                [](const Bytes&) { return true; },
                [&got, i](const Bytes& m) { got[i].push_back(m); }, 0, &pool));
            links.back()->SetHeldLimit(c.linkLimit);
        }
        // Builds a datagram by hand: the sequence, a zero byte, then the fragment index without
        // the 0x80 last bit, so no message fed this way can complete. These links get no
        // StartScrambling call, so the bytes are fed exactly as written.
        auto feed = [](ServerLink& link, uint8_t seq, uint8_t index, const Bytes& bytes) {
            Bytes d{seq, 0, index};
            d.insert(d.end(), bytes.begin(), bytes.end());
            link.OnDatagram(d.data(), d.size(), 0);
        };
        const Bytes full(kFragmentBytes, 0x11);
        for (auto& link : links) {
            if (c.flood == kAheadFragments) {
                // Sequence 1 is never sent here, so every fragment is held ahead of the message
                // due next.
                for (int seq = 2; seq <= 127; ++seq)
                    for (int index = 0; index <= 125; ++index)
                        feed(*link, static_cast<uint8_t>(seq), static_cast<uint8_t>(index), full);
            } else if (c.flood == kAheadWhole) {
                for (int seq = 2; seq <= 40; ++seq)
                    for (const Bytes& d :
                         SplitIntoFragments(static_cast<uint8_t>(seq), 0, Bytes(65536, 0x22)))
                        link->OnDatagram(d.data(), d.size(), 0);
            } else {
                // Indices 0 to 126 of sequence 1, none marked last, so the message that is due
                // grows without ever ending.
                for (int index = 0; index <= 126; ++index)
                    feed(*link, 1, static_cast<uint8_t>(index), full);
            }
            ASSERT_LE(link->HeldBytes(), c.bound);
            ASSERT_LE(pool.held, c.poolLimit);
        }
        ASSERT_LE(pool.held, c.bound);
        for (int i = 0; i < c.links; ++i) {
            EXPECT_TRUE(got[i].empty());
            // The due message, 3000 bytes in three fragments on sequence 1, must still arrive
            // whole after the flood has filled the link and the pool.
            for (const Bytes& d : SplitIntoFragments(1, 0, due))
                links[i]->OnDatagram(d.data(), d.size(), 0);
            ASSERT_FALSE(got[i].empty()) << "link " << i;
            EXPECT_EQ(got[i][0], due);
        }
        // Destroying the links must give their held bytes back to the shared pool.
        links.clear();
        EXPECT_EQ(pool.held, 0u) << "links count themselves out when they go";
    }
}

}  // namespace
}  // namespace onlineserver
