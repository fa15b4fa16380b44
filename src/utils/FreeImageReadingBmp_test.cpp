// BMP layouts as GIMP 2.10, ImageMagick 6.9 and GraphicsMagick 1.3 write
// them, read through readImageIntoImageBase as the importers read textures.

#include "utils/FreeImageReading.h"

#include "utils/testing/CappedImageRead.h"
#include "utils/testing/FreeImageTesting.h"
#include "vk/base/testing/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::FreeImageFiles;

struct BmpBytes
{
    std::string bytes;

    BmpBytes& le(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes += char((value >> (8 * i)) & 0xFF);
        return *this;
    }
    BmpBytes& raw(const std::string& b)
    {
        bytes += b;
        return *this;
    }
    BmpBytes& zeros(std::size_t count)
    {
        bytes.append(count, '\0');
        return *this;
    }
};

// What the info header states. 40 bytes is BITMAPINFOHEADER, whose bit
// fields follow it; 56 the V3 header (GIMP without colour space data), 108
// the V4 header and 124 the V5 header, which hold red, green, blue and alpha
// masks and here an sRGB colour space.
struct BmpHeader
{
    unsigned infoSize = 40;
    unsigned bits = 24;
    unsigned compression = 0;
    std::array<std::uint32_t, 4> masks{};
    bool topDown = false;
};

// A whole file: file header, info header, masks, palette (0x00RRGGBB
// entries), then `data`.
std::string bmpFile(const BmpHeader& h, std::uint32_t width, std::uint32_t height,
                    const std::vector<std::uint32_t>& palette, const std::string& data)
{
    BmpBytes info;
    const std::uint32_t storedHeight = h.topDown ? std::uint32_t(-std::int32_t(height)) : height;
    info.le(h.infoSize, 4).le(width, 4).le(storedHeight, 4).le(1, 2).le(h.bits, 2).le(h.compression, 4)
        .le(data.size(), 4).le(2835, 4).le(2835, 4).le(palette.size(), 4).le(0, 4);
    if (h.infoSize >= 56) {
        for (const std::uint32_t mask : h.masks)
            info.le(mask, 4);
    } else if (h.compression == 3 || h.compression == 6) {
        for (unsigned i = 0; i < (h.compression == 6 ? 4u : 3u); ++i)
            info.le(h.masks[i], 4);
    }
    if (h.infoSize >= 108)
        info.le(0x73524742, 4).zeros(36 + 12); // "sRGB": end points and gamma unused
    if (h.infoSize >= 124)
        info.le(4, 4).zeros(12); // perceptual intent, no profile
    for (const std::uint32_t entry : palette)
        info.le(entry, 4);
    BmpBytes file;
    const std::size_t offset = 14 + info.bytes.size();
    file.raw("BM").le(offset + data.size(), 4).le(0, 4).le(offset, 4).raw(info.bytes).raw(data);
    return file.bytes;
}

// Rows of `bits`-bit pixels, little-endian, padded to four bytes, the bottom
// row first unless topDown; `pixel(x, y)` counts y from the top.
std::string storedRows(unsigned width, unsigned height, unsigned bits, bool topDown,
                       const std::function<std::uint32_t(unsigned, unsigned)>& pixel)
{
    BmpBytes rows;
    const std::size_t rowBytes = (width * bits / 8 + 3) / 4 * 4;
    for (unsigned r = 0; r < height; ++r) {
        const unsigned y = topDown ? r : height - 1 - r;
        const std::size_t start = rows.bytes.size();
        for (unsigned x = 0; x < width; ++x)
            rows.le(pixel(x, y), int(bits / 8));
        rows.zeros(start + rowBytes - rows.bytes.size());
    }
    return rows.bytes;
}

std::uint32_t fieldLargest(std::uint32_t mask)
{
    while (mask != 0 && (mask & 1) == 0)
        mask >>= 1;
    return mask;
}

