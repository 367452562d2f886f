// Bytes for the tests of the LZSS coder, and of the benchmark's floor that the coder is held to:
// text as bytes, and deterministic noise that does not compress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kiv::LzssTestData {

using Bytes = std::vector<uint8_t>;

inline Bytes FromText(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes Noise(size_t n, uint32_t seed) {
    Bytes out(n);
    for (uint8_t& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

}  // namespace Kiv::LzssTestData
