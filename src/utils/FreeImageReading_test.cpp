/*
 * GoogleTest cases that write image files, sound and damaged, and check what the readers make of
 * them: the float image, the texture in a holder, the resolution, the refusal text and the log.
 * The builders at the top make FreeImage bitmaps or raw file bytes from a formula, and the checks
 * evaluate the same formula again, so no stored reference pictures are needed. Files pass through
 * the fixture's FreeImageFiles to readImageIntoImageBase or readFreeImage, and expectTexture or a
 * count of wrong values compares the result. Failing reads usually start from a filled image,
 * which must come back empty. Reads that could block or allocate far too much run in a child
 * process, whose report string carries the result back to the test.
 */
#include "utils/FreeImageReading.h"

#include "utils/ImageReadLimits.h"
#include "utils/detail/DeclaredImage.h"
#include "utils/logging/testing/LogCapture.h"
#include "utils/testing/CappedImageRead.h"
#include "utils/testing/FreeImageTesting.h"
#include "utils/testing/PixelLimitVariable.h"
#include "utils/testing/TiffBytes.h"
#include "vk/base/testing/AddressSpaceCap.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::FreeImageFiles;
using KELMIRO::utils::testing::readsAsTexture;
using KELMIRO::utils::testing::readUnderAddressSpaceCap;

// A value per pixel and channel that differs between neighbours, rows and
// channels, counted with row 0 at the top.
unsigned char pattern(unsigned x, unsigned y, unsigned c)
{
    // The cast keeps the sum modulo 256, so the values wrap instead of growing: (0, 0, 0) gives 5,
    // (6, 0, 0) gives 227 and (7, 0, 0) gives 264 - 256 = 8. The three factors differ, so swapped
    // axes or channels show up as wrong values.
    return static_cast<unsigned char>(x * 37 + y * 11 + c * 71 + 5);
}

// A 24- or 32-bit bitmap holding `pattern`, channels R, G, B (, A).
FreeImageBitmap patternBitmap(unsigned width, unsigned height, unsigned bpp)
{
    FreeImageBitmap bitmap(FreeImage_Allocate(int(width), int(height), int(bpp)));
    // FreeImage's byte order within a pixel depends on the platform, so the channel positions come
    // from its constants and c can stay in the order R, G, B, A that the textures use.
    const unsigned offsets[4] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
    const unsigned channels = bpp / 8;
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), int(height - 1 - y));
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                line[x * channels + offsets[c]] = pattern(x, y, c);
    }
    return bitmap;
}

// An 8-bit greyscale bitmap; with minIsWhite the palette runs from white to
// black, so that index 0 is white.
FreeImageBitmap greyBitmap(unsigned width, unsigned height, bool minIsWhite)
{
    FreeImageBitmap bitmap(FreeImage_Allocate(int(width), int(height), 8));
    RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
    for (unsigned i = 0; i < 256; ++i) {
        // With minIsWhite, index 0 becomes 255 and index 255 becomes 0. The indices written below
        // are the same either way, so the two variants of a bitmap differ in their palette alone.
        const BYTE v = BYTE(minIsWhite ? 255 - i : i);
        palette[i] = RGBQUAD{v, v, v, 0};
    }
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), int(height - 1 - y));
        for (unsigned x = 0; x < width; ++x)
            line[x] = pattern(x, y, 0);
    }
    return bitmap;
}

// A 1-bit bitmap whose bit at (x, y) is set on a checkerboard of period 3.
bool bitAt(unsigned x, unsigned y)
{
    return (x + y) % 3 == 0;
}

// Both variants store the same bits and differ in the two palette colours, so a set bit is white
// without minIsWhite and black with it. A reader that ignored the palette would pass for one
// variant and fail for the other.
FreeImageBitmap bilevelBitmap(unsigned width, unsigned height, bool minIsWhite)
{
    FreeImageBitmap bitmap(FreeImage_Allocate(int(width), int(height), 1));
    RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
    palette[0] = minIsWhite ? RGBQUAD{255, 255, 255, 0} : RGBQUAD{0, 0, 0, 0};
    palette[1] = minIsWhite ? RGBQUAD{0, 0, 0, 0} : RGBQUAD{255, 255, 255, 0};
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), int(height - 1 - y));
        // FreeImage_Allocate clears the pixels, so it is enough to set bits. The leftmost pixel is
        // the highest bit of its byte: x = 10 lands in byte 1 with the mask 0x80 >> 2 = 0x20.
        for (unsigned x = 0; x < width; ++x)
            if (bitAt(x, y))
                line[x / 8] |= BYTE(0x80 >> (x % 8));
    }
    return bitmap;
}

// A bitmap of a FreeImage type with 16-bit or float channels, value
// pattern(x, y, c) * scale + offset.
template <class T>
FreeImageBitmap typedBitmap(FREE_IMAGE_TYPE type, unsigned channels, unsigned width, unsigned height, float scale,
                            float offset)
{
    FreeImageBitmap bitmap(FreeImage_AllocateT(type, int(width), int(height)));
    for (unsigned y = 0; y < height; ++y) {
        // T must match the channel type of the FreeImage type passed beside it, and the channel
        // count must match too, because the line is addressed as plain T values. The colour types
        // with 16-bit or float channels are stored in the order R, G, B, A, so no offset table is
        // needed here.
        auto* line = reinterpret_cast<T*>(FreeImage_GetScanLine(bitmap.get(), int(height - 1 - y)));
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                line[x * channels + c] = T(float(pattern(x, y, c)) * scale + offset);
    }
    return bitmap;
}

// Compares the size and then every value, using exact equality. The assertions return from this
// helper and not from the calling test, so the first mismatch ends the comparison and the test
// goes on with its next step. Callers name T explicitly, which lets a lambda convert to the
// std::function parameter.
template <class T>
void expectTexture(const vk::Image<T>& texture, unsigned width, unsigned height, unsigned channels,
                   const std::function<T(unsigned, unsigned, unsigned)>& expected, const std::string& why)
{
    ASSERT_EQ(texture.width(), width) << why;
    ASSERT_EQ(texture.height(), height) << why;
    ASSERT_EQ(texture.depth(), 1u) << why;
    ASSERT_EQ(texture.channels(), channels) << why;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                ASSERT_EQ(texture(x, y, 0, c), expected(x, y, c)) << why << " at " << x << "," << y << "," << c;
}

// A target with recognisable old contents. After a failed read it tells an emptied image from one
// left alone, and after a successful read its 2 x 2 size with one channel must have been replaced.
vk::Image<float> nonEmpty()
{
    vk::Image<float> image(2, 2, 1, 1);
    image.fill(7.0f);
    return image;
}

class FreeImageReadingTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so tests do not share this member and
    // can reuse file names.
    FreeImageFiles files;
};

TEST(FreeImageTextureHolder, FirstAccessDecidesTheElementType)
{
    TextureHolder holder;
    // The first typed access to an empty holder creates the texture. From then on the same type
    // returns the same object and another type returns null, which later tests use to fix the
    // element type before a read.
    const auto bytes = getTexture<unsigned char>(holder);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(holder.get(), bytes.get());
    EXPECT_EQ(getTexture<unsigned char>(holder), bytes);
    EXPECT_EQ(getTexture<float>(holder), nullptr);
    EXPECT_EQ(getTexture<bool>(holder), nullptr);
}

TEST_F(FreeImageReadingTest, ColourBitmapsComeOutTopRowFirstInRgbOrder)
{
    // Seven pixels of three bytes make 21 bytes, which FreeImage pads to 24 in a scan line. A
    // reader that took the lines as tightly packed would go wrong from the second row on.
    const auto rgb = patternBitmap(7, 5, 24);
    const auto rgba = patternBitmap(7, 5, 32);
    const std::wstring png24 = files.save(rgb.get(), FIF_PNG, "rgb.png");
    const std::wstring png32 = files.save(rgba.get(), FIF_PNG, "rgba.png");
    const std::wstring bmp24 = files.save(rgb.get(), FIF_BMP, "rgb.bmp");
    const std::wstring bmp32 = files.save(rgba.get(), FIF_BMP, "rgba.bmp");
    const auto normalised = [](unsigned x, unsigned y, unsigned c) { return float(pattern(x, y, c)) / 255.0f; };

    struct Case { std::wstring path; bool dropAlpha; unsigned channels; const char* why; };
    const Case cases[] = {
        {png24, false, 3, "24-bit PNG"},
        {png32, false, 4, "32-bit PNG keeps alpha"},
        {png32, true, 3, "32-bit PNG without alpha"},
        {bmp24, false, 3, "24-bit BMP"},
        {bmp32, false, 4, "32-bit BMP keeps alpha"},
    };
    for (const auto& c : cases) {
        // The float path scales bytes to the range 0 to 1, so a stored 5 must come out as exactly
        // 5 / 255. The old 2 x 2 contents must give way to 7 x 5 pixels.
        vk::Image<float> image = nonEmpty();
        ASSERT_TRUE(readImageIntoImageBase(c.path, image, c.dropAlpha, nullptr)) << c.why;
        expectTexture<float>(image, 7, 5, c.channels, normalised, std::string("float ") + c.why);

        // An empty holder leaves the choice of element type to the reader, and the typed access
        // afterwards shows that it chose bytes, which must be the stored ones without any scaling.
        TextureHolder holder;
        ASSERT_TRUE(readFreeImage(c.path, holder, c.dropAlpha, nullptr)) << c.why;
        expectTexture<unsigned char>(*getTexture<unsigned char>(holder), 7, 5, c.channels, pattern,
                                     std::string("8-bit ") + c.why);
    }
}

TEST_F(FreeImageReadingTest, GreyAndBilevelImagesFollowTheirPalette)
{
    const auto grey = greyBitmap(9, 4, false);
    const auto greyInverted = greyBitmap(9, 4, true);
    const auto bits = bilevelBitmap(11, 6, false);
    const auto bitsInverted = bilevelBitmap(11, 6, true);
    // Makes sure that FreeImage itself sees these palettes as running from white to black.
    // Otherwise the inversion checks below would test an ordinary palette image instead.
    ASSERT_EQ(FreeImage_GetColorType(greyInverted.get()), FIC_MINISWHITE);
    ASSERT_EQ(FreeImage_GetColorType(bitsInverted.get()), FIC_MINISWHITE);

    const std::wstring blackIsZero = files.save(grey.get(), FIF_PNG, "grey.png");
    // BMP stores the palette as it stands, so index 0 is still white in the file and the reader
    // has to do the inversion: an index of 5 must come out as 250.
    const std::wstring whiteIsZero = files.save(greyInverted.get(), FIF_BMP, "grey-inverted.bmp");
    vk::Image<float> image;
    TextureHolder holder;
    ASSERT_TRUE(readFreeImage(blackIsZero, holder, false, nullptr));
    expectTexture<unsigned char>(*getTexture<unsigned char>(holder), 9, 4, 1, pattern, "min-is-black bytes");
    holder.reset();
    ASSERT_TRUE(readFreeImage(whiteIsZero, holder, false, nullptr));
    expectTexture<unsigned char>(*getTexture<unsigned char>(holder), 9, 4, 1,
                                 [](unsigned x, unsigned y, unsigned) { return BYTE(255 - pattern(x, y, 0)); },
                                 "min-is-white bytes are inverted");
    ASSERT_TRUE(readImageIntoImageBase(whiteIsZero, image, false, nullptr));
    expectTexture<float>(image, 9, 4, 1,
                         [](unsigned x, unsigned y, unsigned) { return float(255 - pattern(x, y, 0)) / 255.0f; },
                         "min-is-white floats are inverted");

    // White pixels are true and 1.0 whichever way the palette runs.
    const std::wstring setIsWhite = files.save(bits.get(), FIF_PNG, "bits.png");
    const std::wstring setIsBlack = files.save(bitsInverted.get(), FIF_BMP, "bits-inverted.bmp");
    struct Case { std::wstring path; bool whiteWhenSet; const char* why; };
    for (const Case& c : {Case{setIsWhite, true, "min-is-black"}, Case{setIsBlack, false, "min-is-white"}}) {
        // The holder still has the byte texture of the grey read, or the bool texture of the
        // previous round. Without the reset a bilevel image would meet a byte texture, a
        // combination that fails, as the end of this test shows.
        holder.reset();
        ASSERT_TRUE(readFreeImage(c.path, holder, false, nullptr)) << c.why;
        expectTexture<bool>(*getTexture<bool>(holder), 11, 6, 1,
                            [&](unsigned x, unsigned y, unsigned) { return bitAt(x, y) == c.whiteWhenSet; }, c.why);
        // The same image object served the grey reads, so this also checks that a target of 9 x 4
        // pixels is resized to 11 x 6.
        ASSERT_TRUE(readImageIntoImageBase(c.path, image, false, nullptr)) << c.why;
        expectTexture<float>(image, 11, 6, 1,
                             [&](unsigned x, unsigned y, unsigned) {
                                 return bitAt(x, y) == c.whiteWhenSet ? 1.0f : 0.0f;
                             },
                             c.why);
    }

    // Bilevel pixels have no 8-bit texture, grey pixels no bool texture.
    holder.reset();
    // Called for its side effect: it puts an empty byte texture into the holder and so fixes the
    // type before the read. The reader may not exchange it for a bool texture, and so the read
    // fails.
    getTexture<unsigned char>(holder);
    EXPECT_FALSE(readFreeImage(setIsWhite, holder, false, nullptr));
    holder.reset();
    getTexture<bool>(holder);
    EXPECT_FALSE(readFreeImage(blackIsZero, holder, false, nullptr));
    // The holder keeps its bool texture after the failed read, and that texture has no pixels.
    EXPECT_TRUE(getTexture<bool>(holder)->isEmpty());
}

