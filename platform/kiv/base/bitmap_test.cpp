#include "platform/kiv/base/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/bmp.h"
#include "tests/support/jpeg.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tga.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

using Status = Kiv::Bitmap::Status;
using testsupport::BmpHeader;

void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A picture of w x h with c channels, every byte telling its position.
std::vector<uint8_t> Pixels(int w, int h, int c) {
    std::vector<uint8_t> p(static_cast<size_t>(w * h * c));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 7);
    return p;
}

std::string Encode(char format, int w, int h, int c) {
    const std::vector<uint8_t> p = Pixels(w, h, c);
    std::string out;
    switch (format) {
        case 'b':
            stbi_write_bmp_to_func(Append, &out, w, h, c, p.data());
            break;
        case 't':
            stbi_write_tga_to_func(Append, &out, w, h, c, p.data());
            break;
        case 'j':
            stbi_write_jpg_to_func(Append, &out, w, h, c, p.data(), 90);
            break;
    }
    return out;
}

std::string Hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    Status status;
    uint32_t width, height;
};

TEST(BitmapTest, DecodesTheThreeFormatsAndRefusesWhatIsNotAWholePicture) {
    const std::string bmp = Encode('b', 256, 100, 3);
    const std::string tga = Encode('t', 4, 2, 4);
    const std::string jpg = Encode('j', 64, 32, 3);
    const Case cases[] = {
        {"bmp", bmp, Status::kOk, 256, 100},
        {"tga with alpha", tga, Status::kOk, 4, 2},
        {"jpg", jpg, Status::kOk, 64, 32},
        {"bmp cut in half", bmp.substr(0, bmp.size() / 2), Status::kTruncated, 0, 0},
        {"bmp one byte short", bmp.substr(0, bmp.size() - 1), Status::kTruncated, 0, 0},
        {"tga cut", tga.substr(0, tga.size() - 5), Status::kTruncated, 0, 0},
        {"jpg cut", jpg.substr(0, jpg.size() / 2), Status::kTruncated, 0, 0},
        {"wrong magic", "XM" + bmp.substr(2), Status::kBadFormat, 0, 0},
        {"png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'), Status::kBadFormat, 0,
         0},
        {"empty", "", Status::kBadFormat, 0, 0},
        {"header only", bmp.substr(0, 10), Status::kBadFormat, 0, 0},
        {"zero width", BmpHeader(0, 4, 16), Status::kBadFormat, 0, 0},
        {"side over the cap", BmpHeader(16385, 1, 16), Status::kTooLarge, 0, 0},
        {"picture over the cap", BmpHeader(16384, 16384, 16), Status::kTooLarge, 0, 0},
        {"negative height (top-down) but short", BmpHeader(8, -8, 16), Status::kTruncated, 0, 0},
        // The extremes a header's signed sides can give: none is negated past what an int holds
        // nor multiplied past what the product holds.
        {"lowest height", BmpHeader(8, INT32_MIN, 0), Status::kTooLarge, 0, 0},
        {"highest height", BmpHeader(8, INT32_MAX, 0), Status::kTooLarge, 0, 0},
        {"lowest width", BmpHeader(INT32_MIN, 8, 0), Status::kBadFormat, 0, 0},
        {"negative width", BmpHeader(-8, 8, 0), Status::kBadFormat, 0, 0},
        {"both sides lowest", BmpHeader(INT32_MIN, INT32_MIN, 0), Status::kBadFormat, 0, 0},
        {"both sides highest", BmpHeader(INT32_MAX, INT32_MAX, 0), Status::kTooLarge, 0, 0},
        {"top-down over the cap", BmpHeader(16384, -16385, 0), Status::kTooLarge, 0, 0},
        {"top-down picture over the cap", BmpHeader(16384, -16384, 0), Status::kTooLarge, 0, 0},
    };
    for (const Case& c : cases) {
        Kiv::Bitmap bitmap;
        const bool ok = bitmap.LoadFromMemory(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ok, c.status == Status::kOk) << c.name;
        // A side over the cap is refused by the header test or by the decoder's own cap.
        if (c.status == Status::kTooLarge)
            EXPECT_TRUE(bitmap.GetStatus() == Status::kTooLarge ||
                        bitmap.GetStatus() == Status::kBadFormat)
                << c.name;
        else
            EXPECT_EQ(bitmap.GetStatus(), c.status) << c.name << ": " << bitmap.GetError();
        EXPECT_EQ(bitmap.GetWidth(), c.width) << c.name;
        EXPECT_EQ(bitmap.GetHeight(), c.height) << c.name;
        EXPECT_EQ(bitmap.GetPixels().size(), size_t{c.width} * c.height * 4) << c.name;
    }
}

