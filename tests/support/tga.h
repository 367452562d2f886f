// Test support: an 18-byte TGA header, for image fixtures. The header may claim any size; the
// picture's bytes that follow are given apart.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// Type 2 is colour, 1 colour-mapped, 3 grey; 8 more (10, 9, 11) the same in runs.
inline std::string TgaHeader(uint8_t type, uint16_t w, uint16_t h, uint8_t bits,
                             uint8_t idLength = 0) {
    std::string s(18, '\0');
    s[0] = static_cast<char>(idLength);
    s[2] = static_cast<char>(type);
    s[12] = static_cast<char>(w & 0xFF);
    s[13] = static_cast<char>(w >> 8);
    s[14] = static_cast<char>(h & 0xFF);
    s[15] = static_cast<char>(h >> 8);
    s[16] = static_cast<char>(bits);
    return s + std::string(idLength, 'i');
}

}  // namespace testsupport