TEST_F(FreeImageReadingTest, SixteenBitBitmapsAreReadByTheirColourMasks)
{
    // 0x03E0 is full green in 5-5-5 but half green in 5-6-5.
    struct Case { unsigned red, green, blue; WORD pixel; BYTE expected[3]; const char* why; };
    // 0x03E0 sets bits 5 to 9. In 5-5-5 that is the whole green field, 31 of 31, giving 255. In
    // 5-6-5 green has six bits, so the same bits are 31 of 63, and 31 * 255 / 63 is 125 after
    // rounding down. 0xF800 fills the five red bits of 5-6-5.
    const Case cases[] = {
        {FI16_555_RED_MASK, FI16_555_GREEN_MASK, FI16_555_BLUE_MASK, 0x03E0, {0, 255, 0}, "5-5-5"},
        {FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK, 0x03E0, {0, 125, 0}, "5-6-5"},
        {FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK, 0xF800, {255, 0, 0}, "5-6-5 red"},
    };
    for (const auto& c : cases) {
        // The masks travel with the bitmap, and they are all that tells the two 16-bit layouts
        // apart, since both have the same type and bit count.
        FreeImageBitmap bitmap(FreeImage_Allocate(3, 2, 16, c.red, c.green, c.blue));
        for (unsigned y = 0; y < 2; ++y) {
            auto* line = reinterpret_cast<WORD*>(FreeImage_GetScanLine(bitmap.get(), int(y)));
            std::fill(line, line + 3, c.pixel);
        }
        TextureHolder holder;
        // Converts the bitmap directly, without a file between, so that no file format can change
        // the masks first. Both rows hold one value, so the row order does not matter here.
        ASSERT_TRUE(convertFreeImageBitmap(bitmap.get(), holder, false, nullptr)) << c.why;
        expectTexture<unsigned char>(*getTexture<unsigned char>(holder), 3, 2, 3,
                                     [&](unsigned, unsigned, unsigned ch) { return c.expected[ch]; }, c.why);
    }
}

TEST_F(FreeImageReadingTest, SixteenBitAndFloatTypesKeepTheirValues)
{
    const auto rgb16 = typedBitmap<WORD>(FIT_RGB16, 3, 6, 4, 257.0f, 3.0f);
    const auto rgba16 = typedBitmap<WORD>(FIT_RGBA16, 4, 6, 4, 257.0f, 3.0f);
    const auto grey16 = typedBitmap<WORD>(FIT_UINT16, 1, 6, 4, 257.0f, 3.0f);
    // The float scales and offsets give values below 0 and above 1, for example 5 * -0.75 + 2.5 =
    // -1.25, so clamping or normalising would show. The factors are sums of powers of two, so the
    // arithmetic is exact and can be compared for equality.
    const auto greyF = typedBitmap<float>(FIT_FLOAT, 1, 6, 4, -0.75f, 2.5f);
    const auto rgbaF = typedBitmap<float>(FIT_RGBAF, 4, 6, 4, 0.125f, -3.0f);
    // Repeats in integers what typedBitmap computed in float: a pattern value of 5 becomes 5 * 257
    // + 3 = 1288. The added 3 keeps words from being plain repeated bytes, so a read through 8
    // bits would lose it.
    const auto word = [](unsigned x, unsigned y, unsigned c) { return WORD(pattern(x, y, c) * 257 + 3); };
    const auto wordAsFloat = [&](unsigned x, unsigned y, unsigned c) { return float(word(x, y, c)) / 65535.0f; };
    const auto greyFloat = [](unsigned x, unsigned y, unsigned) { return float(pattern(x, y, 0)) * -0.75f + 2.5f; };
    const auto rgbaFloat = [](unsigned x, unsigned y, unsigned c) { return float(pattern(x, y, c)) * 0.125f - 3.0f; };

    struct Case
    {
        std::wstring path;
        bool dropAlpha;
        unsigned channels;
        bool asShort;
        std::function<float(unsigned, unsigned, unsigned)> value;
        const char* why;
    };
    // The files are written while this table is being built. A save that fails is expected to
    // yield an empty path, which the loop checks first so that it is not mistaken for a failing
    // read.
    const Case cases[] = {
        {files.save(rgb16.get(), FIF_PNG, "rgb16.png"), false, 3, true, wordAsFloat, "RGB16 PNG"},
        {files.save(rgba16.get(), FIF_PNG, "rgba16.png"), false, 4, true, wordAsFloat, "RGBA16 PNG"},
        {files.save(rgba16.get(), FIF_TIFF, "rgba16.tif"), true, 3, true, wordAsFloat, "RGBA16 TIFF without alpha"},
        {files.save(grey16.get(), FIF_TIFF, "grey16.tif"), false, 1, true, wordAsFloat, "16-bit grey TIFF"},
        {files.save(greyF.get(), FIF_TIFF, "grey.tif"), false, 1, false, greyFloat, "float grey TIFF"},
        {files.save(rgbaF.get(), FIF_TIFF, "rgbaf.tif"), false, 4, false, rgbaFloat, "RGBAF TIFF"},
        {files.save(rgbaF.get(), FIF_TIFF, "rgbaf.tif"), true, 3, false, rgbaFloat, "RGBAF TIFF without alpha"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.path.empty()) << c.why;
        vk::Image<float> image;
        ASSERT_TRUE(readImageIntoImageBase(c.path, image, c.dropAlpha, nullptr)) << c.why;
        expectTexture<float>(image, 6, 4, c.channels, c.value, c.why);
        TextureHolder holder;
        ASSERT_TRUE(readFreeImage(c.path, holder, c.dropAlpha, nullptr)) << c.why;
        // For the 16-bit types the holder must have the unscaled words. For the float types the
        // values were already compared through the image above, so the element type is enough
        // here.
        if (c.asShort)
            expectTexture<unsigned short>(*getTexture<unsigned short>(holder), 6, 4, c.channels, word, c.why);
        else
            EXPECT_NE(getTexture<float>(holder), nullptr) << c.why;
    }
}

// A PFM file as other tools write it: the header, then the rows from the
// image's bottom row to its top, each float in the byte order the scale's
// sign gives (negative: little-endian). `value(x, y, c)` counts y from the top.
std::string pfmFile(bool colour, bool bigEndian, unsigned width, unsigned height, const char* scale,
                    const std::function<float(unsigned, unsigned, unsigned)>& value)
{
    // The header is three lines of text, for example "Pf", "4 3" and "-1.0", and the binary data
    // start right after the last line feed.
    std::string bytes = std::string(colour ? "PF" : "Pf") + "\n" + std::to_string(width) + " "
                        + std::to_string(height) + "\n" + scale + "\n";
    const unsigned channels = colour ? 3 : 1;
    for (unsigned row = 0; row < height; ++row)
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c) {
                // The first row written is the image's last: with a height of 3, row 0 of the file
                // takes y = 2.
                const float v = value(x, height - 1 - row, c);
                std::uint32_t word = 0;
                // Copying the bits into an integer makes the output independent of the host's byte
                // order, because the shifts below pick bytes by value. 1.0f is 0x3F800000, written
                // as 3F 80 00 00 for big-endian and as 00 00 80 3F for little-endian.
                std::memcpy(&word, &v, 4);
                for (int i = 0; i < 4; ++i)
                    bytes += char(word >> (8 * (bigEndian ? 3 - i : i)));
            }
    return bytes;
}

TEST_F(FreeImageReadingTest, PfmFilesOfOtherToolsReadTopRowFirst)
{
    // Gives each channel of a 4 x 3 image its own value, up to 20 + 3 + 0.5 = 23.5 at (3, 2, 2).
    // These are quarters, which a float holds exactly, so the comparison can be exact.
    const auto distinct = [](unsigned x, unsigned y, unsigned c) {
        return float(y) * 10.0f + float(x) + 0.25f * float(c);
    };
    struct Case { bool colour; bool bigEndian; const char* scale; const char* why; };
    // bigEndian and the sign of the scale have to agree in each line, since the sign is what tells
    // the reader the byte order. The scale is written with and without a fraction to cover both
    // spellings.
    const Case cases[] = {
        {false, false, "-1.0", "grey, little-endian"},
        {false, true, "1.0", "grey, big-endian"},
        {true, false, "-1", "colour, little-endian"},
        {true, true, "1", "colour, big-endian"},
    };
    for (const Case& c : cases) {
        const std::wstring path = files.write("image.pfm", pfmFile(c.colour, c.bigEndian, 4, 3, c.scale, distinct));
        vk::Image<float> image;
        ASSERT_TRUE(readImageIntoImageBase(path, image, false, nullptr)) << c.why;
        expectTexture<float>(image, 4, 3, c.colour ? 3 : 1, distinct, c.why);
    }
}

TEST_F(FreeImageReadingTest, PixelTypesWithoutATextureFail)
{
    // The offset of -100 makes some values negative, for example 5 - 100 = -95, which no unsigned
    // texture could hold.
    const auto int16 = typedBitmap<short>(FIT_INT16, 1, 4, 4, 1.0f, -100.0f);
    const auto real = typedBitmap<double>(FIT_DOUBLE, 1, 4, 4, 0.5f, 0.0f);
    const auto rgbF = typedBitmap<float>(FIT_RGBF, 3, 4, 4, 0.5f, 0.0f);
    const std::wstring floatFile = files.save(rgbF.get(), FIF_TIFF, "rgbf.tif");
    TextureHolder signedHolder;
    EXPECT_FALSE(convertFreeImageBitmap(int16.get(), signedHolder, false, nullptr));

    const auto none = [](TextureHolder&) {};
    // prepare runs on the holder before the read. It either leaves the holder empty or gives it a
    // 2 x 2 texture of a type that float pixels do not fit, so that a failed read has something to
    // empty.
    struct Case { std::wstring path; std::function<void(TextureHolder&)> prepare; const char* why; };
    const Case cases[] = {
        {files.save(int16.get(), FIF_TIFF, "int16.tif"), none, "signed 16-bit"},
        {files.save(real.get(), FIF_TIFF, "double.tif"), none, "double"},
        {floatFile, [](TextureHolder& h) { getTexture<unsigned char>(h)->resize(2, 2, 1, 1); }, "float into bytes"},
        {floatFile, [](TextureHolder& h) { getTexture<unsigned short>(h)->resize(2, 2, 1, 1); }, "float into shorts"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.path.empty()) << c.why;
        TextureHolder holder;
        c.prepare(holder);
        EXPECT_FALSE(readFreeImage(c.path, holder, false, nullptr)) << c.why;
        // The cast looks at what the holder has without changing it. getTexture would not do here,
        // since on an empty holder it creates a texture of the type asked for.
        if (auto bytes = boost::dynamic_pointer_cast<Texture<unsigned char>>(holder)) {
            EXPECT_TRUE(bytes->isEmpty()) << c.why;
        }
        if (auto shorts = boost::dynamic_pointer_cast<Texture<unsigned short>>(holder)) {
            EXPECT_TRUE(shorts->isEmpty()) << c.why;
        }
    }
    // These two files were written while the table above was built. The float image has no element
    // type to disagree about, so the refusal here comes from the pixel type alone.
    for (const char* name : {"int16.tif", "double.tif"}) {
        vk::Image<float> image = nonEmpty();
        EXPECT_FALSE(readImageIntoImageBase(files.path(name), image, false, nullptr)) << name;
        EXPECT_TRUE(image.isEmpty()) << name;
    }
}