// Files whose header states far more picture than their bytes can hold: refused before the
// decoder would fill in zeros and decode the whole stated picture (a second and more, and tens
// of megabytes, for a header alone).
TEST(BitmapTest, AFileTooShortForItsStatedPictureIsRefusedUndecoded) {
    // 80 bytes of run-length TGA stating 2811 by 2052 pixels.
    const std::string runs =
        Hex("00000a0000000000000000f9fb0a04082008038a"
            "737475767778797a838485868788898a92939495"
            "969798999aa2a3a4a5a6a7a8a9aab2b3b44b43b7"
            "b8b9ba03180cfa274e41345b8275688fb6a99cc3");
    ASSERT_EQ(runs.size(), 80u);
    const testsupport::JpegComponent grey{};
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"tga in runs", runs},
        {"tga header alone", testsupport::TgaHeader(2, 2048, 2048, 32)},
        {"tga in runs, header alone", testsupport::TgaHeader(10, 2048, 2048, 32)},
        {"bmp header alone", BmpHeader(2048, 2048, 0)},
        {"bmp one row short", BmpHeader(16, 16, 15 * 48)},
        {"jpeg without a scan", testsupport::JpegHeader(2048, 2048, {grey}, false) + "\xFF\xD9"},
        {"jpeg with an empty scan", testsupport::Jpeg(2048, 2048, {grey}, false, 0)},
        {"progressive jpeg without a scan",
         testsupport::JpegHeader(2048, 2048, {grey}, true) + "\xFF\xD9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kiv::Bitmap bitmap;
        EXPECT_FALSE(bitmap.LoadFromMemory(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(bitmap.GetStatus(), Status::kTruncated);
        EXPECT_STREQ(bitmap.GetError(), "file too short for its picture");
        EXPECT_TRUE(bitmap.GetPixels().empty());
    }
}

// The floor is no stricter than the decoder: the most tightly coded file of each kind loads.
TEST(BitmapTest, TheMostTightlyCodedFilesStillLoad) {
    // 600 pixels in runs of 128 (five runs of one byte and one pixel each).
    std::string runs = testsupport::TgaHeader(10, 300, 2, 32);
    for (int left = 600; left > 0; left -= 128)
        runs += std::string{static_cast<char>(0x80 | (std::min(left, 128) - 1)), 1, 2, 3, 4};
    const testsupport::JpegComponent grey{}, luma{2, 2}, chroma{};
    const struct {
        const char* name;
        std::string bytes;
        uint32_t width, height;
    } cases[] = {
        {"tga in runs", runs, 300, 2},
        {"jpeg", testsupport::Jpeg(2048, 64, {grey}, false, 512), 2048, 64},
        {"progressive jpeg", testsupport::Jpeg(2048, 64, {grey}, true, 256), 2048, 64},
        {"jpeg 4:2:0", testsupport::Jpeg(512, 128, {luma, chroma, chroma}, false, 384), 512, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kiv::Bitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromMemory(c.bytes.data(), c.bytes.size())) << bitmap.GetError();
        EXPECT_EQ(bitmap.GetWidth(), c.width);
        EXPECT_EQ(bitmap.GetHeight(), c.height);
    }
    Kiv::Bitmap bitmap;
    EXPECT_FALSE(bitmap.LoadFromMemory(runs.data(), runs.size() - 1));
    EXPECT_EQ(bitmap.GetStatus(), Status::kTruncated);
}

// The decoder writes past its table when a Huffman table holds more than 256 codes: such a file
// is refused first, however many fill bytes stand before its start marker (the decoder skips
// them and takes the file for a JPEG all the same). Fill bytes that reach past the decoder's
// first buffer are refused themselves: its test of the kind of file would leave it reading
// other bytes than the ones checked.
TEST(BitmapTest, AJpegHuffmanTableOfMoreThan256CodesIsRefused) {
    const std::string good = testsupport::Jpeg(16, 16, {{}}, false, 8);
    // 17 codes of each length from 1 to 16: 272.
    const std::string table = testsupport::JpegSegment(
        0xC4, std::string(1, '\0') + std::string(16, '\x11') + std::string(272, '\0'));
    const std::string bad = std::string(good).insert(2, table);
    // Refused by our check, not by whatever the decoder makes of the table after writing it.
    const char* const refused = "bad JPEG Huffman table";
    const char* const tooManyFills = "too many fill bytes before the JPEG start";
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"good", good, ""},
        {"good after fill bytes", "\xFF\xFF" + good, ""},
        {"272 codes", bad, refused},
        {"272 codes after a fill byte", "\xFF" + bad, refused},
        {"272 codes after fill bytes", std::string(40, '\xFF') + bad, refused},
        // The start marker's 0xD8 as the last byte of the decoder's 128-byte buffer, or past it.
        {"good after 126 fill bytes", std::string(126, '\xFF') + good, ""},
        {"good after 127 fill bytes", std::string(127, '\xFF') + good, tooManyFills},
        {"272 codes after 200 fill bytes", std::string(200, '\xFF') + bad, tooManyFills},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kiv::Bitmap bitmap;
        EXPECT_EQ(bitmap.LoadFromMemory(c.bytes.data(), c.bytes.size()), *c.error == '\0');
        EXPECT_STREQ(bitmap.GetError(), c.error);
    }
}

