/*
 * Checks CompressTexture, OurOutputHandler and LoadNvttModule on small synthetic images. It covers
 * level counts and sizes, block quality measured through dxt_test's decoder, alpha for masked and
 * opaque sources, refused inputs, the handler's size limit and single append, and the module
 * loader's kept answers. The block tests compress through the staged module, so they need it to
 * load.
 */
#include "materials/texture_compress.h"

#include <gtest/gtest.h>

#include "materials/dxt_test_decode.h"

namespace {

// A smooth image (gradients compress well, so a tolerance can be tight) with an alpha ramp or a
// hard alpha mask.
Kiv::Bitmap Gradient(uint32_t w, uint32_t h, Kiv::Bitmap::Format format, bool mask = false) {
    // Byte 0 rises with x from 0 to 255 and byte 1 with y, while byte 2 stays at 128. The alpha
    // ramp (x + y) * 255 / (w + h) stays below 255. The mask gives alpha 0 on the left half and
    // 255 on the right.
    Kiv::Bitmap b(w, h, format);
    uint8_t* p = b.GetData();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x, p += 4) {
            // The guard keeps a 1-wide image from dividing by zero; with w = 64, x = 63 gives 255.
            p[0] = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = 128;
            p[3] = mask ? (x < w / 2 ? 0 : 255) : static_cast<uint8_t>((x + y) * 255 / (w + h));
        }
    return b;
}

TEST(CompressTexture, UncompressedModesHalveDownToOnePixel) {
    struct Case {
        uint32_t mode;
        uint32_t w, h;
        uint32_t levels;
        Kiv::Bitmap::Format format;
    };
    // Levels are log2 of the longer side plus one: 8x4 gives 4, 16x16 gives 5, 1x8 gives 4 and 1x1
    // gives 1.
    const Case cases[] = {
        {Kiv::kTextureFormatARGB8888, 8, 4, 4, Kiv::Bitmap::kFormatARGB32},
        {Kiv::kTextureFormatXRGB8888, 16, 16, 5, Kiv::Bitmap::kFormatXRGB32},
        {Kiv::kTextureFormatRGB888, 1, 8, 4, Kiv::Bitmap::kFormatRGB24},
        {Kiv::kTextureFormatARGB8888, 1, 1, 1, Kiv::Bitmap::kFormatARGB32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TextureCompress levels;
        // The source is always ARGB32, so the mode alone decides each case's output pixel format.
        ASSERT_TRUE(CompressTexture(Gradient(c.w, c.h, Kiv::Bitmap::kFormatARGB32), levels, c.mode,
                                    true, false, false, true, false));
        ASSERT_EQ(levels.Count(), c.levels);
        EXPECT_EQ(levels.Get(0)->GetWidth(), c.w);
        EXPECT_EQ(levels.Last()->GetWidth(), 1u);
        EXPECT_EQ(levels.Last()->GetHeight(), 1u);
        for (uint32_t i = 0; i < levels.Count(); ++i)
            EXPECT_EQ(levels.Get(i)->GetFormat(), c.format);
    }
}

TEST(CompressTexture, BlockModesMakeExactBlocksThatDecodeCloseToTheSource) {
    struct Case {
        uint32_t mode;
        uint32_t blockBytes;
        bool dxt5;
    };
    const Case cases[] = {
        {Kiv::kTextureFormatDXT1, 8, false},       {Kiv::kTextureFormatDXT3, 16, false},
        {Kiv::kTextureFormatDXT5, 16, true},       {Kiv::kTextureFormatDXT1Other1, 8, false},
        {Kiv::kTextureFormatDXT1Other2, 8, false}, {Kiv::kTextureFormatDXT1Other3, 8, false},
    };
    const Kiv::Bitmap source = Gradient(64, 32, Kiv::Bitmap::kFormatARGB32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TextureCompress levels;
        // Alpha is off only for plain DXT1.
        ASSERT_TRUE(CompressTexture(source, levels, c.mode, c.mode != Kiv::kTextureFormatDXT1,
                                    false, false, true, false));
        // 64x32, 32x16, 16x8, 8x4, 4x2, 2x1 and 1x1 make seven levels.
        ASSERT_EQ(levels.Count(), 7u);  // 64x32 down to 1x1
        uint32_t w = 64, h = 32;
        for (uint32_t l = 0; l < levels.Count(); ++l) {
            const Kiv::Bitmap* level = levels.Get(l);
            EXPECT_EQ(level->GetFormat(), Kiv::Bitmap::kFormatCompressed);
            EXPECT_EQ(level->GetWidth(), w);
            EXPECT_EQ(level->GetHeight(), h);
            // Sides round up to whole 4 by 4 blocks. The 2x1 level still takes one block: (2+3)/4
            // times (1+3)/4 is 1, times 8 bytes for DXT1.
            EXPECT_EQ(level->GetDataSize(), size_t{(w + 3) / 4} * ((h + 3) / 4) * c.blockBytes);
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
        std::vector<uint8_t> decoded =
            dxt_test::Decode(levels.Get(0)->GetData(), 64, 32, c.blockBytes, c.dxt5);
        // DXT3 and DXT5 store alpha, so four channels are compared; for the 8-byte modes only the
        // three colour bytes are.
        const bool alphaKept = c.blockBytes == 16;
        // A block holds colours on one line between two end points: a gradient across both axes
        // strays a little at block corners, and very little on average.
        EXPECT_LE(dxt_test::MaxDifference(decoded, source.GetData(), alphaKept ? 4 : 3), 32);
        EXPECT_LE(dxt_test::MeanDifference(decoded, source.GetData(), alphaKept ? 4 : 3), 6.0);
    }
}

TEST(CompressTexture, DXT1CarriesAMaskOnlyWhenTheOutputHasAlpha) {
    // The masked image is compressed as DXT1 both with and without the alpha flag; only with the
    // flag may alpha survive.
    const Kiv::Bitmap masked = Gradient(16, 16, Kiv::Bitmap::kFormatARGB32, true);
    for (bool alpha : {true, false}) {
        SCOPED_TRACE(alpha);
        TextureCompress levels;
        ASSERT_TRUE(CompressTexture(masked, levels, Kiv::kTextureFormatDXT1, alpha, false, false,
                                    false, false));
        ASSERT_EQ(levels.Count(), 1u);
        std::vector<uint8_t> decoded = dxt_test::Decode(levels.Get(0)->GetData(), 16, 16, 8, false);
        // Index 3 is the alpha of pixel (0, 0), which the mask sets to 0. The next index is the
        // alpha of pixel x 15, y 8, which lies in the right half.
        EXPECT_EQ(decoded[3], alpha ? 0 : 255);          // left half
        EXPECT_EQ(decoded[(16 * 8 + 15) * 4 + 3], 255);  // right half
    }
}

TEST(CompressTexture, AnOpaqueSourceIsCompressedWithOpaqueAlphaAndLeftAsItWas) {
    // The XRGB source's alpha bytes hold Gradient's ramp, yet every decoded alpha must be 255, and
    // the source bytes must be unchanged afterwards.
    Kiv::Bitmap source = Gradient(16, 16, Kiv::Bitmap::kFormatXRGB32);
    const std::vector<uint8_t> before(source.GetData(), source.GetData() + source.GetDataSize());
    TextureCompress levels;
    ASSERT_TRUE(
        CompressTexture(source, levels, Kiv::kTextureFormatDXT5, true, false, false, false, false));
    std::vector<uint8_t> decoded = dxt_test::Decode(levels.Get(0)->GetData(), 16, 16, 16, true);
    for (size_t i = 3; i < decoded.size(); i += 4)
        ASSERT_EQ(decoded[i], 255) << i;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), source.GetData()));
}