// An APP1 segment with EXIF XResolution and YResolution, inserted right after
// the start-of-image marker of a JPEG.
std::string withExifResolution(const std::string& jpeg, std::int32_t xNum, std::int32_t xDen, std::int32_t yNum,
                               std::int32_t yDen)
{
    // A little-endian TIFF header of 8 bytes, whose last four say that the directory starts at
    // offset 8. The explicit length keeps the NUL bytes, at which a plain string literal would
    // end.
    std::string tiff("II*\0\x08\0\0\0", 8);
    const auto u16 = [&tiff](unsigned v) { tiff += char(v & 0xFF); tiff += char(v >> 8); };
    const auto u32 = [&tiff](std::uint32_t v) { for (int i = 0; i < 4; ++i) tiff += char((v >> (8 * i)) & 0xFF); };
    // The number of directory entries. Offsets count from the TIFF header: 8 for the header, 2 for
    // this count, 2 * 12 for the entries and 4 for the link to the next directory make 38, where
    // the X value starts. It takes 8 bytes, so Y starts at 46.
    u16(2);
    for (const unsigned tag : {0x011Au, 0x011Bu}) { // XResolution and YResolution: one rational each
        u16(tag);
        // Type 5 is a rational, a pair of 32-bit integers. At 8 bytes it does not fit into the
        // entry's 4-byte value field, so the entry holds an offset instead.
        u16(5);
        u32(1);
        u32(tag == 0x011A ? 38 : 46); // offsets of the values below
    }
    u32(0); // no further directory
    for (const std::int32_t v : {xNum, xDen, yNum, yDen})
        u32(std::uint32_t(v));
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker, and it is big-endian,
    // unlike the TIFF data inside. Here the payload has 6 + 54 = 60 bytes, so the length is 62.
    const std::size_t length = payload.size() + 2;
    std::string segment = "\xFF\xE1";
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    // The first two bytes are the start-of-image marker, which has to stay first. Everything after
    // it, including a JFIF segment, moves behind the new segment.
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

TEST_F(FreeImageReadingTest, ResolutionIsInDotsPerMetreWithExifDotsPerInchWinning)
{
    auto bitmap = patternBitmap(8, 8, 24);
    FreeImage_SetDotsPerMeterX(bitmap.get(), 3780);
    FreeImage_SetDotsPerMeterY(bitmap.get(), 11811);
    const std::wstring png = files.save(bitmap.get(), FIF_PNG, "dpm.png");
    // The PNG is already written, so this changes the JPEG alone. 2835 dots per metre are 72 dpi,
    // which differs from most of the EXIF values below and so shows which source was used.
    FreeImage_SetDotsPerMeterX(bitmap.get(), 2835);
    FreeImage_SetDotsPerMeterY(bitmap.get(), 2835);
    ASSERT_FALSE(files.save(bitmap.get(), FIF_JPEG, "plain.jpg").empty());
    const std::string jpeg = files.bytes("plain.jpg");

    struct Case { std::wstring path; int expected[2]; const char* why; };
    // One inch is 0.0254 m, so 300 dpi are 11811 dots per metre, 72 dpi are 2835 and 254 dpi are
    // 10000. The 600 / 2 case needs the division to be done. With a zero denominator in X alone,
    // the valid Y value of 300 dpi is ignored as well, and both axes keep the JFIF density.
    const Case cases[] = {
        {png, {3780, 11811}, "PNG dots per metre"},
        {files.write("exif.jpg", withExifResolution(jpeg, 300, 1, 600, 2)), {11811, 11811}, "EXIF 300 dpi"},
        {files.write("exif-odd.jpg", withExifResolution(jpeg, 72, 1, 254, 1)), {2835, 10000}, "EXIF 72 and 254 dpi"},
        {files.write("exif-zero.jpg", withExifResolution(jpeg, 300, 0, 300, 1)), {2835, 2835},
         "EXIF with a zero denominator leaves the JFIF density"},
    };
    for (const auto& c : cases) {
        // Starts from -1, which no file states, so that a value the reader did not write is seen.
        int resolution[2] = {-1, -1};
        vk::Image<float> image;
        ASSERT_TRUE(readImageIntoImageBase(c.path, image, false, resolution)) << c.why;
        EXPECT_EQ(resolution[0], c.expected[0]) << c.why;
        EXPECT_EQ(resolution[1], c.expected[1]) << c.why;
    }

    // A failed read must not touch the caller's resolution, not even to report zero.
    int untouched[2] = {-1, -1};
    vk::Image<float> image;
    EXPECT_FALSE(readImageIntoImageBase(files.path("missing.png"), image, false, untouched));
    EXPECT_EQ(untouched[0], -1);
    EXPECT_EQ(untouched[1], -1);
}

// FreeImage writes JPEGs with a JFIF segment right after the start-of-image
// marker; its density unit is byte 13.
std::string withJfifUnit(std::string jpeg, char unit)
{
    // Confirms the layout before byte 13 is changed: two bytes of start marker, two of segment
    // marker and two of length put the identifier at 6. This is an EXPECT because a fatal
    // assertion cannot be used in a function that returns a value.
    EXPECT_EQ(jpeg.compare(6, 5, std::string("JFIF\0", 5)), 0);
    jpeg[13] = unit;
    return jpeg;
}

// Cuts out the first segment after the start-of-image marker. Its length field sits at bytes 4 and
// 5 and counts itself, so the next segment begins at 4 + length: a length of 16 removes bytes 2 to
// 19.
std::string withoutJfif(const std::string& jpeg)
{
    const std::size_t length = std::size_t((unsigned char)jpeg[4]) << 8 | (unsigned char)jpeg[5];
    return jpeg.substr(0, 2) + jpeg.substr(4 + length);
}

// A PSD whose image resources section is empty: header, colour mode data,
// then the section's length.
std::string withoutImageResources(const std::string& psd)
{
    // Photoshop files store their integers big-endian. The cast to unsigned char keeps bytes from
    // 0x80 up from being sign-extended and spoiling the sum.
    const auto u32At = [&psd](std::size_t at) {
        std::size_t v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = v << 8 | (unsigned char)psd[at + i];
        return v;
    };
    // The header takes 26 bytes, followed by the colour mode data with a 4-byte length in front.
    // This is therefore the offset of the length field of the image resources: 30 if there are no
    // colour mode data. The field is replaced by zero, and the bytes it counted are left out.
    const std::size_t resources = 26 + 4 + u32At(26);
    return psd.substr(0, resources) + std::string(4, '\0') + psd.substr(resources + 4 + u32At(resources));
}

TEST_F(FreeImageReadingTest, FilesThatStateNoResolutionReportZero)
{
    using KELMIRO::utils::testing::greyTiff;
    auto rgb = patternBitmap(8, 8, 24);
    auto grey = greyBitmap(8, 8, false);
    for (FIBITMAP* bitmap : {rgb.get(), grey.get()}) {
        FreeImage_SetDotsPerMeterX(bitmap, 0);
        FreeImage_SetDotsPerMeterY(bitmap, 0);
    }
    // With 0 dots per metre FreeImage writes no pHYs chunk, and BMP keeps
    // its fields empty; the other formats have no place for a resolution.
    const std::wstring png = files.save(rgb.get(), FIF_PNG, "none.png");
    const std::wstring bmp = files.save(rgb.get(), FIF_BMP, "none.bmp");
    const std::wstring gif = files.save(grey.get(), FIF_GIF, "none.gif");
    const std::wstring tga = files.save(rgb.get(), FIF_TARGA, "none.tga");
    const std::wstring ppm = files.save(rgb.get(), FIF_PPMRAW, "none.ppm");
    // The order of the saves matters. The files above were written while the resolution was 0, and
    // those below carry 3780 dots per metre.
    FreeImage_SetDotsPerMeterX(rgb.get(), 3780); // 96 dpi
    FreeImage_SetDotsPerMeterY(rgb.get(), 3780);
    const std::wstring jpeg = files.save(rgb.get(), FIF_JPEG, "96dpi.jpg");
    const std::wstring psd = files.save(rgb.get(), FIF_PSD, "96dpi.psd");
    const std::wstring stated = files.save(rgb.get(), FIF_PNG, "96dpi.png");
    for (const std::wstring* path : {&png, &bmp, &gif, &tga, &ppm, &jpeg, &psd, &stated})
        ASSERT_FALSE(path->empty());
    const std::string jpegBytes = files.bytes("96dpi.jpg");

    struct Case { std::wstring path; int expected[2]; const char* why; };
    // 150 dpi are 150 / 0.0254 = 5905.5, which is reported as 5906. A JFIF unit of 0 means that
    // the two density numbers give a ratio, so they must not be taken for a resolution, while EXIF
    // data beside them still count.
    const Case cases[] = {
        {files.write("none.tif", greyTiff(4, 2, 9)), {0, 0}, "TIFF without resolution tags"},
        {files.write("150dpi.tif", greyTiff(4, 2, 9, 150)), {5906, 5906}, "TIFF at 150 dpi"},
        {png, {0, 0}, "PNG without pHYs"},
        {stated, {3780, 3780}, "PNG with pHYs"},
        {files.write("aspect.jpg", withJfifUnit(jpegBytes, 0)), {0, 0}, "JFIF density as aspect ratio only"},
        {files.write("nojfif.jpg", withoutJfif(jpegBytes)), {0, 0}, "JPEG without JFIF segment"},
        {jpeg, {3780, 3780}, "JFIF density in dots per inch"},
        {files.write("aspect-exif.jpg", withExifResolution(withJfifUnit(jpegBytes, 0), 300, 1, 300, 1)),
         {11811, 11811}, "EXIF resolution beside a JFIF aspect ratio"},
        {files.write("none.psd", withoutImageResources(files.bytes("96dpi.psd"))), {0, 0},
         "PSD without resolution info"},
        {psd, {3780, 3780}, "PSD with resolution info"},
        {bmp, {0, 0}, "BMP with empty resolution fields"},
        {gif, {0, 0}, "GIF"},
        {tga, {0, 0}, "Targa"},
        {ppm, {0, 0}, "PPM"},
    };
    for (const auto& c : cases) {
        // Zero is the answer for a file that states nothing, so the start value must be something
        // else to prove that the reader wrote it.
        int resolution[2] = {-1, -1};
        vk::Image<float> image;
        ASSERT_TRUE(readImageIntoImageBase(c.path, image, false, resolution)) << c.why;
        EXPECT_FALSE(image.isEmpty()) << c.why;
        EXPECT_EQ(resolution[0], c.expected[0]) << c.why;
        EXPECT_EQ(resolution[1], c.expected[1]) << c.why;
    }
}

// fopen would wait on a FIFO for a writer for ever, and /dev/zero never
// ends; each read runs in a child that is killed where it waits.
TEST_F(FreeImageReadingTest, WhatIsNotAFileFailsAtOnceAndTheLogSaysWhatItIs)
{
    vk::testing::makeFifo(files.narrowPath("pipe.png"));
    vk::testing::makeSocket(files.narrowPath("socket.tif"));
    const struct
    {
        std::string path;
        std::string what;
    } cases[] = {
        {files.narrowPath("pipe.png"), "is a FIFO"},
        {files.narrowPath("socket.tif"), "is a socket"},
        {"/dev/zero", "is a device"},
    };
    for (const auto& c : cases) {
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
            // The log is captured inside the child, because the records are made in that process.
            // They reach the parent only as part of the returned text.
            KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
            vk::Image<float> image = nonEmpty();
            std::string refusal;
            // A read that succeeds and a refusal that leaves old pixels behind both return "read",
            // which contains neither of the texts expected below.
            if (readImageIntoImageBase(vk::fromUtf8(c.path), image, false, nullptr, &refusal)
                || image.elementCount() != 0)
                return std::string("read");
            return log.text() + "refusal: " + refusal;
        });
        // A child that had to be killed while waiting does not end with status 0, so this is what
        // shows that the refusal came at once.
        EXPECT_EQ(outcome.status, 0) << c.path;
        EXPECT_THAT(outcome.report,
                    ::testing::HasSubstr("error|Cannot read the image file: \"" + c.path + "\" " + c.what));
        // The importers say why in their own words too.
        EXPECT_THAT(outcome.report, ::testing::HasSubstr("refusal: it " + c.what));
    }
}

