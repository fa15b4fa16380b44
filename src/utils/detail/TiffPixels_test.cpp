/*
 * Checks TIFF reading end to end: the tests write files whose samples are computed from their
 * position, read them back through the general image readers and compare the texture or the
 * refusal. One formula, samplePattern, feeds the generators of bytes, words, halves, floats and
 * 32-bit integers. From these, stored makes the bits that go into a file and expected the float a
 * texture should show, so the two must change together. The palette test stands apart, with an
 * index formula of its own and direct libtiff calls.
 */
#include "utils/detail/TiffPixels.h"

#include "utils/testing/FreeImageTesting.h"
#include "utils/testing/LibtiffWriting.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::FreeImageFiles;
using KELMIRO::utils::testing::readsAsTexture;
using KELMIRO::utils::testing::TiffLayout;

// Changes with x, y and channel by different steps, so swapped axes, shifted rows or exchanged
// channels show up as wrong values. Pixel (4, 3) gives 148 + 33 + 5 = 186 in channel 0; channel 2
// adds 142 and wraps at 256 to 72.
unsigned samplePattern(std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    return (x * 37 + y * 11 + c * 71 + 5) % 256;
}

// Exact in a half: steps of 1/64 from -1 to 3.
float halfValue(std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    // The pattern's 0 to 255 become -1 to 2.984375, so negative halves and ones above 1 are
    // covered; 186 gives 1.90625.
    return float(samplePattern(x, y, c)) / 64.0f - 1.0f;
}

// Pattern in the high byte, channel in the low one: 72 in channel 2 gives 18434, or 0x4802, which
// a wrong byte order would turn into 0x0248.
std::uint32_t wordValue(std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    return samplePattern(x, y, c) * 256 + c;
}

// One row of the layout table. `why` names the case in messages and, with ".tif" added, the file;
// `side` is the width, the height being side + 3; `channels` can be below layout.samples, as alpha
// may be left out.
struct Case
{
    const char* why;
    TiffLayout layout;
    std::uint32_t side;
    bool dropAlpha;
    unsigned channels; // in the texture
};

// Over the whole range, the largest value near the top.
std::uint32_t longValue(std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    // The pattern fills the top 8 bits and the position the lower 24, kept in range by the
    // remainder, so the two parts never overlap.
    return samplePattern(x, y, c) << 24 | (x * 131 + y * 3 + c) % 16777216;
}

// Signed samples run over the whole range, its most negative value included.
std::int32_t signedValue(const TiffLayout& layout, std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    // Moving the unsigned range down by half maps 0 to -32768 and 47616 to 14848.
    if (layout.bits == 16)
        return std::int32_t(wordValue(x, y, c)) - 32768;
    // Subtracted in 64 bits because 2147483648 does not fit a signed 32-bit integer, while the
    // difference does.
    return std::int32_t(std::int64_t(longValue(x, y, c)) - 2147483648LL);
}

// Where the texture's channel c comes from: grey is the first sample.
float expected(const TiffLayout& layout, std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    // Halves and floats are compared as stored, integers scaled by the largest value of their
    // type: word 47616 becomes 47616 / 65535, about 0.7266, and byte 186 becomes 186 / 255, about
    // 0.7294.
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP)
        return layout.bits == 16 ? halfValue(x, y, c) : float(samplePattern(x, y, c)) / 10.0f;
    if (layout.bits == 16)
        return float(wordValue(x, y, c)) / 65535.0f;
    return float(samplePattern(x, y, c)) / 255.0f;
}