TEST(CompressTexture, RefusesOtherPixelFormatsAndModes) {
    TextureCompress levels;
    EXPECT_FALSE(CompressTexture(Kiv::Bitmap(4, 4, Kiv::Bitmap::kFormatRGB24), levels,
                                 Kiv::kTextureFormatDXT1, false, false, false, true, false));
    // Mode 7 is neither an uncompressed mode nor a block mode.
    EXPECT_FALSE(CompressTexture(Gradient(4, 4, Kiv::Bitmap::kFormatARGB32), levels, 7, false,
                                 false, false, true, false));
    // Both refusals come before anything is appended.
    EXPECT_EQ(levels.Count(), 0u);
}

TEST(OurOutputHandler, RefusesDataBeyondTheAnnouncedSizeAndAppendsTheLastImageOnce) {
    TextureCompress levels;
    {
        OurOutputHandler handler(levels);
        const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        // Of an 8-byte image, 6 bytes fit, a further 3 would make 9 and are refused, 2 fill it
        // exactly, and 1 more is refused.
        handler.beginImage(8, 4, 4);
        EXPECT_TRUE(handler.writeData(data, 6));
        EXPECT_FALSE(handler.writeData(data, 3));  // 9 of 8 bytes
        EXPECT_TRUE(handler.writeData(data, 2));
        EXPECT_FALSE(handler.writeData(data, 1));
        handler.beginImage(8, 2, 2);
        EXPECT_EQ(levels.Count(), 1u);
        // The last accepted piece wrote data[0] and data[1] at offsets 6 and 7, so byte 7 is 2.
        EXPECT_EQ(levels.Get(0)->GetData()[7], 2);
        handler.Finish();
        EXPECT_EQ(levels.Count(), 2u);
    }
    // The destructor finds no current image after Finish, so it appends nothing more.
    EXPECT_EQ(levels.Count(), 2u);
}

// The compressor's module is had only when it is this build's: a missing file, a library that is
// no compressor module and a module of another version are each refused with the reason, and
// the staged module is found where the programs are.
TEST(NvttModule, IsLoadedOnlyWhenItIsThisBuildsModule) {
    struct Case {
        std::string file;
        std::string reason;  // empty: loaded
    };
    const Case cases[] = {
        {HALVEX_NVTT_MODULE_FILE, ""},
        {"libhalvexnvtt-missing.so", "libhalvexnvtt-missing.so could not be loaded: "},
        {"libm.so.6", "libm.so.6 has no HalvexNvttModuleVersion"},
        {HALVEX_STALE_NVTT_MODULE,
         " is of version " + std::to_string(HALVEX_NVTT_MODULE_VERSION - 1) + ", not " +
             std::to_string(HALVEX_NVTT_MODULE_VERSION) + " as this program needs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The first call loads the file and the second reads the table, so both answers must match
        // the case.
        for (int attempt = 0; attempt < 2; ++attempt) {  // the second answer is the kept one
            std::string error;
            HalvexNvttCompressFunction compress = LoadNvttModule(c.file, error);
            if (c.reason.empty()) {
                EXPECT_NE(compress, nullptr) << error;
                EXPECT_EQ(error, "");
            } else {
                EXPECT_EQ(compress, nullptr);
                EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            }
        }
    }
}

}  // namespace