TEST_F(FreeImageReadingTest, LibraryMessagesGoToTheDebugLogNotToStandardError)
{
    const std::wstring tiff = files.write("quiet.tif", KELMIRO::utils::testing::greyTiff(4, 2, 9));
    files.save(patternBitmap(16, 16, 24).get(), FIF_PNG, "good.png");
    std::string png = files.bytes("good.png");
    png[png.size() / 2] = char(png[png.size() / 2] ^ 0x5A); // a data chunk whose checksum fails
    const std::wstring damaged = files.write("damaged.png", png);

    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    vk::Image<float> image;
    ::testing::internal::CaptureStderr();
    // The two results are kept and checked after the capture has ended, so that the captured text
    // comes from the reads alone.
    const bool tiffRead = readImageIntoImageBase(tiff, image, false, nullptr);
    const bool pngRead = readImageIntoImageBase(damaged, image, false, nullptr);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tiffRead);
    EXPECT_FALSE(pngRead);
    EXPECT_EQ(printed, "");
    // FreeImage asks a TIFF for every EXIF tag, and libtiff reports each one
    // that the file's directory does not know.
    EXPECT_THAT(log.text(), ::testing::HasSubstr("debug|libtiff error: TIFFFieldWithTag: Internal error, unknown tag"));
    EXPECT_THAT(log.text(), ::testing::HasSubstr("debug|FreeImage PNG: "));
    std::istringstream lines(log.text());
    // The damaged PNG fails to read, but that must not put a record of any other level into the
    // log, so each line has to start with the debug level.
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("debug|", 0), 0u) << line;
}

TEST_F(FreeImageReadingTest, TruncatedFilesFailAndLeaveTheTargetEmpty)
{
    const auto rgb = patternBitmap(37, 23, 24);
    const auto rgba = patternBitmap(37, 23, 32);
    const auto grey = greyBitmap(37, 23, false);
    const auto bits = bilevelBitmap(37, 23, false);
    const auto rgb16 = typedBitmap<WORD>(FIT_RGB16, 3, 37, 23, 257.0f, 0.0f);
    const auto rgbF = typedBitmap<float>(FIT_RGBF, 3, 37, 23, 0.01f, -1.0f);

    // The pointers are borrowed from the bitmaps above, which have to outlive the table.
    struct Case { FIBITMAP* bitmap; FREE_IMAGE_FORMAT format; const char* name; };
    const Case cases[] = {
        {rgb.get(), FIF_PNG, "rgb.png"},
        {rgb16.get(), FIF_TIFF, "rgb16.tif"},
        {rgbF.get(), FIF_TIFF, "rgbf.tif"},
        {rgb.get(), FIF_BMP, "rgb.bmp"},
        {rgba.get(), FIF_BMP, "rgba.bmp"},
        {rgb.get(), FIF_PPMRAW, "rgb.ppm"},
        {grey.get(), FIF_PGMRAW, "grey.pgm"},
        {bits.get(), FIF_PBMRAW, "bits.pbm"},
        {rgb16.get(), FIF_PPMRAW, "rgb16.ppm"},
        {rgbF.get(), FIF_PFM, "rgbf.pfm"},
        {rgb.get(), FIF_JPEG, "rgb.jpg"},
        {rgb.get(), FIF_TARGA, "rgb.tga"},
        {rgbF.get(), FIF_HDR, "rgbf.hdr"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(files.save(c.bitmap, c.format, c.name).empty()) << c.name;
        const std::string whole = files.bytes(c.name);
        vk::Image<float> image;
        // The whole file has to read first. Otherwise a format that could not be read at all would
        // pass the truncation checks below.
        ASSERT_TRUE(readImageIntoImageBase(files.path(c.name), image, false, nullptr)) << c.name << " whole";

        // Targa keeps a footer after the pixels; cut into the pixels there.
        const std::size_t footer = c.format == FIF_TARGA ? 26 : 0;
        // The cuts remove one byte of the pixel data, remove half of the file, and leave 20 bytes,
        // which is hardly more than a header. The missing single byte is the hardest to notice,
        // because a lenient decoder would fill it in.
        for (const std::size_t cut : {whole.size() - footer - 1, whole.size() / 2, std::size_t(20)}) {
            const std::string name = "cut-" + std::to_string(cut) + "-" + c.name;
            // Filled again for each cut, because the previous failure emptied it and an empty
            // image would prove nothing.
            image = nonEmpty();
            EXPECT_FALSE(readImageIntoImageBase(files.write(name, whole.substr(0, cut)), image, false, nullptr))
                << name;
            EXPECT_TRUE(image.isEmpty()) << name;
        }
    }
}

TEST_F(FreeImageReadingTest, CorruptAndUnknownFilesFail)
{
    const auto rgb = patternBitmap(16, 16, 24);
    files.save(rgb.get(), FIF_PNG, "good.png");
    std::string png = files.bytes("good.png");
    png[png.size() / 2] = char(png[png.size() / 2] ^ 0x5A); // inside the image data: its checksum fails

    // A BMP header that claims 2^31 - 1 by 2^31 - 1 pixels over a few bytes.
    std::string bmp("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F\x01\0\x18\0", 30);
    // 54 bytes are the 14-byte file header and the 40-byte info header. The 64 bytes added next
    // are all the pixel data there are.
    bmp.resize(54, '\0');
    bmp += std::string(64, '\x10');

    // 16 x 16 surfaces with all the bytes their stated bit count needs;
    // FreeImage holds none of these counts and makes 8-bit grey of them.
    const auto dds = [](std::uint32_t formatFlags, const char* fourCC, std::uint32_t bits, std::size_t dataBytes) {
        std::string b("DDS \x7C\0\0\0\x07\x10\0\0\x10\0\0\0\x10\0\0\0", 20);
        b.resize(76, '\0');
        for (const std::uint32_t v : {32u, formatFlags})
            for (int i = 0; i < 4; ++i)
                b += char((v >> (8 * i)) & 0xFF);
        b += std::string(fourCC, 4);
        for (int i = 0; i < 4; ++i)
            b += char((bits >> (8 * i)) & 0xFF);
        b.resize(128, '\0');
        return b + std::string(dataBytes, '\x5A');
    };

    // Each refusal says why, in words the log shows after the file's name.
    struct Case { std::wstring path; const char* why; const char* reason; };
    // Each reason is the beginning of the refusal, so the figures that follow "at least" are left
    // open. In the hexadecimal XPM colour the string literal is split after \xff, because the
    // escape would otherwise swallow the digits behind it.
    const Case cases[] = {
        {files.write("flipped.png", png), "PNG with a damaged data chunk", "its PNG data cannot be decoded"},
        {files.write("0-bits.dds", dds(0x40, "\0\0\0\0", 0, 1024)), "DDS of 0 bits a pixel",
         "its DDS header is cut off or contradicts itself"},
        {files.write("12-bits.dds", dds(0x40, "\0\0\0\0", 12, 384)), "DDS of 12 bits a pixel",
         "its DDS header is cut off or contradicts itself"},
        {files.write("64-bits.dds", dds(0x40, "\0\0\0\0", 64, 2048)), "DDS of 64 bits a pixel",
         "its DDS header is cut off or contradicts itself"},
        {files.write("rgb-dxt1.dds", dds(0x44, "DXT1", 32, 128)),
         "DDS flagged RGB and DXT1 with the bytes of DXT1 only: FreeImage reads it as RGB",
         "it declares 16 x 16 pixels of 32 bits, which need a file of at least"},
        {files.write("noise.png", std::string(300, '\x37')), "noise named PNG",
         "its PNG header is cut off or contradicts itself"},
        {files.write("noise.xyz", std::string(300, '\x37')), "noise of no known format",
         "it is in no image format that is read"},
        {files.write("empty.bmp", ""), "empty file", "it is empty"},
        {files.write("huge.bmp", bmp), "header claiming more pixels than any machine holds",
         "it declares 2147483647 x 2147483647 pixels of 24 bits, which need a file of at least"},
        {files.write("empty-colour.xpm", "/* XPM */\n{\"5 3 1 1\",\n\"\",\n\"\"}"),
         "XPM colour line without its colour: FreeImage's loader overruns a buffer on it",
         "its XPM header is cut off or contradicts itself"},
        {files.write("no-colour.xpm", "/* XPM */\n{\"1 1 1 1\",\n\"a c\",\n\"a\"}"),
         "XPM colour line whose key has no colour", "its XPM header is cut off or contradicts itself"},
        {files.write("long-colour.xpm", "/* XPM */\n{\"1 1 1 1\",\n\"a c " + std::string(240, 'x') + "\",\n\"a\"}"),
         "XPM colour of 240 characters: FreeImage's loader overruns a buffer on its stack",
         "its XPM header is cut off or contradicts itself"},
        {files.write("format.xpm", "/* XPM */\n{\"1 1 1 1\",\n\"a c %s%s\",\n\"a\"}"),
         "XPM colour holding a '%': FreeImage's loader takes it for the format of a message",
         "its XPM header is cut off or contradicts itself"},
        {files.write("bad-hex.xpm", "/* XPM */\n{\"1 1 1 1\",\n\"a c #5\xff" "00c8\",\n\"a\"}"),
         "XPM colour that is no hexadecimal number: FreeImage's loader leaks what it read",
         "its XPM header is cut off or contradicts itself"},
        {files.path("missing.png"), "missing file", "it cannot be opened (No such file or directory)"},
        {L"\xD800.png", "name that no file can have", "its name is not valid Unicode"},
    };
    for (const auto& c : cases) {
        vk::Image<float> image = nonEmpty();
        // Declared within the loop, so that a reason from the previous file cannot satisfy the
        // check for this one.
        std::string refusal;
        EXPECT_FALSE(readImageIntoImageBase(c.path, image, false, nullptr, &refusal)) << c.why;
        EXPECT_THAT(refusal, ::testing::StartsWith(c.reason)) << c.why;
        EXPECT_TRUE(image.isEmpty()) << c.why;
    }
}

// XPM colours as the format writes them: several keys, names and
// hexadecimal colours of 1 to 4 digits a channel.
TEST_F(FreeImageReadingTest, XpmColourTablesOfEveryFormReadTheirColours)
{
    // Each key has two characters, so the row "aabbccdd" is four pixels. The second colour has
    // four digits a channel and the third has one. The third and the second also carry entries for
    // other keys, m and s, which must not replace the colour after c.
    const std::wstring path = files.write("colours.xpm", "/* XPM */\nstatic char *colours[] = {\n"
                                                          "/* width height colours characters */\n"
                                                          "\"4 1 4 2\",\n"
                                                          "\"aa c #ff0000\",\n"
                                                          "\"bb c #0000FFFF0000 s green\",\n"
                                                          "\"cc m black c #00f\",\n"
                                                          "\"dd c white\",\n"
                                                          "\"aabbccdd\"};\n");
    vk::Image<float> image;
    std::string refusal;
    ASSERT_TRUE(readImageIntoImageBase(path, image, false, nullptr, &refusal)) << refusal;
    ASSERT_EQ(image.width(), 4u);
    const float expected[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    // The values of a pixel lie next to each other, and the step is the image's own channel count,
    // so the check would hold for a result with alpha as well.
    for (std::uint64_t x = 0; x < 4; ++x)
        for (std::uint64_t c = 0; c < 3; ++c)
            EXPECT_NEAR(image.data()[x * image.channels() + c], expected[x][c], 1.0f / 255) << x << " " << c;

    // A colour table far longer than a text header: 4096 colours, the red
    // channel counting up along one row.
    std::string table = "/* XPM */\nstatic char *ramp[] = {\n\"4096 1 4096 3\",\n";
    std::string row;
    // Writes i as three digits of base 16, each with its own range of letters, so the 16 * 16 * 16
    // = 4096 keys are distinct: 255 is "App" and 256 is "Baa".
    const auto key = [](int i) { return std::string{char('A' + i / 256 % 16), char('a' + i / 16 % 16), char('a' + i % 16)}; };
    for (int i = 0; i < 4096; ++i) {
        char colour[8];
        // Six hexadecimal digits and the terminating NUL fit into the 8 characters. Red repeats
        // after 256 colours and green counts the repetitions: 4095 gives ff0f00.
        std::snprintf(colour, sizeof colour, "%02x%02x%02x", i % 256, i / 256, 0);
        table += "\"" + key(i) + " c #" + colour + "\",\n";
        row += key(i);
    }
    const std::wstring ramp = files.write("ramp.xpm", table + "\"" + row + "\"};\n");
    ASSERT_TRUE(readImageIntoImageBase(ramp, image, false, nullptr, &refusal)) << refusal;
    ASSERT_EQ(image.width(), 4096u);
    // Picks both sides of the point where red wraps, 255 and 256, and the two ends of the table. A
    // table cut short anywhere would miss the last one.
    for (std::uint64_t x : {0u, 255u, 256u, 4095u}) {
        EXPECT_NEAR(image.data()[x * image.channels()], float(x % 256) / 255, 1e-6f) << x;
        EXPECT_NEAR(image.data()[x * image.channels() + 1], float(x / 256) / 255, 1e-6f) << x;
    }
}

// An empty file is refused as empty whatever its name says, and the header
// checks take it as broken without reading from it.
TEST_F(FreeImageReadingTest, EmptyFilesAreRefusedAsEmpty)
{
    const std::wstring empty = files.write("empty", "");
    // One descriptor of an empty file serves all formats below, since declaredImage is told the
    // format and the size and does not need the name.
    const vk::FileDescriptor descriptor = vk::openFileForReading(files.narrowPath("empty"));
    ASSERT_TRUE(descriptor);
    for (const FREE_IMAGE_FORMAT format : {FIF_BMP, FIF_ICO, FIF_PPM, FIF_PFM, FIF_TARGA, FIF_XPM, FIF_XBM, FIF_HDR,
                                           FIF_PNG, FIF_GIF, FIF_TIFF, FIF_PSD, FIF_JP2, FIF_IFF, FIF_MNG}) {
        const std::string name = std::string("empty.") + FreeImage_GetFIFExtensionList(format);
        // The extension list is separated by commas, and the first one is enough: "empty.tif,tiff"
        // becomes "empty.tif". Without a comma, find returns npos and substr keeps the whole name.
        const std::string extension = name.substr(0, name.find(','));
        vk::Image<float> image = nonEmpty();
        std::string refusal;
        EXPECT_FALSE(readImageIntoImageBase(files.write(extension, ""), image, false, nullptr, &refusal)) << extension;
        EXPECT_EQ(refusal, "it is empty") << extension;
        EXPECT_TRUE(KELMIRO::utils::detail::declaredImage(format, descriptor.get(), 0).broken) << extension;
    }
}

// Address space is capped in a child process. A whole file that does not
// fit is refused before the library allocates, naming what it needs and what
// the cap leaves, as a broken file beside it is refused for its own reason.
TEST_F(FreeImageReadingTest, AFileThatDoesNotFitTheAddressSpaceIsRefusedNamingWhatItNeeds)
{
    {
        // 48 MiB as a bitmap, 192 MiB as a float texture, a small file.
        const FreeImageBitmap big(FreeImage_Allocate(4096, 4096, 24));
        // The bitmap has one value throughout, so LZW shrinks it to a small file that still
        // declares the full size. The block frees the bitmap before the children are started.
        ASSERT_FALSE(files.save(big.get(), FIF_TIFF, "big.tif", TIFF_LZW).empty());
    }
    const std::wstring broken = files.write("broken.tif", std::string("II*\0 not really a tiff", 23));
    // 16 MiB cannot hold even the bitmap. 120 MiB could hold its 48 MiB but not the 192 MiB of the
    // texture besides, so the second round shows that the two are added up before anything is
    // read.
    for (const std::uint64_t allowance : {std::uint64_t{16} << 20, std::uint64_t{120} << 20}) {
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
            if (!vk::testing::capAddressSpaceGrowth(allowance))
                return std::string("no limit");
            vk::Image<float> image = nonEmpty();
            std::string refusal;
            // The child reports one string: the refusal of the broken file, a semicolon, then the
            // refusal of the large one. The parent matches it as a whole, so any other outcome of
            // either read is seen.
            std::string report = readImageIntoImageBase(broken, image, false, nullptr, &refusal) ? "broken read;"
                                                                                                  : refusal + ";";
            image = nonEmpty();
            // Running out of memory during the read would end up in the report as the exception's
            // text, which the expected pattern does not allow. The refusal has to come before the
            // allocation.
            try {
                report += readImageIntoImageBase(files.path("big.tif"), image, false, nullptr, &refusal) ? "read"
                                                                                                         : refusal;
            } catch (const std::bad_alloc& error) {
                report += error.what();
            }
            return report + (image.isEmpty() ? "" : " (not emptied)");
        });
        EXPECT_EQ(outcome.status, 0) << allowance;
        EXPECT_THAT(outcome.report,
                    ::testing::MatchesRegex("its TIFF header is cut off or contradicts itself;"
                                            "it declares 4096 x 4096 pixels, which take (49|240) MiB to read, more than "
                                            "the [0-9]+ MiB of memory available \\(bound by the address space "
                                            "limit\\)"))
            << allowance;
    }
}

