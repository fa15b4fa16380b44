#include "utils/detail/TiffPixels.h"

#include "utils/testing/FreeImageTesting.h"
#include "utils/testing/LibtiffWriting.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::FreeImageFiles;
using KELMIRO::utils::testing::TiffLayout;

unsigned samplePattern(std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    return (x * 37 + y * 11 + c * 71 + 5) % 256;
}

// Exact in a half: steps of 1/64 from -1 to 3.
float halfValue(std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    return float(samplePattern(x, y, c)) / 64.0f - 1.0f;
}

std::uint32_t wordValue(std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    return samplePattern(x, y, c) * 256 + c;
}

struct Case
{
    const char* why;
    TiffLayout layout;
    std::uint32_t side;
    bool dropAlpha;
    unsigned channels; // in the texture
};

// Where the texture's channel c comes from: grey is the first sample.
float expected(const TiffLayout& layout, std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP)
        return layout.bits == 16 ? halfValue(x, y, c) : float(samplePattern(x, y, c)) / 10.0f;
    if (layout.bits == 16)
        return float(wordValue(x, y, c)) / 65535.0f;
    return float(samplePattern(x, y, c)) / 255.0f;
}

std::uint32_t stored(const TiffLayout& layout, std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP && layout.bits == 16)
        return Imath::half(halfValue(x, y, c)).bits();
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        const float value = float(samplePattern(x, y, c)) / 10.0f;
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        return bits;
    }
    return layout.bits == 16 ? wordValue(x, y, c) : samplePattern(x, y, c);
}

TiffLayout layout(std::uint16_t bits, std::uint16_t format, std::uint16_t samples, std::uint16_t photometric)
{
    TiffLayout l;
    l.bits = bits;
    l.sampleFormat = format;
    l.samples = samples;
    l.photometric = photometric;
    return l;
}

TiffLayout with(TiffLayout l, std::uint16_t planar, std::uint16_t compression, std::uint32_t tile, bool bigEndian)
{
    l.planar = planar;
    l.compression = compression;
    l.tile = tile;
    l.bigEndian = bigEndian;
    return l;
}

constexpr std::uint16_t ieee = SAMPLEFORMAT_IEEEFP, uint = SAMPLEFORMAT_UINT;
constexpr std::uint16_t grey = PHOTOMETRIC_MINISBLACK, rgb = PHOTOMETRIC_RGB;
constexpr std::uint16_t separate = PLANARCONFIG_SEPARATE, contig = PLANARCONFIG_CONTIG;

// Layouts that FreeImage hands over as other types (half grey as RGB565,
// 16-bit grey and alpha as one 32-bit value, half RGBA as double) and their
// neighbours, which it hands over right: each reads the values written,
// grey and alpha as grey alone as for 8-bit and float grey with alpha.
TEST(TiffPixels, SixteenBitAndFloatLayoutsReadTheValuesWritten)
{
    const Case cases[] = {
        {"half grey", layout(16, ieee, 1, grey), 2048, false, 1},
        {"half grey and alpha", layout(16, ieee, 2, grey), 300, false, 1},
        {"half RGB", layout(16, ieee, 3, rgb), 300, false, 3},
        {"half RGBA", layout(16, ieee, 4, rgb), 300, false, 4},
        {"half RGBA without alpha", layout(16, ieee, 4, rgb), 300, true, 3},
        {"half RGBA in tiled planes, Deflate, big-endian",
         with(layout(16, ieee, 4, rgb), separate, COMPRESSION_ADOBE_DEFLATE, 256, true), 300, false, 4},
        {"16-bit grey and alpha", layout(16, uint, 2, grey), 2048, false, 1},
        {"16-bit grey and alpha without alpha", layout(16, uint, 2, grey), 300, true, 1},
        {"16-bit grey and alpha in planes, tiled, LZW, big-endian",
         with(layout(16, uint, 2, grey), separate, COMPRESSION_LZW, 128, true), 300, false, 1},
        {"16-bit grey and alpha, ZSTD tiles", with(layout(16, uint, 2, grey), contig, COMPRESSION_ZSTD, 64, false),
         300, false, 1},
        {"8-bit grey and alpha", layout(8, uint, 2, grey), 300, false, 1},
        {"float grey and alpha", layout(32, ieee, 2, grey), 300, false, 1},
        {"16-bit RGB in planes", with(layout(16, uint, 3, rgb), separate, COMPRESSION_NONE, 0, false), 300, false, 3},
        {"16-bit RGBA in planes", with(layout(16, uint, 4, rgb), separate, COMPRESSION_NONE, 0, false), 300, false, 4},
        {"float RGB in planes", with(layout(32, ieee, 3, rgb), separate, COMPRESSION_NONE, 0, false), 300, false, 3},
    };
    const FreeImageFiles files;
    for (const Case& c : cases) {
        const std::string name = std::string(c.why) + ".tif";
        ASSERT_TRUE(KELMIRO::utils::testing::writeTiff(
            files.narrowPath(name), c.side, c.side + 3, c.layout,
            [&c](std::uint32_t x, std::uint32_t y, std::uint32_t ch) { return stored(c.layout, x, y, ch); }))
            << c.why;
        vk::Image<float> image;
        std::string refusal;
        ASSERT_TRUE(readImageIntoImageBase(files.path(name), image, c.dropAlpha, nullptr, &refusal))
            << c.why << ": " << refusal;
        ASSERT_EQ(image.width(), c.side) << c.why;
        ASSERT_EQ(image.height(), c.side + 3) << c.why;
        ASSERT_EQ(image.channels(), c.channels) << c.why;
        std::uint64_t wrong = 0;
        for (std::uint32_t y = 0; y < c.side + 3; ++y)
            for (std::uint32_t x = 0; x < c.side; ++x)
                for (std::uint32_t ch = 0; ch < c.channels; ++ch)
                    if (std::abs(image(x, y, 0, ch) - expected(c.layout, x, y, ch)) > 1e-6f && wrong++ == 0)
                        ADD_FAILURE() << c.why << " at " << x << "," << y << "," << ch << ": "
                                      << image(x, y, 0, ch) << " for " << expected(c.layout, x, y, ch);
        EXPECT_EQ(wrong, 0u) << c.why;
    }
}

// 16-bit integers keep their values in unsigned short textures; half
// samples have no texture but float.
TEST(TiffPixels, ElementTypesFollowTheSixteenBitConventions)
{
    const FreeImageFiles files;
    const auto write = [&files](const std::string& name, const TiffLayout& l) {
        EXPECT_TRUE(KELMIRO::utils::testing::writeTiff(files.narrowPath(name), 5, 4, l,
                                                       [&l](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
                                                           return stored(l, x, y, c);
                                                       }));
        return files.path(name);
    };
    TextureHolder words;
    getTexture<unsigned short>(words);
    std::string refusal;
    ASSERT_TRUE(readFreeImage(write("greya.tif", layout(16, uint, 2, grey)), words, false, nullptr, &refusal))
        << refusal;
    const auto texture = getTexture<unsigned short>(words);
    ASSERT_EQ(texture->channels(), 1u);
    EXPECT_EQ((*texture)(4, 3, 0, 0), wordValue(4, 3, 0));

    TextureHolder halfInWords;
    getTexture<unsigned short>(halfInWords);
    refusal = "not set";
    EXPECT_FALSE(readFreeImage(write("half.tif", layout(16, ieee, 1, grey)), halfInWords, false, nullptr, &refusal));
    EXPECT_EQ(refusal, "");
    EXPECT_TRUE(getTexture<unsigned short>(halfInWords)->isEmpty());
}

} // namespace