// A scan naming a DC table the file never defined: the table reads as empty, so every block is
// flat and the picture the decoder's grey, whatever an earlier file left in memory.
TEST(BitmapTest, AJpegTableNeverDefinedReadsAsEmptyEveryTime) {
    const std::string good = testsupport::Jpeg(16, 16, {{}}, false, 8);
    std::string missing = good;
    missing.erase(missing.find("\xFF\xC4"), 22);  // the DC table's segment
    ASSERT_EQ(missing.find(std::string("\xFF\xC4\x00\x14\x00", 5)), std::string::npos);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Kiv::Bitmap other;
        ASSERT_TRUE(other.LoadFromMemory(good.data(), good.size()));
        Kiv::Bitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromMemory(missing.data(), missing.size())) << bitmap.GetError();
        ASSERT_EQ(bitmap.GetPixels().size(), 16u * 16 * 4);
        for (size_t i = 0; i < bitmap.GetPixels().size(); ++i)
            ASSERT_EQ(bitmap.GetPixels()[i], i % 4 == 3 ? 255 : 128) << i;
    }
}

TEST(BitmapTest, KeepsThePixelsAsBlueGreenRedAlphaFromTheTopRow) {
    // The files hold red, green, blue(, alpha); the engine's 32-bit formats blue first.
    const std::string tga = Encode('t', 4, 2, 4);
    Kiv::Bitmap bitmap;
    ASSERT_TRUE(bitmap.LoadFromMemory(tga.data(), tga.size()));
    EXPECT_EQ(bitmap.GetFileChannels(), 4);
    EXPECT_EQ(bitmap.GetFormat(), Kiv::Bitmap::kFormatARGB32);
    std::vector<uint8_t> bgra = Pixels(4, 2, 4);
    for (size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    EXPECT_EQ(bitmap.GetPixels(), bgra);

    const std::string bmp = Encode('b', 3, 2, 3);
    ASSERT_TRUE(bitmap.LoadFromMemory(bmp.data(), bmp.size()));
    EXPECT_EQ(bitmap.GetFormat(), Kiv::Bitmap::kFormatXRGB32);
    const std::vector<uint8_t> rgb = Pixels(3, 2, 3);
    ASSERT_EQ(bitmap.GetPixels().size(), 24u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(bitmap.GetPixels()[i * 4 + 0], rgb[i * 3 + 2]);
        EXPECT_EQ(bitmap.GetPixels()[i * 4 + 1], rgb[i * 3 + 1]);
        EXPECT_EQ(bitmap.GetPixels()[i * 4 + 2], rgb[i * 3 + 0]);
        EXPECT_EQ(bitmap.GetPixels()[i * 4 + 3], 255);
    }
}

TEST(BitmapTest, LoadsFilesByTheEnginesPathsAndFailsCleanlyOnMissingOnes) {
    testsupport::TempDir dir;
    dir.Write("Textures/Body.BMP", Encode('b', 8, 4, 3));
    Kiv::Bitmap bitmap;
    ASSERT_TRUE(bitmap.Load(dir / "textures\\body.bmp"));
    EXPECT_EQ(bitmap.GetWidth(), 8u);
    EXPECT_EQ(bitmap.GetHeight(), 4u);

    EXPECT_FALSE(bitmap.Load(dir / "textures/none.bmp"));
    EXPECT_EQ(bitmap.GetStatus(), Status::kUnreadable);
    EXPECT_TRUE(bitmap.GetPixels().empty());
    EXPECT_FALSE(bitmap.Load(dir / "Textures"));
}

}  // namespace