// Little- and big-endian fields for files built byte by byte.
struct ByteBuilder
{
    std::string bytes;

    // Each call returns the builder itself, so that a header can be written as one chain in the
    // order of its fields.
    ByteBuilder& text(const std::string& t) { bytes += t; return *this; }
    ByteBuilder& zeros(std::size_t count) { bytes.append(count, '\0'); return *this; }
    ByteBuilder& le(std::uint64_t value, int size)
    {
        // The lowest byte goes first: le(1078, 4) appends 36 04 00 00. Bits beyond the given size
        // are dropped, so the caller chooses a size that holds the value.
        for (int i = 0; i < size; ++i)
            bytes += char((value >> (8 * i)) & 0xFF);
        return *this;
    }
    ByteBuilder& be(std::uint64_t value, int size)
    {
        // The highest of the given bytes goes first: be(13, 4) appends 00 00 00 0D.
        for (int i = size - 1; i >= 0; --i)
            bytes += char((value >> (8 * i)) & 0xFF);
        return *this;
    }
};

// A 5 x 3 RGB Photoshop file of PackBits rows: a byte count per row and
// channel, then the rows, red plane first.
std::string packBitsPsd(const std::vector<std::string>& rows)
{
    ByteBuilder b;
    // Photoshop puts the height, 3, before the width, 5. The header ends after 26 bytes, and the
    // three zeros behind it are the lengths of the empty colour mode, resource and layer sections.
    b.text("8BPS").be(1, 2).zeros(6).be(3, 2).be(3, 4).be(5, 4).be(8, 2).be(3, 2).be(0, 4).be(0, 4).be(0, 4);
    b.be(1, 2);
    // All the counts come before the first row, and the file needs nine of them, three rows for
    // each of three channels. With the compression field the header parts take 40 bytes, so the
    // packed rows begin at 40 + 9 * 2 = 58.
    for (const std::string& row : rows)
        b.be(row.size(), 2);
    for (const std::string& row : rows)
        b.text(row);
    return b.bytes;
}

// Run-length Photoshop rows read as their packets say; rows whose data end
// early or decode past the row, on which FreeImage's loader copies with a
// negative length, are refused before it reads them.
TEST_F(FreeImageReadingTest, RunLengthPsdRowsReadOrAreRefusedBeforeTheLoader)
{
    // Each channel's rows: a literal of 5, a run of 5, a literal of 2 and a
    // run of 3 with a no-op header (-128) between them.
    const std::string literal("\x04\x0a\x14\x1e\x28\x32", 6);
    const std::string run("\xfc\x64", 2);
    const std::string mixed("\x01\xc8\xd2\x80\xfe\xdc", 6);
    std::vector<std::string> rows;
    // The three channels get the same rows, so each pixel is grey and one table of expected values
    // serves every channel.
    for (int channel = 0; channel < 3; ++channel)
        for (const std::string* row : {&literal, &run, &mixed})
            rows.push_back(*row);
    vk::Image<float> image;
    std::string refusal;
    ASSERT_TRUE(readImageIntoImageBase(files.write("sound.psd", packBitsPsd(rows)), image, false, nullptr, &refusal))
        << refusal;
    const int expected[3][5] = {{10, 20, 30, 40, 50}, {100, 100, 100, 100, 100}, {200, 210, 220, 220, 220}};
    ASSERT_EQ(image.channels(), 3u);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 5; ++x)
            for (std::uint64_t c = 0; c < 3; ++c)
                EXPECT_NEAR(image.data()[(y * 5 + x) * 3 + c], expected[y][x] / 255.0f, 1e-6f) << y << " " << x;

    std::vector<std::string> pastTheRow = rows;
    // The row count in the file agrees with these two bytes, so the counts add up and the fault
    // can be found only by following the packets.
    pastTheRow.back() = std::string("\x96\x00", 2); // a run of 107 in a row of 5
    // The sound file has 58 bytes before the rows and 3 * (6 + 2 + 6) = 42 bytes of rows, 100 in
    // all. Taking 4 away gives the 96 that the refusal names.
    std::string cut = packBitsPsd(rows);
    cut.resize(cut.size() - 4);
    struct Case { const char* name; std::string bytes; const char* reason; };
    const Case cases[] = {
        {"past-the-row.psd", packBitsPsd(pastTheRow), "its PSD header is cut off or contradicts itself"},
        {"cut.psd", cut, "it declares 5 x 3 pixels of 24 bits, which need a file of at least 100 bytes, but it has 96 bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(readImageIntoImageBase(files.write(c.name, c.bytes), image, false, nullptr, &refusal)) << c.name;
        EXPECT_THAT(refusal, ::testing::StartsWith(c.reason)) << c.name;
    }
}

// An icon directory of `entries` entries, the first one's image at `at`.
ByteBuilder iconDirectory(unsigned entries, std::uint32_t bytesInEntry, std::uint32_t at)
{
    ByteBuilder b;
    b.le(0, 2).le(1, 2).le(entries, 2);
    // An entry takes 16 bytes, so the directory ends at 6 + 16 * entries. All entries carry the
    // same size and offset and thus point at one image.
    for (unsigned i = 0; i < entries; ++i)
        b.le(0, 4).le(1, 2).le(24, 2).le(bytesInEntry, 4).le(at, 4);
    return b;
}

// A bitmap info header (40 bytes) without the file header.
ByteBuilder& infoHeader(ByteBuilder& b, std::int32_t width, std::int32_t height, unsigned bits, unsigned compression)
{
    // The fields add up to the 40 bytes that the header states as its own size: 20 up to the
    // compression and 20 zeros for the rest. Returning the builder lets the caller append the
    // palette or the pixels.
    return b.le(40, 4).le(std::uint32_t(width), 4).le(std::uint32_t(height), 4).le(1, 2).le(bits, 2)
        .le(compression, 4).zeros(20);
}

