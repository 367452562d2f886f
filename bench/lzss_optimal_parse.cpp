// The shortest-path parse of the LZSS format: see lzss_optimal_parse.h.
#include "bench/lzss_optimal_parse.h"

#include <algorithm>
#include <limits>

namespace bench {

namespace {

using F = LzssFormat;

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kHeadBits = 16;

uint32_t Key3(const uint8_t* p) {
    uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return (v * 0x9E3779B1u) >> (32 - kHeadBits);
}

// How many of the first `limit` bytes at a and b agree.
uint32_t Agree(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t k = 0;
    while (k < limit && a[k] == b[k])
        ++k;
    return k;
}

}  // namespace

// Every earlier place whose first three bytes hash alike is chained, nearest first, and none is
// ever dropped: the walk from a place visits every place of the window that could start a match
// there (a match of 3 or more agrees on the first three bytes, so on their hash), and stops only
// when it leaves the window or holds a match as long as the place allows. Nothing is skipped, so
// the length found is the longest there is.
std::vector<LongestMatch> LongestMatches(const uint8_t* data, size_t n) {
    std::vector<LongestMatch> out(n);
    if (n < F::kMinMatch) return out;
    std::vector<uint32_t> head(size_t{1} << kHeadBits, kNone);
    std::vector<uint32_t> previous(n, kNone);
    for (size_t i = 0; i + F::kMinMatch <= n; ++i) {
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(F::kMaxMatch, n - i));
        uint32_t& chain = head[Key3(data + i)];
        LongestMatch best;
        for (uint32_t j = chain; j != kNone && i - j <= F::kWindow; j = previous[j]) {
            // Only a place that also agrees on the byte past the best so far can beat it.
            if (best.length != 0 && data[j + best.length] != data[i + best.length]) continue;
            uint32_t length = Agree(data + j, data + i, limit);
            if (length >= F::kMinMatch && length > best.length) {
                best = {length, static_cast<uint32_t>(i - j)};
                if (length == limit) break;
            }
        }
        out[i] = best;
        previous[i] = chain;
        chain = static_cast<uint32_t>(i);
    }
    return out;
}

LzssOptimum OptimalLzssParse(const uint8_t* data, size_t n) {
    const std::vector<LongestMatch> longest = LongestMatches(data, n);
    // bits[i]: the fewest bits that encode data[i, n); step[i]: the length of the item that
    // starts that parse (1 a literal, 3 or more a match at the longest match's distance).
    std::vector<uint64_t> bits(n + 1, 0);
    std::vector<uint8_t> step(n, 1);
    for (size_t i = n; i-- > 0;) {
        uint64_t best = F::kLiteralBits + bits[i + 1];
        for (uint32_t length = F::kMinMatch; length <= longest[i].length; ++length) {
            uint64_t viaMatch = F::kMatchBits + bits[i + length];
            if (viaMatch < best) {
                best = viaMatch;
                step[i] = static_cast<uint8_t>(length);
            }
        }
        bits[i] = best;
    }

    LzssOptimum result;
    result.bits = bits[0];
    std::vector<uint8_t>& block = result.block;
    block.reserve((bits[0] + 7) / 8 + 1);
    block.push_back(1);
    size_t flagAt = 0;
    int items = 8;
    for (size_t i = 0; i < n; i += step[i]) {
        if (items == 8) {
            flagAt = block.size();
            block.push_back(0);
            items = 0;
        }
        if (step[i] == 1) {
            block[flagAt] = static_cast<uint8_t>(block[flagAt] | 1u << items);
            block.push_back(data[i]);
            ++result.literals;
        } else {
            uint32_t word = (longest[i].distance - 1) << 4 | (step[i] - F::kMinMatch);
            block.push_back(static_cast<uint8_t>(word));
            block.push_back(static_cast<uint8_t>(word >> 8));
            ++result.matches;
        }
        ++items;
    }
    if (n == 0 || block.size() > n) {
        // The groups do not come out shorter than the data: stored after a method byte.
        block.assign(1, 0);
        block.insert(block.end(), data, data + n);
    }
    result.blockBytes = block.size();
    return result;
}

}  // namespace bench