unsigned fieldShift(std::uint32_t mask)
{
    unsigned shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

class FreeImageReadingBmpTest : public ::testing::Test
{
protected:
    FreeImageFiles files;
};

// Each field holds a value of its own width; bits outside every mask hold
// noise that must not show. A field of n bits reads as round(v * 255 / (2^n - 1)).
TEST_F(FreeImageReadingBmpTest, BitFieldPixelsReadScaledFromEachMask)
{
    constexpr std::array<std::uint32_t, 4> argb8888{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    constexpr std::array<std::uint32_t, 4> xrgb8888{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    struct Case { const char* why; BmpHeader header; unsigned channels; };
    const Case cases[] = {
        {"GIMP A8R8G8B8 (V5 header)", {124, 32, 3, argb8888}, 4},
        {"GIMP X8R8G8B8 (V5 header)", {124, 32, 3, xrgb8888}, 3},
        {"GIMP R5G6B5", {124, 16, 3, {0xF800, 0x07E0, 0x001F, 0}}, 3},
        {"GIMP X1R5G5B5", {124, 16, 3, {0x7C00, 0x03E0, 0x001F, 0}}, 3},
        {"GIMP A1R5G5B5", {124, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}}, 4},
        {"GIMP A8R8G8B8 without colour space data (V3 header)", {56, 32, 3, argb8888}, 4},
        {"GraphicsMagick RGBA (V4 header)", {108, 32, 3, argb8888}, 4},
        {"ImageMagick RGBA (V5 header)", {124, 32, 3, argb8888}, 4},
        {"ImageMagick ARGB4444 (V4 header)", {108, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}}, 4},
        {"top-down A8R8G8B8 (V5 header)", {124, 32, 3, argb8888, true}, 4},
        {"FreeImage's R5G6B5, masks after a 40-byte header", {40, 16, 3, {0xF800, 0x07E0, 0x001F, 0}}, 3},
        {"ImageMagick RGB with gamma (V4 header, uncompressed)", {108, 24, 0, xrgb8888}, 3},
    };
    constexpr unsigned width = 5;
    constexpr unsigned height = 3;
    for (const Case& c : cases) {
        const auto& masks = c.header.masks;
        const auto value = [&](unsigned x, unsigned y, unsigned ch) {
            return (x * 53 + y * 97 + ch * 29 + 7) % (fieldLargest(masks[ch]) + 1);
        };
        const std::uint32_t used = masks[0] | masks[1] | masks[2] | masks[3];
        const std::uint32_t unused = c.header.bits == 32 ? ~used : ~used & 0xFFFF;
        const std::string rows = storedRows(width, height, c.header.bits, c.header.topDown, [&](unsigned x, unsigned y) {
            std::uint32_t pixel = (0x5A5A5A5Au + x * 0x01010101u) & unused;
            for (unsigned ch = 0; ch < 4; ++ch)
                pixel |= value(x, y, ch) << fieldShift(masks[ch]);
            return pixel;
        });
        const std::wstring path = files.write("fields.bmp", bmpFile(c.header, width, height, {}, rows));

        vk::Image<float> image;
        std::string refusal;
        int resolution[2] = {0, 0};
        ASSERT_TRUE(readImageIntoImageBase(path, image, false, resolution, &refusal)) << c.why << ": " << refusal;
        ASSERT_EQ(image.width(), width) << c.why;
        ASSERT_EQ(image.height(), height) << c.why;
        ASSERT_EQ(image.channels(), c.channels) << c.why;
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
                for (unsigned ch = 0; ch < c.channels; ++ch) {
                    const double largest = fieldLargest(masks[ch]);
                    const float expected = float(std::uint64_t(value(x, y, ch)) * 255 / std::uint64_t(largest)) / 255.0f;
                    ASSERT_EQ(image(x, y, 0, ch), expected) << c.why << " at " << x << "," << y << "," << ch;
                }
        EXPECT_EQ(resolution[0], 2835) << c.why;
        EXPECT_EQ(resolution[1], 2835) << c.why;

        if (c.channels == 4) {
            ASSERT_TRUE(readImageIntoImageBase(path, image, true, nullptr)) << c.why;
            EXPECT_EQ(image.channels(), 3u) << c.why << " without alpha";
        }
    }
}

// Masks that overlap or leave gaps name no field; a file cut off within its
// pixels is refused before any is read; a layout that is not read says which.
TEST_F(FreeImageReadingBmpTest, BitFieldFilesThatContradictThemselvesAreRefused)
{
    const auto rows = storedRows(4, 2, 32, false, [](unsigned, unsigned) { return 0x12345678u; });
    struct Case { const char* why; std::string bytes; std::string reason; };
    const Case cases[] = {
        {"overlapping masks", bmpFile({124, 32, 3, {0x00FF0000, 0x0000FFFF, 0x000000FF, 0}}, 4, 2, {}, rows),
         "its BMP bit fields (red 0x00FF0000, green 0x0000FFFF, blue 0x000000FF, alpha 0x00000000) are not runs"},
        {"a mask with a gap", bmpFile({124, 32, 3, {0x00F0F000, 0x0000000F, 0x00000F00, 0}}, 4, 2, {}, rows),
         "its BMP bit fields (red 0x00F0F000"},
        {"a 16-bit mask beyond the pixel", bmpFile({108, 16, 3, {0x7C000, 0x03E0, 0x001F, 0}}, 4, 2, {}, rows),
         "its BMP bit fields (red 0x0007C000"},
        {"bit fields of 24-bit pixels", bmpFile({124, 24, 3, {0xFF0000, 0xFF00, 0xFF, 0}}, 4, 2, {}, rows),
         "its BMP data are 24-bit pixels in compression 3, a layout that is not read"},
        {"JPEG data", bmpFile({124, 0, 4}, 4, 2, {}, "\xFF\xD8\xFF\xD9"),
         "its BMP data are a JPEG image, which is not read inside a BMP"},
        {"PNG data", bmpFile({40, 0, 5}, 4, 2, {}, "\x89PNG\r\n\x1a\n"),
         "its BMP data are a PNG image, which is not read inside a BMP"},
        {"cut off", bmpFile({124, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}}, 4, 2, {}, rows).substr(0, 160),
         "it declares 4 x 2 pixels of 32 bits, which need a file of at least 170 bytes, but it has 160 bytes"},
    };
    for (const Case& c : cases) {
        vk::Image<float> image(2, 2, 1, 1);
        std::string refusal;
        EXPECT_FALSE(readImageIntoImageBase(files.write("refused.bmp", c.bytes), image, false, nullptr, &refusal))
            << c.why;
        EXPECT_THAT(refusal, ::testing::StartsWith(c.reason)) << c.why;
        EXPECT_TRUE(image.isEmpty()) << c.why;
    }
}