// A 16 x 16 8-bit grey TIFF in one tile of the given extent, holding the
// tile's bytes up to `tileBytes`; FreeImage decodes a whole tile before it
// copies its part of the image.
std::string tiledTiff(unsigned compression, std::uint32_t tileWidth, std::uint32_t tileHeight, std::uint32_t tileBytes)
{
    ByteBuilder b;
    // The asterisk and the zero byte after it together are the number 42 of the TIFF header. The
    // directory follows at offset 8 with 10 entries, a number that has to be changed together with
    // the list below.
    b.text("II*").le(0, 1).le(8, 4).le(10, 2);
    const auto entry = [&b](unsigned tag, unsigned type, std::uint32_t value) {
        b.le(tag, 2).le(type, 2).le(1, 4).le(value, 4); // SHORTs left-aligned, little-endian
    };
    // The entries are in ascending order of their tags, as TIFF requires. The image stays 16 x 16
    // whatever the tile measures, which lets a small image ask for a huge tile.
    entry(256, 4, 16);
    entry(257, 4, 16);
    entry(258, 3, 8);
    entry(259, 3, compression);
    entry(262, 3, 1);
    entry(277, 3, 1);
    entry(322, 4, tileWidth);
    entry(323, 4, tileHeight);
    entry(324, 4, 8 + 2 + 10 * 12 + 4); // the tile's offset, right after the directory
    entry(325, 4, tileBytes);
    // The zero ends the chain of directories. The tile's bytes follow at offset 134, the value
    // stated in tag 324.
    b.le(0, 4).bytes.append(tileBytes, '\x40');
    return b.bytes;
}

// Each file declares far more than it holds or than the limit allows; read
// under a cap of 256 MiB of address space, each is refused with its reason
// before anything of the declared size is allocated.
TEST_F(FreeImageReadingTest, TinyFilesThatDeclareHugeImagesAreRefusedWithTheReason)
{
    // Null stands for no setting, so the default pixel limit applies here whatever the environment
    // of the test run says.
    KELMIRO::utils::testing::PixelLimitVariable unset(nullptr);
    const auto icon = [](unsigned entries, std::uint32_t bytesInEntry, std::int32_t width, std::int32_t height,
                         unsigned bits, std::size_t size) {
        // The image starts right behind the directory, at 22 for one entry. The final resize sets
        // the exact file size, and for 48 bytes it cuts into the zeros at the end of the info
        // header, which would reach to 62.
        ByteBuilder b = iconDirectory(entries, bytesInEntry, 6 + 16 * entries);
        infoHeader(b, width, height, bits, 0);
        b.bytes.resize(size, '\x11');
        return b.bytes;
    };
    // The entry claims 0x7FFFFFFF bytes from offset 22, which gives the 2147483669 bytes that the
    // refusal asks for. The size therefore comes from the directory here, and the pixel counts
    // from the PNG header within the icon.
    ByteBuilder pngIcon = iconDirectory(1, 0x7FFFFFFF, 22);
    pngIcon.text("\x89PNG\r\n\x1a\n").be(13, 4).text("IHDR").be(30000, 4).be(30000, 4).le(8, 1).le(6, 1).zeros(3);
    pngIcon.bytes.resize(247, '\x22');

    ByteBuilder bmp;
    bmp.text("BM").le(54, 4).le(0, 4).le(54, 4);
    infoHeader(bmp, 30000, 30000, 24, 0);

    ByteBuilder rle;
    // The pixel data start at 1078, after 54 bytes of headers and 256 palette entries of 4 bytes.
    // Two bytes of run-length data follow, so the file has 1080 bytes.
    rle.text("BM").le(1080, 4).le(0, 4).le(1078, 4);
    infoHeader(rle, 40000, 40000, 8, 1).zeros(1024).le(0x0100, 2); // palette, then "end of bitmap"

    ByteBuilder tga;
    tga.zeros(2).le(2, 1).zeros(9).le(20000, 2).le(20000, 2).le(24, 1).le(0, 1);

    // One 8-bit strip of 16000 x 16000 pixels stated, a few bytes there.
    std::string tiff = KELMIRO::utils::testing::greyTiff(4, 4, 9);
    // A directory entry n begins at 10 + 12 * n, and its value lies 8 bytes further on, so entry 1
    // is patched at offset 30. The strip's byte count is raised to 16000 * 16000 along with the
    // size, so the directory does not contradict itself and the file's length is what gives it
    // away.
    for (const auto& [entry, value] : {std::pair{0, 16000u}, {1, 16000u}, {7, 16000u}, {8, 256000000u}})
        for (int i = 0; i < 4; ++i)
            tiff[10 + 12 * entry + 8 + i] = char((value >> (8 * i)) & 0xFF);

    // The same, LZW-compressed: 16 bytes cannot hold it at any rate LZW has.
    std::string lzwTiff = tiff;
    // Entry 3 is the compression, with 5 for LZW. The stated byte count goes down to 16, so that
    // the strip lies within the file and just the ratio is impossible.
    for (const auto& [entry, value] : {std::pair{3, 5u}, {8, 16u}})
        for (int i = 0; i < 4; ++i)
            lzwTiff[10 + 12 * entry + 8 + i] = char((value >> (8 * i)) & 0xFF);

    ByteBuilder psd;
    psd.text("8BPS").be(1, 2).zeros(6).be(3, 2).be(15000, 4).be(20000, 4).be(8, 2).be(3, 2).be(0, 4).be(0, 4)
        .be(0, 4).be(0, 2).zeros(64);

    // No channel stated, 1-bit bitmap mode: FreeImage still makes a plane.
    ByteBuilder noChannels;
    // The refusal counts one plane: 19781 pixels of one bit take 2473 bytes a row, times 13075
    // rows is 32334475, and 40 bytes of headers make 32334515.
    noChannels.text("8BPS").be(1, 2).zeros(6).be(0, 2).be(13075, 4).be(19781, 4).be(1, 2).be(0, 2).be(0, 4)
        .be(0, 4).be(0, 4).be(0, 2).zeros(8);
    // A depth the format does not know: unreadable, as any broken header.
    ByteBuilder noDepth;
    noDepth.text("8BPS").be(1, 2).zeros(6).be(2, 2).be(4115, 4).be(19789, 4).be(0, 2).be(0, 2).be(0, 4).be(0, 4)
        .be(0, 4).be(0, 2).zeros(8);

    ByteBuilder sgi;
    sgi.be(474, 2).le(0, 1).le(1, 1).be(3, 2).be(20000, 2).be(20000, 2).be(3, 2);
    sgi.bytes.resize(600, '\0');

    ByteBuilder dds;
    // The fields up to the pixel format take 76 bytes and the whole header 128. DXT1 stores 4 x 4
    // pixels in 8 bytes, so 7500 * 7500 blocks need 450000000 bytes, and the header brings that to
    // the 450000128 in the refusal.
    dds.text("DDS ").le(124, 4).le(0x1007, 4).le(30000, 4).le(30000, 4).zeros(56).le(32, 4).le(4, 4).text("DXT1")
        .zeros(40);

    ByteBuilder gif;
    // The block of length 0 directly after the code size ends the image data before they begin, so
    // 26 bytes declare more than four thousand million pixels.
    gif.text("GIF89a").le(65535, 2).le(65535, 2).zeros(3).le(0x2C, 1).zeros(4).le(65535, 2).le(65535, 2).zeros(1)
        .le(8, 1).le(0, 1).le(0x3B, 1);

    // Within the pixel limit, with image data that end at once.
    ByteBuilder smallGif;
    smallGif.text("GIF89a").le(16000, 2).le(16000, 2).zeros(3).le(0x2C, 1).zeros(4).le(16000, 2).le(16000, 2)
        .zeros(1).le(2, 1).le(1, 1).le(0x44, 1).le(0, 1).le(0x3B, 1);
    // 16384 x 16384 RGBA of 16 bits whose IDAT holds 100000 zeros deflated,
    // where a row alone takes 131073 bytes.
    ByteBuilder png;
    // A PNG chunk's length counts the data alone, while its checksum covers the type and the data.
    // The checksum has to be right, so that the file is refused for the size of its data and not
    // for damage.
    const auto chunk = [&png](const std::string& type, const std::string& data) {
        const std::string checked = type + data;
        const auto* bytes = reinterpret_cast<const Bytef*>(checked.data());
        png.be(data.size(), 4).text(checked).be(::crc32(::crc32(0, nullptr, 0), bytes, uInt(checked.size())), 4);
    };
    std::string deflated(1000, '\0');
    // compress2 reads the capacity from this variable and writes the compressed size back into it.
    // The resize afterwards drops the unused rest of the buffer.
    uLongf deflatedSize = uLongf(deflated.size());
    const std::string zeros(100000, '\0');
    ASSERT_EQ(::compress2(reinterpret_cast<Bytef*>(deflated.data()), &deflatedSize,
                          reinterpret_cast<const Bytef*>(zeros.data()), uLong(zeros.size()), 9), Z_OK);
    deflated.resize(deflatedSize);
    png.text("\x89PNG\r\n\x1a\n");
    chunk("IHDR", ByteBuilder().be(16384, 4).be(16384, 4).le(16, 1).le(6, 1).zeros(3).bytes);
    chunk("IDAT", deflated);
    chunk("IEND", "");

    const std::string limit = "more than the limit of 268435456 pixels (KELMIRO_MAX_IMAGE_PIXELS)";
    struct Case { std::string name; std::string bytes; std::string reason; };
    // An icon states twice the height of its picture, because the mask is stored below it, so
    // 75000 becomes 37500. An empty reason accepts any refusal. Several sizes, such as 15000 x
    // 15000, stay below the pixel limit, so those files can be refused only by comparing the
    // declared size with the bytes present.
    const Case cases[] = {
        {"48.ico", icon(1, 40, 40000, 75000, 24, 48),
         "it declares 40000 x 37500 pixels of 24 bits, which need a file of at least 4500000062 bytes, but it has 48"},
        {"189.ico", icon(3, 40, 50000, 100000, 8, 189), "it declares 50000 x 50000 pixels of 8 bits"},
        {"247.ico", pngIcon.bytes, "it declares 30000 x 30000 pixels of 32 bits, which need a file of at least "
                                   "2147483669 bytes"},
        {"63.ico", icon(1, 40, 1052160, 252, 24, 63), "it declares 1052160 x 126 pixels of 24 bits"},
        {"zero-bits.ico", icon(1, 40, 1, 137101312, 0, 143),
         "it declares 1 x 68550656 pixels of 0 bits, which need a file of at least 274202686 bytes"},
        {"54.bmp", bmp.bytes,
         "it declares 30000 x 30000 pixels of 24 bits, which need a file of at least 2700000054 bytes, but it has "
         "54 bytes"},
        {"19.pgm", "P5\n40000 40000\n255\n",
         "it declares 40000 x 40000 pixels of 8 bits, which need a file of at least 1600000019 bytes"},
        // Two bytes for every 255 pixels, the most one run paints.
        {"rle8.bmp", rle.bytes, "it declares 40000 x 40000 pixels of 8 bits, which need a file of at least 12550098 "
                                "bytes, but it has 1080 bytes"},
        // FreeImage skips whatever is not a digit before a header number:
        // "3#" ends the width, and the height is 66666666.
        {"47.pgm", std::string("\x50\x35\x0a\x33\x23\x10\x00\x00\x00\x00\x00\x00\x00\xff\x36\x36\x36\x36\x36\x36\x36\x36\x00\xb3\x41\x39\x00\x00\x50\x33\x0a\x32\x20\x32\x20\x32\x35\x32\x30\x4d\x4d\x4d\x01\x01\x5d\x02\x02", 47),
         "it declares 3 x 66666666 pixels of 8 bits, which need a file of at least 200000025 bytes, but it has 47"},
        {"18.tga", tga.bytes, "it declares 20000 x 20000 pixels of 24 bits"},
        {"16.ppm", "P6 15000 15000 255\n", "it declares 15000 x 15000 pixels of 24 bits"},
        {"strip.tif", tiff, "it declares 16000 x 16000 pixels of 8 bits, which need a file of at least 256000000"},
        {"raw.psd", psd.bytes, "it declares 20000 x 15000 pixels of 24 bits"},
        {"no-channels.psd", noChannels.bytes, "it declares 19781 x 13075 pixels of 1 bits, which need a file of at "
                                               "least 32334515 bytes"},
        {"no-depth.psd", noDepth.bytes, ""},
        // Nothing but the signature of a TGA footer, shorter than the footer.
        {"footer.tga", std::string("\0LE.\0TRUEVISION-XFILE.\0", 23), ""},
        {"verbatim.sgi", sgi.bytes, "it declares 20000 x 20000 pixels of 24 bits"},
        {"dxt1.dds", dds.bytes, "it declares 30000 x 30000 pixels of 32 bits, which need a file of at least "
                                "450000128 bytes"},
        {"lzw.gif", gif.bytes, "it declares 65535 x 65535 pixels of 8 bits, which need a file of at least 1179640 "
                               "bytes, but it has 26 bytes"},
        {"lzw.tif", lzwTiff, "it declares 16000 x 16000 pixels of 8 bits, which need a file of at least 70433 bytes, "
                             "but it has 138 bytes"},
        // A bit count no bitmap has: FreeImage's loader reads rows past the
        // bitmap it made for them.
        {"109-bits.ico", icon(1, 64, 1, 2, 109, 256), "its ICO header is cut off or contradicts itself"},
        {"tile.tif", tiledTiff(1, 65536, 65536, 256), "it declares 16 x 16 pixels of 8 bits, which need a file of at "
                                                 "least 4294967296 bytes"},
        {"lzw-tile.tif", tiledTiff(5, 32768, 16384, 256),
         "it declares 16 x 16 pixels of 8 bits in tiles of 32768 x 16384 pixels, but tile 0 holds 256 bytes of LZW "
         "data"},
        {"16000.gif", smallGif.bytes, "it declares 16000 x 16000 pixels of 8 bits, which need a file of at least "
                                      "23465 bytes, but it has 28 bytes"},
        {"rgba16.png", png.bytes, "it declares 16384 x 16384 pixels of 64 bits, which need a file of at least "
                                  "2080968 bytes, but it has 177 bytes"},
    };
    for (const Case& c : cases) {
        const std::wstring path = files.write(c.name, c.bytes);
        // The read happens in a child, so that a huge allocation would fail there and not disturb
        // the test process. Status 0 together with a report that begins with "refused: " means
        // that the reader returned by itself and gave its reason.
        const vk::testing::ChildOutcome outcome = readUnderAddressSpaceCap(path);
        EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.report;
        EXPECT_THAT(outcome.report, ::testing::StartsWith("refused: " + c.reason)) << c.name;
    }
}