namespace Kiv {
namespace {

TEST(BitmapTest, MadeBitmapsRefuseSidesOutsideTheLimits) {
    EXPECT_FALSE(Bitmap(0, 4, Bitmap::kFormatARGB32).IsValid());
    EXPECT_FALSE(Bitmap(4, Bitmap::kMaxSide + 1, Bitmap::kFormatARGB32).IsValid());
    EXPECT_FALSE(Bitmap(4, 4, Bitmap::kFormatCompressed).IsValid());
    EXPECT_FALSE(Bitmap(Bitmap::kMaxSide, Bitmap::kMaxSide, Bitmap::kFormatRGB24).IsValid());
    EXPECT_FALSE(Bitmap::MakeCompressed(0, 4, 8)->IsValid());
    Bitmap ok(3, 2, Bitmap::kFormatRGB24);
    ASSERT_TRUE(ok.IsValid());
    EXPECT_EQ(ok.GetDataSize(), 18u);
}

TEST(BitmapTest, HalvingAveragesEachTwoByTwoBlock) {
    Bitmap b(2, 2, Bitmap::kFormatARGB32);
    const uint8_t px[16] = {0, 10, 100, 255, 4, 20, 100, 255, 8, 30, 100, 0, 12, 40, 101, 0};
    std::copy(px, px + 16, b.GetData());
    auto half = b.Scale(1, 1);
    ASSERT_NE(half, nullptr);
    const uint8_t* p = half->GetData();
    EXPECT_EQ(p[0], 6);
    EXPECT_EQ(p[1], 25);
    EXPECT_EQ(p[2], 100);  // 100.25 rounds down
    EXPECT_EQ(p[3], 128);  // 127.5 rounds up
}

TEST(BitmapTest, ScaleKeepsTheFormatAndTheGivenSize) {
    Bitmap b(2048, 1024, Bitmap::kFormatXRGB32);
    auto small = b.Scale(512, 256);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->GetWidth(), 512u);
    EXPECT_EQ(small->GetHeight(), 256u);
    EXPECT_EQ(small->GetFormat(), Bitmap::kFormatXRGB32);
    // Growing repeats pixels.
    Bitmap one(1, 1, Bitmap::kFormatRGB24);
    one.GetData()[1] = 77;
    auto big = one.Scale(3, 2);
    ASSERT_NE(big, nullptr);
    for (size_t i = 1; i < big->GetDataSize(); i += 3)
        EXPECT_EQ(big->GetData()[i], 77);
    EXPECT_EQ(b.Scale(0, 1), nullptr);
    EXPECT_EQ(Bitmap::MakeCompressed(4, 4, 8)->Scale(2, 2), nullptr);
}

TEST(BitmapTest, ConvertAddsAnOpaqueAlphaToThreeByteImages) {
    Bitmap b(2, 1, Bitmap::kFormatRGB24);
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    std::copy(px, px + 6, b.GetData());
    auto c = b.Convert(Bitmap::kFormatARGB32);
    ASSERT_NE(c, nullptr);
    const uint8_t want[8] = {1, 2, 3, 255, 4, 5, 6, 255};
    EXPECT_TRUE(std::equal(want, want + 8, c->GetData()));
    auto back = c->Convert(Bitmap::kFormatRGB24);
    EXPECT_TRUE(std::equal(px, px + 6, back->GetData()));
    EXPECT_EQ(b.Convert(Bitmap::kFormatCompressed), nullptr);
}

TEST(BitmapTest, ALoadedImageIsThirtyTwoBitWithAlphaOnlyWhenItsFileHasOne) {
    struct Case {
        char format;
        int channels;
        Bitmap::Format want;
    };
    for (const Case c : {Case{'t', 4, Bitmap::kFormatARGB32}, Case{'t', 3, Bitmap::kFormatXRGB32},
                         Case{'b', 3, Bitmap::kFormatXRGB32}}) {
        const std::string file = ::Encode(c.format, 4, 2, c.channels);
        Bitmap b;
        ASSERT_TRUE(b.LoadFromMemory(file.data(), file.size()));
        EXPECT_EQ(b.GetFormat(), c.want) << c.format << c.channels;
        b.Clear();
        EXPECT_FALSE(b.IsValid());
    }
}

}  // namespace
}  // namespace Kiv
