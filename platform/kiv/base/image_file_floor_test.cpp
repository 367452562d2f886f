/*
 * Checks ImageFileFloor against floors worked out by hand for TGA, BMP and JPEG headers built by
 * the test-support helpers. A second test checks that a JPEG whose frame the decoder would not
 * find gets nullopt. Each row passes the sides the decoder's header read would give separately
 * from the bytes.
 */
#include "platform/kiv/base/image_file_floor.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/bmp.h"
#include "tests/support/jpeg.h"
#include "tests/support/tga.h"

namespace {

using testsupport::Jpeg;
using testsupport::JpegHeader;

// A header alone, its identification field included.
std::string Tga(uint8_t type, uint16_t w, uint16_t h, uint8_t bits, uint8_t idLength = 0) {
    return testsupport::TgaHeader(type, w, h, bits, idLength);
}

// A full BMP header with its bits-per-pixel byte replaced: offset 28 is 14 file-header bytes plus
// 14 into the info header.
std::string BmpBits(int32_t w, int32_t h, uint8_t bits) {
    std::string s = testsupport::BmpHeader(w, h, 0);
    s[28] = static_cast<char>(bits);
    return s;
}

// The old 12-byte core header: sides and bits as 16-bit words.
std::string BmpCore(uint16_t w, uint16_t h, uint8_t bits) {
    // Offset 10 holds the pixel-data offset 26 (14 + 12) and offset 14 the core header size 12,
    // then come width, height, one plane and bits, little-endian. For 5 by 2 at 8 bits a row is (5
    // * 8 + 31) / 32 * 4 = 8 bytes, so the floor is 14 + 2 * 8.
    std::string s = "BM" + std::string(24, '\0');
    s[10] = 26;
    s[14] = 12;
    s[18] = static_cast<char>(w & 0xFF);
    s[19] = static_cast<char>(w >> 8);
    s[20] = static_cast<char>(h & 0xFF);
    s[21] = static_cast<char>(h >> 8);
    s[22] = 1;
    s[24] = static_cast<char>(bits);
    return s;
}

TEST(ImageFileFloor, EachKindNeedsTheBytesItsHeaderStates) {
    const testsupport::JpegComponent grey{}, luma{2, 2}, chroma{};
    const std::string withExtras = [] {
        // A comment and an application segment before the frame, and fill bytes before a marker.
        std::string j = JpegHeader(2048, 64, {{}}, false);
        // The application segment's payload is all 0xC0, the frame marker's code, so the frame is
        // reached only by skipping each segment by its stated length.
        const std::string extra = testsupport::JpegSegment(0xFE, "note") + "\xFF\xFF" +
                                  testsupport::JpegSegment(0xE1, std::string(300, '\xC0'));
        // Inserted at offset 2, just past the start marker, so the segments and fill sit before
        // the frame.
        return j.insert(2, extra);
    }();
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t width, height;
        uint64_t floor;
    };
    // Worked rows: 300 run-length 8-bit pixels need ceil(300 / 128) = 3 runs of 1 + 1 bytes. A
    // 5-pixel 24-bit BMP row is (120 + 31) / 32 * 4 = 16 bytes. Grey at 2048 by 64 is 256 * 8 =
    // 2048 blocks at 2 bits, which is 512 bytes. 4:2:0 at 512 by 128 is 1024 + 2 * 256 blocks,
    // 3072 bits, 384 bytes.
    const Case cases[] = {
        {"tga raw 32-bit", Tga(2, 10, 10, 32), 10, 10, 18 + 400},
        {"tga raw 15-bit, an id field", Tga(2, 3, 2, 15, 7), 3, 2, 18 + 7 + 12},
        {"tga mapped 8-bit", Tga(1, 4, 4, 8), 4, 4, 18 + 16},
        {"tga runs 8-bit, 300 pixels: 3 runs", Tga(11, 300, 1, 8, 5), 300, 1, 18 + 5 + 3 * 2},
        {"tga runs 32-bit, 128 pixels: 1 run", Tga(10, 128, 1, 32), 128, 1, 18 + 5},
        {"tga runs 24-bit, 129 pixels: 2 runs", Tga(10, 129, 1, 24), 129, 1, 18 + 2 * 4},
        {"bmp 24-bit rows padded to 16", BmpBits(5, 3, 24), 5, 3, 14 + 3 * 16},
        {"bmp 1-bit rows of 33 pixels", BmpBits(33, 2, 1), 33, 2, 14 + 2 * 8},
        {"bmp 32-bit", BmpBits(3, 3, 32), 3, 3, 14 + 3 * 12},
        {"bmp core header 8-bit", BmpCore(5, 2, 8), 5, 2, 14 + 2 * 8},
        {"jpeg grey: 2048 blocks of 2 bits", JpegHeader(2048, 64, {grey}, false), 2048, 64, 512},
        {"jpeg grey progressive: 1 bit", JpegHeader(2048, 64, {grey}, true), 2048, 64, 256},
        {"jpeg 4:2:0: 1024 + 2 x 256 blocks", JpegHeader(512, 128, {luma, chroma, chroma}, false),
         512, 128, 384},
        {"jpeg partial blocks round up", JpegHeader(9, 9, {grey}, false), 9, 9, 1},
        {"jpeg segments and fill before the frame", withExtras, 2048, 64, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(Kiv::ImageFileFloor(bytes, c.bytes.size(), c.width, c.height), c.floor);
    }
}

TEST(ImageFileFloor, AJpegWhoseFrameTheDecoderWouldNotFindHasNone) {
    const std::string good = Jpeg(16, 16, {{}}, false, 8);
    const size_t frame = good.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    const struct {
        const char* name;
        std::string bytes;
        uint32_t side;  // the sides the decoder's header read gave
    } cases[] = {
        {"no frame", good.substr(0, frame) + "\xFF\xD9", 16},
        {"an unknown segment before it",
         good.substr(0, 2) + std::string("\xFF\xC8\x00\x02", 4) + good.substr(2), 16},
        {"a frame of other sides", good, 32},
        {"five components",
         [&] {
             std::string b = good;
             // The byte 9 past the frame marker is the component count: marker 2, length 2,
             // precision 1, height 2, width 2.
             b[frame + 9] = 5;
             return b;
         }(),
         16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(Kiv::ImageFileFloor(bytes, c.bytes.size(), c.side, c.side), std::nullopt);
    }
}

}  // namespace