// FreeImage writes every format that the header checks read themselves
// and that it can save; a sound file of each reads in full.
TEST_F(FreeImageReadingTest, SoundFilesOfTheCheckedFormatsStillRead)
{
    const auto rgb = patternBitmap(37, 23, 24);
    const auto rgba = patternBitmap(16, 16, 32);
    const auto grey = greyBitmap(37, 23, false);
    const auto bits = bilevelBitmap(37, 23, false);
    const auto rgbF = typedBitmap<float>(FIT_RGBF, 3, 37, 23, 0.01f, 0.0f);
    // One value throughout: the data compress as far as their formats allow.
    const FreeImageBitmap white(FreeImage_Allocate(3000, 2000, 8));
    // The pitch is the stored length of a row including its padding, so pitch times height covers
    // the whole pixel block.
    std::memset(FreeImage_GetBits(white.get()), 0xFF, std::size_t{FreeImage_GetPitch(white.get())} * 2000);
    struct Case { FIBITMAP* bitmap; FREE_IMAGE_FORMAT format; const char* name; int flags; };
    // The size checks judge a file by the least number of bytes its pixels could take. The white
    // image comes closest to that bound in each compressed format, so a bound set too high would
    // refuse it here.
    const Case cases[] = {
        {rgba.get(), FIF_ICO, "icon.ico", 0},
        {bits.get(), FIF_WBMP, "bits.wbmp", 0},
        {rgb.get(), FIF_XPM, "rgb.xpm", 0},
        {rgb.get(), FIF_TARGA, "rle.tga", TARGA_SAVE_RLE},
        {rgb.get(), FIF_PSD, "rgb.psd", 0},
        {grey.get(), FIF_GIF, "grey.gif", 0},
        {white.get(), FIF_GIF, "white.gif", 0},
        {rgb.get(), FIF_PNG, "interlaced.png", PNG_INTERLACED},
        {white.get(), FIF_PNG, "white.png", PNG_Z_BEST_COMPRESSION},
        {white.get(), FIF_TIFF, "white-lzw.tif", TIFF_LZW},
        {white.get(), FIF_TIFF, "white-deflate.tif", TIFF_ADOBE_DEFLATE},
        {white.get(), FIF_TIFF, "white-packbits.tif", TIFF_PACKBITS},
        {rgbF.get(), FIF_HDR, "rgbf.hdr", 0},
        {bits.get(), FIF_PBM, "bits.pbm", PNM_SAVE_ASCII},
        {grey.get(), FIF_PGM, "grey.pgm", PNM_SAVE_ASCII},
        {rgb.get(), FIF_PPM, "rgb.ppm", PNM_SAVE_ASCII},
        {rgb.get(), FIF_TIFF, "rgb.tif", TIFF_NONE},
        {rgb.get(), FIF_TIFF, "lzw.tif", TIFF_LZW},
    };
    // Uncompressed tiles are stored whole, also past the image's edge.
    for (const std::uint32_t tile : {16u, 256u}) {
        vk::Image<float> image;
        std::string refusal;
        EXPECT_TRUE(readImageIntoImageBase(files.write("tiled.tif", tiledTiff(1, tile, tile, tile * tile)), image,
                                           false, nullptr, &refusal))
            << tile << ": " << refusal;
        EXPECT_EQ(image.width(), 16u) << tile;
        // The last pixel of the image, where a wrong step or a short read would show. The tile is
        // filled with 0x40, which is 64.
        EXPECT_FLOAT_EQ(image(15, 15, 0, 0), 64.0f / 255.0f) << tile;
    }
    for (const Case& c : cases) {
        ASSERT_FALSE(files.save(c.bitmap, c.format, c.name, c.flags).empty()) << c.name;
        vk::Image<float> image;
        std::string refusal;
        EXPECT_TRUE(readImageIntoImageBase(files.path(c.name), image, false, nullptr, &refusal))
            << c.name << ": " << refusal;
        EXPECT_EQ(image.width(), FreeImage_GetWidth(c.bitmap)) << c.name;
        EXPECT_EQ(image.height(), FreeImage_GetHeight(c.bitmap)) << c.name;
    }
}

// A run-length Targa file built from the format's byte layout.
struct TargaImage
{
    // The tests set the members from kind to footer by position in brace lists, so their order
    // must stay as it is. firstEntry and runLength come after them and keep their defaults unless
    // a test assigns them.
    enum Kind { grey, palette, rgb, rgba };
    Kind kind = rgb;
    unsigned width = 0;
    unsigned height = 0;
    bool topDown = false;
    // Packets run on across row ends, as ImageMagick and Pillow write them;
    // otherwise each row starts a packet, as FreeImage writes them.
    bool crossRows = true;
    bool footer = false;
    // The colour map's first index (the header's first-entry field): the
    // map holds indices firstEntry to 255, and so do the pixels.
    unsigned firstEntry = 0;
    bool runLength = true;

    // A palette image stores one byte a pixel but reads as three channels, which is why this count
    // is kept apart from pixelBytes.
    unsigned channels() const { return kind == grey ? 1 : kind == rgba ? 4 : 3; }
    unsigned pixelBytes() const { return kind == rgba ? 4 : kind == rgb ? 3 : 1; }

    // The stored value of pixel (x, y), row 0 at the top: stretches of one
    // value 1 to 300 pixels long, beside stretches that change every pixel.
    std::uint32_t stored(unsigned x, unsigned y) const
    {
        const std::uint64_t i = std::uint64_t(y) * width + x;
        // The pixels are numbered along the rows and split into stretches of 211. Stretches 0, 3,
        // 6 and so on change with each pixel, and the others hold one value. Equal pixels thus run
        // on across row ends and exceed the 128 that one packet can hold.
        const std::uint64_t stretch = i / 211;
        const bool flat = stretch % 3 != 0;
        const std::uint32_t value = flat ? std::uint32_t(stretch * 2654435761u) : std::uint32_t(i * 40503u + 17);
        // Folds the value into the indices that the map holds. With firstEntry 10 there are 246 of
        // them, so 200 becomes 210 and 250 becomes 10 + 4 = 14.
        if (kind == palette)
            return firstEntry + (value & 0xFF) % (256 - firstEntry);
        return kind == rgba ? value : kind == rgb ? value & 0xFFFFFF : value & 0xFF;
    }
    static float unit(std::uint32_t byte) { return float(byte & 0xFF) / 255.0f; }
    // The texture's value, channels R, G, B (, A); the palette maps index
    // i to (i, 255 - i, i / 2).
    float expected(unsigned x, unsigned y, unsigned c) const
    {
        const std::uint32_t v = stored(x, y);
        switch (kind) {
        case grey: return unit(v);
        // These formulas must stay in step with the map written in bytes(), where entry i holds i
        // / 2, 255 - i and i in the order blue, green, red.
        case palette: return unit(c == 0 ? v : c == 1 ? 255 - v : v / 2);
        default: return unit(c == 3 ? v >> 24 : v >> (8 * (2 - c))); // stored B, G, R, A
        }
    }

    std::string bytes() const
    {
        ByteBuilder b;
        // The types are 1 for a colour map, 2 for colour and 3 for grey, and adding 8 marks
        // run-length data, so a run-length palette image has type 9.
        const unsigned type = (kind == grey ? 3 : kind == palette ? 1 : 2) + (runLength ? 8 : 0);
        // The first byte is the length of the identification text, the three characters written
        // after the header. They move the map and the pixels on by three, which a reader that
        // assumes data at offset 18 would miss.
        b.le(3, 1).le(kind == palette ? 1 : 0, 1).le(type, 1);
        b.le(kind == palette ? firstEntry : 0, 2).le(kind == palette ? 256 - firstEntry : 0, 2);
        b.le(kind == palette ? 24 : 0, 1);
        b.le(0, 2).le(0, 2).le(width, 2).le(height, 2).le(pixelBytes() * 8, 1);
        // Bit 0x20 says that the first row stored is the top one. The low bits count the attribute
        // bits of a pixel, 8 when there is alpha.
        b.le((topDown ? 0x20 : 0) | (kind == rgba ? 8 : 0), 1);
        b.text("id!");
        if (kind == palette)
            for (unsigned i = firstEntry; i < 256; ++i)
                b.le(i / 2, 1).le(255 - i, 1).le(i, 1); // blue, green, red
        std::vector<std::uint32_t> run;
        // Turns the collected pixels into packets and clears them. Calling it with nothing
        // collected writes nothing, so the last call after the loop is harmless for raw files and
        // for rows already written.
        const auto flush = [&] {
            for (std::size_t at = 0; at < run.size();) {
                std::size_t same = 1;
                // Counts equal pixels up to the 128 that a packet can hold. A stretch of 211
                // becomes one packet of 128 and one of 83, with the header bytes 0xFF and 0xD2.
                while (at + same < run.size() && same < 128 && run[at + same] == run[at])
                    ++same;
                if (same >= 2) {
                    b.le(0x80 | (same - 1), 1).le(run[at], int(pixelBytes()));
                    at += same;
                    continue;
                }
                std::size_t raw = 1;
                // Extends a literal packet until a pair of equal pixels begins, which is left for
                // a run packet. For 5 6 7 7 the literal takes 5 and 6, and the next round writes 7
                // twice as a run. The last pixel has no successor to compare with and is taken
                // along.
                while (at + raw < run.size() && raw < 128
                       && (at + raw + 1 >= run.size() || run[at + raw] != run[at + raw + 1]))
                    ++raw;
                b.le(raw - 1, 1);
                for (std::size_t i = 0; i < raw; ++i)
                    b.le(run[at + i], int(pixelBytes()));
                at += raw;
            }
            run.clear();
        };
        for (unsigned row = 0; row < height; ++row) {
            // The rows are written in file order, so without topDown the first row written is the
            // image's last. stored() counts from the top either way.
            const unsigned y = topDown ? row : height - 1 - row;
            for (unsigned x = 0; x < width; ++x)
                if (runLength)
                    run.push_back(stored(x, y));
                else
                    b.le(stored(x, y), int(pixelBytes()));
            // Flushing here ends the packet with the row. Without it the pixels of all rows
            // collect until the final flush, and packets run on across row ends.
            if (!crossRows)
                flush();
        }
        flush();
        if (footer)
            b.le(0, 4).le(0, 4).text("TRUEVISION-XFILE.").zeros(1);
        return b.bytes;
    }
};