// Gives the sample as a bit pattern: a half or float by its encoding, a signed integer in two's
// complement, an unsigned one as itself. The sample format is tested before the depth, since 16
// bits may be a half or a word and 32 bits a float or an integer.
std::uint32_t stored(const TiffLayout& layout, std::uint32_t x, std::uint32_t y, std::uint32_t c)
{
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP && layout.bits == 16)
        return Imath::half(halfValue(x, y, c)).bits();
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        const float value = float(samplePattern(x, y, c)) / 10.0f;
        std::uint32_t bits = 0;
        // Copying the bytes keeps the float's encoding; a conversion would cut 18.6 to 18.
        std::memcpy(&bits, &value, 4);
        return bits;
    }
    // The mask drops the sign extension above 16 bits: -32768 is 0xFFFF8000 in 32 bits and 0x8000
    // after it.
    if (layout.sampleFormat == SAMPLEFORMAT_INT)
        return std::uint32_t(signedValue(layout, x, y, c)) & (layout.bits == 16 ? 0xFFFFu : 0xFFFFFFFFu);
    if (layout.bits == 32)
        return longValue(x, y, c);
    return layout.bits == 16 ? wordValue(x, y, c) : samplePattern(x, y, c);
}

// A file of side x (side + 3) pixels holding stored(layout, ...).
bool writeLayout(const FreeImageFiles& files, const std::string& name, std::uint32_t side, const TiffLayout& layout)
{
    // The three extra rows keep the image from being square, so exchanged width and height are
    // noticed.
    return KELMIRO::utils::testing::writeTiff(
        files.narrowPath(name), side, side + 3, layout,
        [&layout](std::uint32_t x, std::uint32_t y, std::uint32_t ch) { return stored(layout, x, y, ch); });
}

// Sets what every case must state; planar configuration, compression, tiles, byte order and
// predictor are left to `with`.
TiffLayout layout(std::uint16_t bits, std::uint16_t format, std::uint16_t samples, std::uint16_t photometric)
{
    TiffLayout l;
    l.bits = bits;
    l.sampleFormat = format;
    l.samples = samples;
    l.photometric = photometric;
    return l;
}

// Changes a copy and returns it, so that calls nest inside a table entry. `tile` is 0 in the cases
// that use no tiles.
TiffLayout with(TiffLayout l, std::uint16_t planar, std::uint16_t compression, std::uint32_t tile, bool bigEndian,
               std::uint16_t predictor = PREDICTOR_NONE)
{
    l.planar = planar;
    l.compression = compression;
    l.tile = tile;
    l.bigEndian = bigEndian;
    l.predictor = predictor;
    return l;
}

constexpr std::uint16_t ieee = SAMPLEFORMAT_IEEEFP, uint = SAMPLEFORMAT_UINT, sint = SAMPLEFORMAT_INT;
constexpr std::uint16_t grey = PHOTOMETRIC_MINISBLACK, rgb = PHOTOMETRIC_RGB;
constexpr std::uint16_t separate = PLANARCONFIG_SEPARATE, contig = PLANARCONFIG_CONTIG;

