// The benchmark's LZSS floor: its size is that of the best parse over every match length at
// every distance (worked out here the slow way), its block unpacks to the data through the
// shipped decoder, and no level of the shipped coder ever packs below it.
#include "bench/lzss_optimal_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kiv/os/lzss.h"
#include "platform/kiv/os/lzss_test_data.h"

namespace {

using Bytes = std::vector<uint8_t>;
using F = bench::LzssFormat;

using Kiv::LzssTestData::FromText;
using Kiv::LzssTestData::Noise;

// How many bytes at `at` agree with those `distance` back, up to 18 and the end.
uint32_t AgreeBack(const Bytes& data, size_t at, size_t distance) {
    uint32_t k = 0;
    while (k < F::kMaxMatch && at + k < data.size() && data[at + k] == data[at + k - distance])
        ++k;
    return k;
}

// The definition itself: every distance 1..4096 at every place, every length 3..18 each
// allows, a literal or a match of 17 bits, the fewest bits to the end.
uint64_t FewestBitsEveryWay(const Bytes& data) {
    const size_t n = data.size();
    std::vector<uint64_t> bits(n + 1, 0);
    for (size_t i = n; i-- > 0;) {
        uint64_t best = F::kLiteralBits + bits[i + 1];
        for (size_t d = 1; d <= std::min<size_t>(i, F::kWindow); ++d) {
            uint32_t agree = AgreeBack(data, i, d);
            for (uint32_t length = F::kMinMatch; length <= agree; ++length)
                best = std::min(best, F::kMatchBits + bits[i + length]);
        }
        bits[i] = best;
    }
    return bits[0];
}

struct Case {
    const char* name;
    Bytes data;
};

std::vector<Case> Cases() {
    std::string padded;
    for (int i = 0; i < 60; ++i) {
        std::string name = "name-" + std::to_string(i % 7);
        padded += name + std::string(20 - name.size() + i % 5, ' ') + "\"" +
                  std::to_string(i * 37 % 11) + "\"\r\n";
    }
    Bytes window = Noise(4300, 3);
    // 18 bytes repeated from exactly 4096 back (in reach) and from 4097 back (out of reach).
    std::copy(window.begin() + 10, window.begin() + 28, window.begin() + 4106);
    std::copy(window.begin() + 50, window.begin() + 68, window.begin() + 4147);
    Bytes mixed = Noise(300, 5);
    for (uint8_t& b : mixed)
        b = static_cast<uint8_t>('a' + b % 3);  // a small alphabet: matches of every length
    return {
        {"empty", {}},
        {"two bytes", FromText("ab")},
        {"three equal", FromText("aaa")},
        {"four equal", FromText("aaaa")},
        {"a run", Bytes(1000, ' ')},
        {"padded lines", FromText(padded)},
        {"a short period", FromText(std::string(40, 'x') + "abcabcabcabcabcabcabcabcab")},
        {"the window's edge", window},
        {"a small alphabet", mixed},
        {"noise", Noise(600, 9)},
    };
}

TEST(LzssOptimalParse, FindsTheLongestMatchAtEveryPlace) {
    for (const Case& c : Cases()) {
        const std::vector<bench::LongestMatch> found =
            bench::LongestMatches(c.data.data(), c.data.size());
        ASSERT_EQ(found.size(), c.data.size()) << c.name;
        for (size_t i = 0; i < c.data.size(); ++i) {
            uint32_t longest = 0;
            for (size_t d = 1; d <= std::min<size_t>(i, F::kWindow); ++d)
                longest = std::max(longest, AgreeBack(c.data, i, d));
            if (longest < F::kMinMatch) longest = 0;
            ASSERT_EQ(found[i].length, longest) << c.name << " at " << i;
            if (longest != 0) {
                ASSERT_GE(found[i].distance, 1u);
                ASSERT_LE(found[i].distance, std::min<size_t>(i, F::kWindow));
                EXPECT_EQ(AgreeBack(c.data, i, found[i].distance), longest) << c.name;
            }
        }
    }
}

TEST(LzssOptimalParse, IsTheBestParseAndItsBlockUnpacksToTheData) {
    Kiv::LZSSCompress coder;
    for (const Case& c : Cases()) {
        const uint32_t n = static_cast<uint32_t>(c.data.size());
        const bench::LzssOptimum best = bench::OptimalLzssParse(c.data.data(), n);
        EXPECT_EQ(best.bits, FewestBitsEveryWay(c.data)) << c.name;
        EXPECT_EQ(best.bits, best.literals * F::kLiteralBits + best.matches * F::kMatchBits)
            << c.name;

        ASSERT_EQ(best.block.size(), best.blockBytes) << c.name;
        const uint64_t groups = 1 + (best.bits + 7) / 8;
        EXPECT_EQ(best.blockBytes, groups < n + 1 ? groups : n + 1) << c.name;
        Bytes out(n);
        ASSERT_EQ(coder.DecompressBlock(best.block.data(), static_cast<uint32_t>(best.block.size()),
                                        out.data(), n),
                  n)
            << c.name;
        EXPECT_EQ(out, c.data) << c.name;

        // A floor: no level of the shipped coder packs smaller.
        for (int level = 1; level <= 9; ++level) {
            Bytes packed(Kiv::LZSSCompress::CompressBound(n));
            uint32_t size = coder.CompressBlock(c.data.data(), n, packed.data(),
                                                static_cast<uint32_t>(packed.size()), level);
            ASSERT_GT(size, 0u) << c.name;
            EXPECT_GE(size, best.blockBytes) << c.name << " level " << level;
        }
    }
}

// Config text pads each value to column 40 with spaces, and values vary: the runs of spaces
// must not hide the earlier lines worth matching from level 9's bounded search.
TEST(LzssOptimalParse, Level9PacksPaddedTextNearTheFloor) {
    std::string text;
    uint32_t seed = 21;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const char* kinds[] = {"\"scenery\"", "\"traincar\"", "\"track\""};
    auto line = [&text](int indent, const std::string& name, const std::string& value) {
        std::string head = std::string(static_cast<size_t>(indent), ' ') + name;
        text += head + std::string(head.size() < 40 ? 40 - head.size() : 1, ' ') + value + "\r\n";
    };
    auto kuid = [&next] {
        return "<kuid:" + std::to_string(next() % 600000) + ":" + std::to_string(next() % 3000) +
               ">";
    };
    for (int asset = 0; asset < 250; ++asset) {
        text += "asset-" + std::to_string(asset) + "\r\n{\r\n";
        line(2, "kuid", kuid());
        line(2, "kind", kinds[next() % 3]);
        line(2, "username", "\"Asset " + std::to_string(next() % 100000) + "\"");
        line(2, "halvex-build", std::to_string(next() % 5));
        text += "  kuid-table\r\n  {\r\n";
        for (int k = 0; k < 1 + static_cast<int>(next() % 5); ++k)
            line(4, std::to_string(k), kuid());
        text += "  }\r\n}\r\n";
    }
    const Bytes data = FromText(text);
    const uint32_t n = static_cast<uint32_t>(data.size());
    const bench::LzssOptimum floor = bench::OptimalLzssParse(data.data(), n);
    Bytes packed(Kiv::LZSSCompress::CompressBound(n));
    Kiv::LZSSCompress coder;
    const uint32_t size =
        coder.CompressBlock(data.data(), n, packed.data(), static_cast<uint32_t>(packed.size()), 9);
    ASSERT_GT(size, 0u);
    EXPECT_LE(static_cast<double>(size), 1.03 * static_cast<double>(floor.blockBytes))
        << size << " bytes against the floor's " << floor.blockBytes;
}

}  // namespace