// Run-length Targa files read in full with or without the footer, at sizes
// where the loader's read-ahead runs past the end of the file; cut off in
// their packets they are refused as cut off.
TEST_F(FreeImageReadingTest, RunLengthTargaFilesReadWhetherOrNotTheyEndInAFooter)
{
    using T = TargaImage;
    const TargaImage cases[] = {
        {T::grey, 8, 8, false, true, false},
        {T::grey, 37, 23, true, true, false},
        {T::palette, 37, 23, false, true, false},
        {T::rgb, 37, 23, false, true, false},
        {T::rgba, 37, 23, true, true, true},
        {T::rgb, 37, 23, false, false, false},
        {T::grey, 2048, 2048, false, true, false},
        {T::palette, 2048, 2048, true, true, true},
        {T::rgb, 2048, 2048, false, false, true},
        {T::rgba, 2048, 2048, false, true, false},
        {T::rgb, 3001, 2999, true, true, false},
    };
    for (const TargaImage& c : cases) {
        // The name spells out the options, so that a failure message identifies the case and the
        // files do not overwrite each other.
        const std::string name = std::to_string(c.kind) + "-" + std::to_string(c.width) + (c.topDown ? "-top" : "")
                                 + (c.crossRows ? "-across" : "") + (c.footer ? "-footer" : "") + ".tga";
        const std::string whole = c.bytes();
        vk::Image<float> image;
        std::string refusal;
        ASSERT_TRUE(readImageIntoImageBase(files.write(name, whole), image, false, nullptr, &refusal))
            << name << ": " << refusal;
        ASSERT_EQ(image.width(), c.width) << name;
        ASSERT_EQ(image.height(), c.height) << name;
        ASSERT_EQ(image.channels(), c.channels()) << name;
        // Mismatches are counted and checked once at the end, because the largest case compares
        // 3001 * 2999 * 3 = 26999997 values. The comparison is exact, since unit() divides the
        // byte by 255 just as the reader is expected to.
        std::size_t wrong = 0;
        for (unsigned y = 0; y < c.height; ++y)
            for (unsigned x = 0; x < c.width; ++x)
                for (unsigned ch = 0; ch < c.channels(); ++ch)
                    wrong += image(x, y, 0, ch) != c.expected(x, y, ch);
        EXPECT_EQ(wrong, 0u) << name;

        // Cutting must reach the packets. With a footer, taking one byte off the end of the file
        // would leave the pixel data whole.
        const std::size_t data = whole.size() - (c.footer ? 26 : 0);
        for (const std::size_t cut : {data - 1, data / 2}) {
            image = nonEmpty();
            // Cleared so that the text checked below comes from this read and not from the one
            // before.
            refusal.clear();
            EXPECT_FALSE(readImageIntoImageBase(files.write("cut-" + name, whole.substr(0, cut)), image, false,
                                                nullptr, &refusal))
                << name << " cut at " << cut;
            EXPECT_THAT(refusal, ::testing::HasSubstr(", which need a file of at least ")) << name;
            EXPECT_TRUE(image.isEmpty()) << name;
        }
    }
}

// A colour map that starts past index 0 maps each pixel through the entry
// its index names, in raw and run-length files of either origin.
TEST_F(FreeImageReadingTest, ColourMappedTargaFilesReadTheirMapFromItsFirstIndex)
{
    for (const bool runLength : {true, false})
        for (const bool topDown : {false, true}) {
            TargaImage c{TargaImage::palette, 37, 23, topDown, true, false};
            // The map now holds the 246 entries from 10 to 255. A reader that used the stored
            // index without taking off 10 would pick a wrong colour or leave the map.
            c.firstEntry = 10;
            c.runLength = runLength;
            const std::string name = std::string(runLength ? "rle" : "raw") + (topDown ? "-top" : "-bottom") + ".tga";
            vk::Image<float> image;
            ASSERT_TRUE(readsAsTexture(files.write(name, c.bytes()), image, c.width, c.height, 3)) << name;
            std::size_t wrong = 0;
            for (unsigned y = 0; y < c.height; ++y)
                for (unsigned x = 0; x < c.width; ++x)
                    for (unsigned ch = 0; ch < 3; ++ch)
                        wrong += image(x, y, 0, ch) != c.expected(x, y, ch);
            EXPECT_EQ(wrong, 0u) << name;
        }
}

// 16-bit map entries (A RRRRR GGGGG BBBBB) read as their colours, also where
// the map starts past index 0. 15-bit entries, whose pixels FreeImage's
// loader reads from within the map, are refused.
TEST_F(FreeImageReadingTest, ColourMapsOfSixteenBitEntriesReadAndOfFifteenAreRefused)
{
    const unsigned entries[4] = {0x7C00, 0x03E0, 0x001F, 0x7FE0}; // red, green, blue, yellow
    const float expected[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
    for (const unsigned bits : {15u, 16u})
        for (const unsigned first : {0u, 5u}) {
            ByteBuilder b;
            // The 18 header bytes for an image of 4 x 1 pixels with a map of 4 entries. The 0x20
            // at the end puts the top row first, although with a single row it makes no difference
            // to the pixels.
            b.le(0, 1).le(1, 1).le(1, 1).le(first, 2).le(4, 2).le(bits, 1).le(0, 2).le(0, 2).le(4, 2).le(1, 2);
            b.le(8, 1).le(0x20, 1);
            // For 16-bit entries the top bit is set as well. The channel check below shows that it
            // does not turn into a fourth channel.
            for (const unsigned e : entries)
                b.le(e | (bits == 16 ? 0x8000 : 0), 2);
            // The pixels name the entries shifted by one, so the result cannot be right by copying
            // the map in order. With first = 5 the indices are 6, 7, 8, 5, and the colours come
            // out as green, blue, yellow, red.
            for (unsigned i = 0; i < 4; ++i)
                b.le(first + (i + 1) % 4, 1);
            const std::string name = std::to_string(bits) + "-" + std::to_string(first) + ".tga";
            vk::Image<float> image;
            std::string refusal;
            const bool read = readImageIntoImageBase(files.write(name, b.bytes), image, false, nullptr, &refusal);
            if (bits == 15) {
                EXPECT_FALSE(read) << name;
                EXPECT_EQ(refusal, "its colour map holds 15-bit entries, which are not read") << name;
                continue;
            }
            ASSERT_TRUE(read) << name << ": " << refusal;
            ASSERT_EQ(image.channels(), 3u) << name;
            for (unsigned x = 0; x < 4; ++x)
                for (unsigned c = 0; c < 3; ++c)
                    EXPECT_EQ(image(x, 0, 0, c), expected[(x + 1) % 4][c]) << name << " at " << x << "," << c;
        }
}

// FreeImage's own run-length layout keeps the footer; at 2048 x 2048 its
// read-ahead passes the end of the file.
TEST_F(FreeImageReadingTest, FreeImagesOwnRunLengthTargaReadsAtLargeSizes)
{
    const auto rgb = patternBitmap(2048, 2048, 24);
    ASSERT_FALSE(files.save(rgb.get(), FIF_TARGA, "freeimage.tga", TARGA_SAVE_RLE).empty());
    vk::Image<float> image;
    std::string refusal;
    ASSERT_TRUE(readImageIntoImageBase(files.path("freeimage.tga"), image, false, nullptr, &refusal)) << refusal;
    // Counting keeps the 2048 * 2048 * 3 comparisons to one expectation, and so to one message if
    // they fail.
    std::size_t wrong = 0;
    for (unsigned y = 0; y < 2048; ++y)
        for (unsigned x = 0; x < 2048; ++x)
            for (unsigned c = 0; c < 3; ++c)
                wrong += image(x, y, 0, c) != float(pattern(x, y, c)) / 255.0f;
    EXPECT_EQ(wrong, 0u);
}

// 16384 x 16384, a scanner's largest map, reads under the default limit as a
// float texture (1 GiB); one pixel fewer in the setting refuses it, naming
// the setting.
TEST_F(FreeImageReadingTest, AScannersLargestMapReadsAndTheSettingMovesTheLimit)
{
    {
        // At one bit a pixel the bitmap takes 2048 bytes a row, 32 MiB in all, and the block frees
        // it before the file is read.
        const FreeImageBitmap white(FreeImage_Allocate(16384, 16384, 1));
        RGBQUAD* palette = FreeImage_GetPalette(white.get());
        palette[1] = RGBQUAD{255, 255, 255, 0};
        std::memset(FreeImage_GetBits(white.get()), 0xFF, std::size_t{FreeImage_GetPitch(white.get())} * 16384);
        ASSERT_FALSE(files.save(white.get(), FIF_PNG, "largest.png").empty());
    }
    const std::wstring path = files.path("largest.png");
    KELMIRO::utils::testing::PixelLimitVariable variable(nullptr);
    {
        // The inner block releases the large float image before the second read starts.
        vk::Image<float> image;
        std::string refusal;
        // 16384 * 16384 is 268435456, exactly the default limit, so this read also shows that the
        // limit itself is still allowed.
        ASSERT_TRUE(readImageIntoImageBase(path, image, false, nullptr, &refusal)) << refusal;
        ASSERT_EQ(image.width(), 16384u);
        ASSERT_EQ(image.height(), 16384u);
        EXPECT_EQ(image(0, 0, 0, 0), 1.0f);
        EXPECT_EQ(image(16383, 16383, 0, 0), 1.0f);
    }
    // The changed setting counts for the next read in the same process, so the limit cannot be a
    // value fixed at the first use.
    variable.set("268435455");
    vk::Image<float> image = nonEmpty();
    std::string refusal;
    EXPECT_FALSE(readImageIntoImageBase(path, image, false, nullptr, &refusal));
    EXPECT_EQ(refusal, "it declares 16384 x 16384 pixels, more than the limit of 268435455 pixels "
                       "(KELMIRO_MAX_IMAGE_PIXELS)");
    EXPECT_TRUE(image.isEmpty());
}

// With the pixel limit lifted, the memory available still bounds a read:
// 200000 x 200000 run-length pixels take 520 GB as bitmap and float texture.
// The file holds as many bytes as runs painting them would (sparse: the
// rest of its run-length data is ends of line).
TEST_F(FreeImageReadingTest, ImagesLargerThanTheAvailableMemoryAreRefused)
{
    // The image has 4 * 10^10 pixels, well below this limit of 10^12, so the pixel count cannot be
    // what refuses it.
    KELMIRO::utils::testing::PixelLimitVariable variable("1000000000000");
    ByteBuilder rle;
    rle.text("BM").le(1080, 4).le(0, 4).le(1078, 4);
    infoHeader(rle, 200000, 200000, 8, 1).zeros(1024).le(0x0100, 2);
    const std::wstring path = files.write("huge-rle8.bmp", rle.bytes);
    // A run paints at most 255 pixels with two bytes, so the division rounds up to 156862746 runs.
    // That makes 1078 + 313725492 bytes, enough to pass the check of the file's length and leave
    // the memory check to refuse the image.
    std::filesystem::resize_file(std::filesystem::path(path), 1078 + 2 * ((200000ull * 200000 + 254) / 255));
    vk::Image<float> image;
    std::string refusal;
    EXPECT_FALSE(readImageIntoImageBase(path, image, false, nullptr, &refusal));
    // The figures depend on the machine, so the pattern leaves them open. The part that names what
    // bounds the memory is optional.
    EXPECT_THAT(refusal, ::testing::MatchesRegex("it declares 200000 x 200000 pixels, which take [0-9]+ MiB to read, "
                                                 "more than the [0-9]+ MiB of memory available( \\(bound by .+\\))?"));
}

} // namespace