// Layouts that FreeImage hands over as other types (half grey as RGB565,
// 16-bit grey and alpha as one 32-bit value, half RGBA as double) or
// refuses, and their neighbours, which it hands over right: each reads the
// values written, grey and alpha as grey alone as for 8-bit and float grey
// with alpha.
TEST(TiffPixels, SixteenBitAndFloatLayoutsReadTheValuesWritten)
{
    // 300 by 303 pixels is no multiple of the tile sides 64, 128 and 256, so tiles at the right
    // and bottom edges are only partly image: with 64, four whole tiles across and 44 pixels of a
    // fifth. Grey with alpha expects one channel whatever dropAlpha says, RGBA four or, with
    // dropAlpha, three.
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
        // Tiles in separate planes, as maketx --separate and oiiotool
        // --planarconfig separate --tile write them (Deflate with predictors),
        // which FreeImage refuses.
        {"8-bit RGB in tiled planes",
         with(layout(8, uint, 3, rgb), separate, COMPRESSION_ADOBE_DEFLATE, 64, false, PREDICTOR_HORIZONTAL), 300,
         false, 3},
        {"8-bit RGBA in tiled planes without alpha",
         with(layout(8, uint, 4, rgb), separate, COMPRESSION_ADOBE_DEFLATE, 64, false, PREDICTOR_HORIZONTAL), 300,
         true, 3},
        {"16-bit RGBA in tiled planes",
         with(layout(16, uint, 4, rgb), separate, COMPRESSION_ADOBE_DEFLATE, 64, false, PREDICTOR_HORIZONTAL), 300,
         false, 4},
        {"float RGB in tiled planes",
         with(layout(32, ieee, 3, rgb), separate, COMPRESSION_ADOBE_DEFLATE, 64, false, PREDICTOR_FLOATINGPOINT), 300,
         false, 3},
        {"8-bit grey and alpha in tiled planes", with(layout(8, uint, 2, grey), separate, COMPRESSION_LZW, 64, false),
         300, false, 1},
        // Tiled 8-bit grey and alpha, as tiffcp -t -c packbits writes it.
        {"8-bit grey and alpha, PackBits tiles", with(layout(8, uint, 2, grey), contig, COMPRESSION_PACKBITS, 64, false),
         300, false, 1},
    };
    const FreeImageFiles files;
    for (const Case& c : cases) {
        const std::string name = std::string(c.why) + ".tif";
        ASSERT_TRUE(writeLayout(files, name, c.side, c.layout)) << c.why;
        vk::Image<float> image;
        // A failure ends the test here, because the loops below index the image up to exactly this
        // size and channel count.
        ASSERT_TRUE(readsAsTexture(files.path(name), image, c.side, c.side + 3, c.channels, c.dropAlpha)) << c.why;
        // Counts every mismatch but describes the first alone, as wrong++ runs only once a
        // comparison has failed; a 300 by 303 RGBA image has 363600 values that could otherwise
        // fill the log. The tolerance of 1e-6 lies well below one step of a 16-bit integer, about
        // 1.5e-5, so an error of a single step is caught.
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

// 16-bit integers keep their values in unsigned short textures, 8-bit
// samples in byte textures; a holder whose element type takes none of the
// samples is refused naming them, as FreeImage's bitmaps of those depths
// are.
TEST(TiffPixels, ElementTypesFollowTheConventionsOfFreeImageBitmaps)
{
    const FreeImageFiles files;
    // Uses EXPECT because the lambda returns a path, while ASSERT needs a function returning void.
    // The image is 5 by 4 pixels, so (4, 3) below is its last.
    const auto write = [&files](const std::string& name, const TiffLayout& l) {
        EXPECT_TRUE(KELMIRO::utils::testing::writeTiff(files.narrowPath(name), 5, 4, l,
                                                       [&l](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
                                                           return stored(l, x, y, c);
                                                       }));
        return files.path(name);
    };
    TextureHolder words;
    // Called for its effect: it settles the holder's element type before the read.
    getTexture<unsigned short>(words);
    std::string refusal;
    ASSERT_TRUE(readFreeImage(write("greya.tif", layout(16, uint, 2, grey)), words, false, nullptr, &refusal))
        << refusal;
    const auto texture = getTexture<unsigned short>(words);
    ASSERT_EQ(texture->channels(), 1u);
    // Must be 47616, the word as written, without the scaling that float textures get.
    EXPECT_EQ((*texture)(4, 3, 0, 0), wordValue(4, 3, 0));

    TextureHolder bytes;
    getTexture<unsigned char>(bytes);
    // A 16-pixel tile is larger than the whole 5 by 4 image, so its rows carry padding that must
    // not reach the texture.
    const TiffLayout planes = with(layout(8, uint, 3, rgb), separate, COMPRESSION_NONE, 16, false);
    ASSERT_TRUE(readFreeImage(write("planes8.tif", planes), bytes, false, nullptr, &refusal)) << refusal;
    const auto byteTexture = getTexture<unsigned char>(bytes);
    ASSERT_EQ(byteTexture->channels(), 3u);
    // Channel 2 comes from the third plane; its 72 against 186 in channel 0 tells the planes
    // apart.
    EXPECT_EQ((*byteTexture)(4, 3, 0, 2), samplePattern(4, 3, 2));

    struct Refused { const char* name; TiffLayout layout; bool asBytes; const char* reason; };
    // The reasons are compared word for word, so a message changed in the reader has to change
    // here too.
    const Refused refused[] = {
        {"half-in-words.tif", layout(16, ieee, 1, grey), false,
         "it holds 16-bit floating-point samples, which a texture of the element type asked for does not take"},
        {"greya16-in-bytes.tif", layout(16, uint, 2, grey), true,
         "it holds 16-bit integer samples, which a texture of the element type asked for does not take"},
        {"half-rgb-in-bytes.tif", layout(16, ieee, 3, rgb), true,
         "it holds 16-bit floating-point samples, which a texture of the element type asked for does not take"},
    };
    for (const Refused& r : refused) {
        TextureHolder holder;
        if (r.asBytes)
            getTexture<unsigned char>(holder);
        else
            getTexture<unsigned short>(holder);
        // Replaced before each read, so that neither the previous case's reason nor an untouched
        // string can pass for this one's.
        refusal = "not set";
        EXPECT_FALSE(readFreeImage(write(r.name, r.layout), holder, false, nullptr, &refusal)) << r.name;
        EXPECT_EQ(refusal, r.reason) << r.name;
        EXPECT_TRUE(r.asBytes ? getTexture<unsigned char>(holder)->isEmpty()
                              : getTexture<unsigned short>(holder)->isEmpty())
            << r.name;
    }
}

// Signed and 32-bit integer samples, as oiiotool -d int16 and GIMP's 32-bit
// integer precision write them, have no texture: they are refused naming
// their type before a pixel is allocated, for every holder.
TEST(TiffPixels, SignedAndThirtyTwoBitIntegersAreRefusedNamingTheirType)
{
    struct Refused { const char* why; TiffLayout layout; std::uint32_t side; const char* reason; };
    const Refused cases[] = {
        {"signed 16-bit RGB", with(layout(16, sint, 3, rgb), contig, COMPRESSION_ADOBE_DEFLATE, 0, false), 1000,
         "it declares 16-bit signed integer samples, which no texture holds"},
        {"signed 8-bit grey", layout(8, sint, 1, grey), 300,
         "it declares 8-bit signed integer samples, which no texture holds"},
        {"signed 16-bit grey", layout(16, sint, 1, grey), 300,
         "it declares 16-bit signed integer samples, which no texture holds"},
        {"unsigned 32-bit RGB", with(layout(32, uint, 3, rgb), contig, COMPRESSION_LZW, 0, false), 1000,
         "it declares 32-bit integer samples, which no texture holds"},
        {"unsigned 32-bit RGBA, big-endian", with(layout(32, uint, 4, rgb), contig, COMPRESSION_NONE, 0, true), 300,
         "it declares 32-bit integer samples, which no texture holds"},
        {"signed 32-bit grey", layout(32, sint, 1, grey), 300,
         "it declares 32-bit signed integer samples, which no texture holds"},
    };
    const FreeImageFiles files;
    for (const Refused& c : cases) {
        const std::string name = std::string(c.why) + ".tif";
        ASSERT_TRUE(writeLayout(files, name, c.side, c.layout)) << c.why;
        // Float textures take all the layouts of the first test, so a refusal here is due to the
        // samples and not to the element type.
        vk::Image<float> image;
        std::string refusal;
        EXPECT_FALSE(readImageIntoImageBase(files.path(name), image, false, nullptr, &refusal)) << c.why;
        EXPECT_EQ(refusal, c.reason) << c.why;
        EXPECT_TRUE(image.isEmpty()) << c.why;
        TextureHolder words;
        getTexture<unsigned short>(words);
        // Emptied so that the second read has to supply the reason itself.
        refusal.clear();
        EXPECT_FALSE(readFreeImage(files.path(name), words, false, nullptr, &refusal)) << c.why;
        EXPECT_EQ(refusal, c.reason) << c.why;
    }
}

// A 2-bit palette, as ImageMagick writes an image of four colours, which
// FreeImage refuses, reads as the colours of its map: bytes as FreeImage
// makes them of a map of 16-bit values, or of one written with 8-bit values.
TEST(TiffPixels, TwoBitPaletteReadsTheColoursOfItsMap)
{
    const std::uint32_t width = 301, height = 77;
    // Without x / 7 the index would repeat every four pixels and all full bytes of a row would be
    // equal.
    const auto index = [](std::uint32_t x, std::uint32_t y) { return (x * 3 + y * 5 + x / 7) % 4; };
    // The map holds four reds, then four greens, then four blues.
    struct Case { const char* name; std::uint16_t map[12]; };
    const Case cases[] = {
        {"palette2.tif", {0, 65535, 257 * 200, 12345, 0, 65535, 257 * 30, 40000, 0, 0, 257 * 90, 65535}},
        {"palette2-8bit-map.tif", {0, 255, 200, 17, 0, 128, 30, 40, 0, 0, 90, 255}},
    };
    const FreeImageFiles files;
    for (const Case& c : cases) {
        TIFF* tiff = TIFFOpen(files.narrowPath(c.name).c_str(), "wl");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 2);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
        std::uint16_t map[12];
        std::copy(std::begin(c.map), std::end(c.map), map);
        // One pointer for each colour. libtiff takes 1 << BitsPerSample entries from each, here
        // four, so the depth must be set before this call.
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map, map + 4, map + 8);
        // Four pixels to a byte, rounded up: 301 pixels are 602 bits, hence 76 bytes, the last
        // holding a single pixel.
        std::vector<unsigned char> row((width * 2 + 7) / 8);
        for (std::uint32_t y = 0; y < height; ++y) {
            // Cleared for each row because the pixels are ORed in.
            std::fill(row.begin(), row.end(), 0);
            // The first pixel of a byte takes its highest two bits: x = 5 goes into byte 1,
            // shifted by 4.
            for (std::uint32_t x = 0; x < width; ++x)
                row[x / 4] |= static_cast<unsigned char>(index(x, y) << (6 - 2 * (x % 4)));
            ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
        }
        // Closing writes out the buffered data and the directory, so it must come before the
        // reads.
        TIFFClose(tiff);

        // A map whose values all stay below 256 is taken as 8-bit and used unscaled.
        const bool sixteenBits = *std::max_element(std::begin(c.map), std::end(c.map)) >= 256;
        const auto colour = [&](std::uint32_t x, std::uint32_t y, std::uint32_t ch) {
            const std::uint32_t v = c.map[ch * 4 + index(x, y)];
            // Scaling amounts to dividing by 257 and dropping the fraction: 51400 gives 200, 12345
            // gives 48. Pixel (1, 0) has index 3 and so reads (48, 155, 255) with the first map
            // and (17, 40, 255) with the second.
            return sixteenBits ? v * 255 / 65535 : v;
        };
        TextureHolder bytes;
        getTexture<unsigned char>(bytes);
        std::string refusal;
        ASSERT_TRUE(readFreeImage(files.path(c.name), bytes, false, nullptr, &refusal)) << c.name << ": " << refusal;
        const auto texture = getTexture<unsigned char>(bytes);
        vk::Image<float> floats;
        ASSERT_TRUE(readImageIntoImageBase(files.path(c.name), floats, false, nullptr, &refusal)) << refusal;
        ASSERT_EQ(texture->width(), width);
        ASSERT_EQ(texture->height(), height);
        ASSERT_EQ(texture->channels(), 3u);
        ASSERT_EQ(floats.channels(), 3u);
        // Floats are held to the byte divided by 255, not to the map's own value: 12345 must read
        // as 48 / 255, about 0.18824, where 12345 / 65535 would give 0.18837.
        std::uint64_t wrong = 0;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (std::uint32_t ch = 0; ch < 3; ++ch)
                    if (((*texture)(x, y, 0, ch) != colour(x, y, ch)
                         || std::abs(floats(x, y, 0, ch) - float(colour(x, y, ch)) / 255.0f) > 1e-6f)
                        && wrong++ == 0)
                        ADD_FAILURE() << c.name << " at " << x << "," << y << "," << ch;
        EXPECT_EQ(wrong, 0u) << c.name;
    }
}

} // namespace