// Six colours that are no grey ramp, so the texture has three channels.
const std::vector<std::uint32_t> runLengthPalette = {0x0AC805, 0x32AA16, 0x5A8C27, 0x826E38, 0xAA5049, 0xD2325A};

std::string bytesOf(std::initializer_list<int> values)
{
    std::string b;
    for (const int v : values)
        b += char(v);
    return b;
}

// IM's and GM's encoder: runs of equal indices (at most 255), an end-of-line
// after every row, the last one included, then an end-of-bitmap.
std::string imageMagickRunLength(const std::vector<std::vector<int>>& topFirst)
{
    std::string data;
    for (auto row = topFirst.rbegin(); row != topFirst.rend(); ++row) {
        for (std::size_t x = 0; x < row->size();) {
            std::size_t n = 1;
            while (x + n < row->size() && (*row)[x + n] == (*row)[x] && n < 255)
                ++n;
            data += bytesOf({int(n), (*row)[x]});
            x += n;
        }
        data += bytesOf({0, 0});
    }
    return data + bytesOf({0, 1});
}

void expectIndices(const vk::Image<float>& image, const std::vector<std::vector<int>>& topFirst, const char* why)
{
    ASSERT_EQ(image.height(), topFirst.size()) << why;
    ASSERT_EQ(image.width(), topFirst[0].size()) << why;
    ASSERT_EQ(image.channels(), 3u) << why;
    for (unsigned y = 0; y < image.height(); ++y)
        for (unsigned x = 0; x < image.width(); ++x) {
            const std::uint32_t entry = runLengthPalette[std::size_t(topFirst[y][x])];
            for (unsigned c = 0; c < 3; ++c)
                ASSERT_EQ(image(x, y, 0, c), float((entry >> (16 - 8 * c)) & 0xFF) / 255.0f)
                    << why << " at " << x << "," << y << "," << c;
        }
}

