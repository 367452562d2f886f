// The floor of LZSS packing: the smallest block the coder's format can hold given bytes in, found
// by a shortest-path parse, as the yardstick the benchmark holds the shipped coder's level 9 to.
// It is written from the format as described at the coder (platform/kiv/os/lzss.cpp), not from
// the coder, and shares no code with it.
//
// In the format a literal costs one byte and one flag bit, a match (3 to 18 bytes from 1 to
// 4096 bytes back, overlapping allowed) two bytes and one flag bit, whatever its length and
// distance. The groups of a parse with L literals and M matches take L + 2M + ceil((L + M) / 8)
// bytes, which is ceil((9L + 17M) / 8): the parse of fewest bits is the parse of fewest bytes.
// Since a match of length l at some distance is also one of every length 3..l at that distance,
// which lengths a place can start depends only on the longest match there; the parse over those
// is exactly the parse over every length at every distance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

struct LzssFormat {
    static constexpr uint32_t kWindow = 4096;
    static constexpr uint32_t kMinMatch = 3;
    static constexpr uint32_t kMaxMatch = 18;
    static constexpr uint64_t kLiteralBits = 9;
    static constexpr uint64_t kMatchBits = 17;
};

// The longest match that can start at a place: its length (0 when it is shorter than 3 bytes,
// at most 18 and at most the bytes left) and the nearest distance that gives it.
struct LongestMatch {
    uint32_t length = 0;
    uint32_t distance = 0;
};

// The longest match at every place of data[0, n), each found among every place in the window
// before it.
std::vector<LongestMatch> LongestMatches(const uint8_t* data, size_t n);

struct LzssOptimum {
    uint64_t bits = 0;        // flag bits and item bytes of the fewest-bits parse
    uint64_t blockBytes = 0;  // the whole block: method byte and groups, or stored when smaller
    uint64_t literals = 0;
    uint64_t matches = 0;
    // The block of that parse, in the format (method byte 1), or stored (method byte 0) when
    // the groups would not come out shorter than the data, as the coder stores it then.
    std::vector<uint8_t> block;
};

// The smallest block of the format for data[0, n).
LzssOptimum OptimalLzssParse(const uint8_t* data, size_t n);

}  // namespace bench
