// Test support: the most tightly coded JPEG of a size, for image fixtures. Its Huffman tables
// hold one 1-bit code each (DC difference 0, and end of block), so every block takes two bits
// in a sequential file and one in a progressive file's only (DC) scan: a flat grey picture in
// the fewest bytes a decoder accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct JpegComponent {
    uint8_t h = 1, v = 1;  // sampling factors
};

inline std::string JpegSegment(uint8_t marker, const std::string& body) {
    const size_t length = body.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)} +
           body;
}

// The header up to the scan: SOI, a quantisation table, the frame (SOF0, or SOF2 when
// progressive) and the two tables.
inline std::string JpegHeader(uint16_t width, uint16_t height,
                              const std::vector<JpegComponent>& components, bool progressive) {
    std::string out = "\xFF\xD8";
    out += JpegSegment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
    std::string frame{8,
                      static_cast<char>(height >> 8),
                      static_cast<char>(height & 0xFF),
                      static_cast<char>(width >> 8),
                      static_cast<char>(width & 0xFF),
                      static_cast<char>(components.size())};
    for (size_t i = 0; i < components.size(); ++i)
        frame += std::string{static_cast<char>(i + 1),
                             static_cast<char>(components[i].h << 4 | components[i].v), 0};
    out += JpegSegment(progressive ? 0xC2 : 0xC0, frame);
    const std::string oneCode = std::string(1, '\1') + std::string(15, '\0') + std::string(1, '\0');
    out += JpegSegment(0xC4, std::string(1, '\x00') + oneCode);
    out += JpegSegment(0xC4, std::string(1, '\x10') + oneCode);
    return out;
}

// The whole file, with `dataBytes` zero bytes of coded data in its one scan (all components
// interleaved).
inline std::string Jpeg(uint16_t width, uint16_t height,
                        const std::vector<JpegComponent>& components, bool progressive,
                        size_t dataBytes) {
    std::string scan(1, static_cast<char>(components.size()));
    for (size_t i = 0; i < components.size(); ++i)
        scan += std::string{static_cast<char>(i + 1), 0};
    scan += progressive ? std::string{0, 0, 0} : std::string{0, 63, 0};
    return JpegHeader(width, height, components, progressive) + JpegSegment(0xDA, scan) +
           std::string(dataBytes, '\0') + "\xFF\xD9";
}

}  // namespace testsupport