// Run-length data as the tools write them, and forged runs that reach past
// their row or the image, which are cut at the bitmap's edge.
TEST_F(FreeImageReadingBmpTest, RunLengthBitmapsReadAsTheirRunsSay)
{
    const std::vector<std::vector<int>> picture = {
        {5, 5, 5, 5, 1, 2, 3},
        {2, 2, 2, 2, 2, 2, 2},
        {1, 2, 3, 4, 0, 0, 5},
        {4, 4, 3, 3, 1, 1, 1},
    };
    // Absolute runs of even and odd length (padded to 16 bits), no
    // end-of-line before the end-of-bitmap.
    const std::string absolute = bytesOf({0, 4, 4, 4, 3, 3, 3, 1, 0, 0,
                                          0, 3, 1, 2, 3, 0, 1, 4, 2, 0, 1, 5, 0, 0,
                                          7, 2, 0, 0,
                                          4, 5, 0, 3, 1, 2, 3, 0, 0, 1});
    // Deltas within a row and up a row; an end-of-bitmap before the top row.
    const std::string deltas = bytesOf({2, 1, 0, 2, 3, 0, 2, 2, 0, 0, 1, 3, 0, 2, 5, 1, 1, 4, 0, 1});
    const std::vector<std::vector<int>> skipped = {
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 4},
        {3, 0, 0, 0, 0, 0, 0},
        {1, 1, 0, 0, 0, 2, 2},
    };
    // A run of 255 in a row of 7, an absolute run of 9, then a delta far
    // above the image.
    const std::string forged = bytesOf({255, 1, 0, 0, 0, 9, 1, 2, 3, 4, 5, 1, 2, 3, 4, 0, 0, 0, 0, 2, 0, 200, 5, 5});
    const std::vector<std::vector<int>> cut = {
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0},
        {1, 2, 3, 4, 5, 1, 2},
        {1, 1, 1, 1, 1, 1, 1},
    };
    // 4-bit: runs of two alternating indices, an absolute run of 5 (3 bytes
    // and a pad byte) and one of 3 (2 bytes).
    const std::string nibbles = bytesOf({2, 0x44, 2, 0x33, 3, 0x11, 0, 0,
                                         0, 5, 0x12, 0x34, 0x00, 0, 2, 0x05, 0, 0,
                                         7, 0x22, 0, 0,
                                         4, 0x55, 0, 3, 0x12, 0x30, 0, 0, 0, 1});

    struct Case { const char* why; BmpHeader header; std::string data; const std::vector<std::vector<int>>& expected; };
    const Case cases[] = {
        {"ImageMagick RLE8", {40, 8, 1}, imageMagickRunLength(picture), picture},
        {"ImageMagick RLE8 with gamma (V4 header)", {108, 8, 1}, imageMagickRunLength(picture), picture},
        {"absolute runs", {40, 8, 1}, absolute, picture},
        {"deltas and an early end", {40, 8, 1}, deltas, skipped},
        {"runs past the row and the image", {40, 8, 1}, forged, cut},
        {"RLE4", {40, 4, 2}, nibbles, picture},
        {"RLE4 (V4 header)", {108, 4, 2}, nibbles, picture},
    };
    for (const Case& c : cases) {
        const std::wstring path = files.write("rle.bmp", bmpFile(c.header, 7, 4, runLengthPalette, c.data));
        vk::Image<float> image;
        std::string refusal;
        ASSERT_TRUE(readImageIntoImageBase(path, image, false, nullptr, &refusal)) << c.why << ": " << refusal;
        expectIndices(image, c.expected, c.why);
    }
}

TEST_F(FreeImageReadingBmpTest, RunLengthDataThatEndBeforeTheImageAreRefusedAsCutOff)
{
    struct Case { const char* why; std::string data; };
    const Case cases[] = {
        {"within a row", bytesOf({7, 1, 0, 0, 3, 2})},
        {"within an absolute run", bytesOf({7, 1, 0, 0, 0, 5, 1, 2})},
        {"within a delta", bytesOf({7, 1, 0, 0, 0, 2, 1})},
        {"after the end-of-line of a row not the last", bytesOf({7, 1, 0, 0})},
    };
    for (const Case& c : cases) {
        const std::wstring path = files.write("cut.bmp", bmpFile({40, 8, 1}, 7, 4, runLengthPalette, c.data));
        vk::Image<float> image(2, 2, 1, 1);
        std::string refusal;
        EXPECT_FALSE(readImageIntoImageBase(path, image, false, nullptr, &refusal)) << c.why;
        EXPECT_EQ(refusal, "it is cut off: the file ends before its run-length data do") << c.why;
        EXPECT_TRUE(image.isEmpty()) << c.why;
    }
}

// 16-bit pixels become a bitmap of 32 bits where a mask gives alpha: the
// bitmap counts at that size, with the texture, before it is allocated.
// 6000 x 4000 A1R5G5B5 pixels are 48 MB in the file, 96 MB as bitmap.
TEST_F(FreeImageReadingBmpTest, BitmapsReadHereAreBoundedBeforeTheyAreAllocated)
{
    const std::string bmp = bmpFile({124, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}}, 6000, 4000, {},
                                    std::string(std::size_t{6000} * 2 * 4000, '\0'));
    const vk::testing::ChildOutcome outcome
        = KELMIRO::utils::testing::readUnderAddressSpaceCap(files.write("big.bmp", bmp), std::uint64_t{64} << 20);
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_THAT(outcome.report, ::testing::MatchesRegex("refused: it declares 6000 x 4000 pixels, which take [0-9]+ "
                                                        "MiB to read, more than the [0-9]+ MiB of memory available.*"));
}

} // namespace
