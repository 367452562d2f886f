/*
 * Derives a byte count from an image file's leading bytes and the width and height it should have.
 * For JPEG, the count comes from the frame header's sampling factors. For BMP, it comes from bits
 * per pixel and row padding. Anything else is taken as TGA and counted from pixel size and run
 * coding. Cursor reads past the end as 0, so short input parses as zeros. Only the JPEG path can
 * give no answer, when its markers or frame header do not fit the dimensions.
 */
#include "platform/kiv/base/image_file_floor.h"

#include <algorithm>

namespace Kiv {

namespace {

// Reads as the decoder does: past the end every byte is 0.
struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    uint32_t U8() { return pos < size ? data[pos++] : 0; }
    uint32_t U16be() {
        // High is read in its own statement because two U8 calls in one expression would be
        // unsequenced.
        const uint32_t high = U8();
        return (high << 8) | U8();
    }
    // This is also true once a segment skip has pushed pos beyond size.
    bool AtEnd() const { return pos >= size; }
};

uint32_t U16le(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

uint32_t U32le(const uint8_t* p) {
    return U16le(p) | U16le(p + 2) << 16;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) {
    // Rounds up: CeilDiv(17, 8) is 3.
    return (a + b - 1) / b;
}

// ---- JPEG ---------------------------------------------------------------------------------

constexpr uint32_t kNoMarker = 0xFF;

// A marker as the decoder takes one: a 0xFF, any number of 0xFF fill bytes, the code; any
// other byte is no marker (and is consumed).
uint32_t NextMarker(Cursor& c) {
    // Since the fill loop ends only on a byte other than 0xFF, a real code never equals kNoMarker;
    // at the end, U8 yields 0 and so kNoMarker.
    uint32_t x = c.U8();
    if (x != 0xFF) return kNoMarker;
    while (x == 0xFF)
        x = c.U8();
    return x;
}

bool IsFrame(uint32_t m) {
    return m == 0xC0 || m == 0xC1 || m == 0xC2;
}

// The segments the decoder accepts before its frame header, each skipped by its length.
bool IsHeaderSegment(uint32_t m) {
    return m == 0xDB || m == 0xC4 || m == 0xDD || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

std::optional<uint64_t> JpegFloor(const uint8_t* bytes, size_t size, uint32_t width,
                                  uint32_t height) {
    Cursor c{bytes, size};
    if (NextMarker(c) != 0xD8) return std::nullopt;
    uint32_t m = NextMarker(c);
    while (!IsFrame(m)) {
        if (!IsHeaderSegment(m)) return std::nullopt;
        const uint32_t length = c.U16be();
        if (length < 2) return std::nullopt;
        // The length counts its own two bytes; the skip may pass the end, after which every read
        // is 0.
        c.pos += length - 2;
        m = NextMarker(c);
        // Stray bytes between segments are consumed one at a time until a marker or the end.
        while (m == kNoMarker) {
            if (c.AtEnd()) return std::nullopt;
            m = NextMarker(c);
        }
    }
    const bool progressive = m == 0xC2;
    c.U16be();  // length
    c.U8();     // precision
    // Height precedes width in the frame header.
    if (c.U16be() != height || c.U16be() != width) return std::nullopt;
    const uint32_t count = c.U8();
    if (count != 1 && count != 3 && count != 4) return std::nullopt;
    uint32_t h[4], v[4];
    uint32_t hMax = 1, vMax = 1;
    for (uint32_t i = 0; i < count; ++i) {
        c.U8();  // id
        const uint32_t sampling = c.U8();
        c.U8();  // quantisation table
        // The high nibble is the horizontal sampling factor and the low nibble the vertical one.
        h[i] = sampling >> 4;
        v[i] = sampling & 15;
        if (h[i] == 0 || h[i] > 4 || v[i] == 0 || v[i] > 4) return std::nullopt;
        hMax = std::max(hMax, h[i]);
        vMax = std::max(vMax, v[i]);
    }
    uint64_t blocks = 0;
    // For 100x100 at 4:2:0, Y gives 13x13 = 169 blocks and Cb and Cr 7x7 = 49 each, 267 in all.
    for (uint32_t i = 0; i < count; ++i)
        blocks += CeilDiv(CeilDiv(uint64_t{width} * h[i], hMax), 8) *
                  CeilDiv(CeilDiv(uint64_t{height} * v[i], vMax), 8);
    // This counts two bits per block when sequential and one when progressive: 267 blocks give 67
    // or 34 bytes.
    return CeilDiv(blocks * (progressive ? 1 : 2), 8);
}

// ---- BMP ----------------------------------------------------------------------------------

bool IsBmp(const uint8_t* bytes, size_t size) {
    if (size < 18 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    const uint32_t header = U32le(bytes + 14);
    return header == 12 || header == 40 || header == 56 || header == 108 || header == 124;
}

uint64_t BmpFloor(const uint8_t* bytes, size_t size, uint32_t width, uint32_t height) {
    // Bits per pixel sit at offset 24 after a 12-byte header and at 28 after the larger ones.
    const size_t bitsAt = U32le(bytes + 14) == 12 ? 24 : 28;
    const uint64_t bits = bitsAt + 2 <= size ? U16le(bytes + bitsAt) : 0;
    // Rows pad to 4 bytes: width 10 at 24 bits gives a 32-byte stride.
    const uint64_t stride = (uint64_t{width} * bits + 31) / 32 * 4;
    return 14 + stride * height;
}

// ---- TGA ----------------------------------------------------------------------------------

uint64_t TgaFloor(const uint8_t* bytes, size_t size, uint32_t width, uint32_t height) {
    if (size < 18) return 18;
    // bytes[16] holds bits per pixel, rounded up to whole bytes.
    const uint64_t pixelBytes = (uint64_t{bytes[16]} + 7) / 8;
    const uint64_t pixels = uint64_t{width} * height;
    const bool runs = bytes[2] >= 8;
    // bytes[0] is the ID length. Each run packet of up to 128 pixels takes one byte plus one
    // pixel: 1000 pixels at 3 bytes give 8 packets, 32 bytes.
    return 18 + bytes[0] + (runs ? CeilDiv(pixels, 128) * (1 + pixelBytes) : pixels * pixelBytes);
}

}  // namespace

size_t JpegStartEnd(const uint8_t* bytes, size_t size) {
    Cursor c{bytes, size};
    return NextMarker(c) == 0xD8 ? c.pos : 0;
}

bool IsJpegFile(const uint8_t* bytes, size_t size) {
    return JpegStartEnd(bytes, size) != 0;
}

std::optional<uint64_t> ImageFileFloor(const uint8_t* bytes, size_t size, uint32_t width,
                                       uint32_t height) {
    // Anything that is neither JPEG nor BMP falls to TgaFloor, which always answers.
    if (IsJpegFile(bytes, size)) return JpegFloor(bytes, size, width, height);
    if (IsBmp(bytes, size)) return BmpFloor(bytes, size, width, height);
    return TgaFloor(bytes, size, width, height);
}

}  // namespace Kiv
