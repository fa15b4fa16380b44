/*
 * Saves generated textures in many formats and checks the files, either by reading them back
 * through the project's reader or by taking their bytes apart here. The two texture builders give
 * each element a value that depends on its index, so a swapped row, slice or channel changes the
 * result. expectStacked then compares a read texture bit for bit with the written one, while
 * readPfm and tiffTags parse files without FreeImage, so that a mistake shared by writer and
 * reader still shows. The tests share the fixture's file helper and otherwise stand alone. Later
 * ones cover refusals, the formats FreeImage lists and failed writes, the last of these in a child
 * process.
 */
#include "utils/FreeImageWriting.h"

#include "utils/FreeImageReading.h"
#include "utils/testing/FreeImageTesting.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FileSizeLimit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::FreeImageFiles;

// Bytes that step by 37 and wrap at 256: element 6 is 227, element 7 is 264 - 256 = 8. As 37 is
// odd, 256 elements in a row are all different, so a shifted row or channel cannot pass for the
// right one.
Texture<unsigned char> byteTexture(std::uint64_t w, std::uint64_t h, std::uint64_t d, std::uint64_t channels)
{
    Texture<unsigned char> texture(w, h, d, channels);
    for (std::uint64_t i = 0; i < texture.elementCount(); ++i)
        texture.data()[i] = static_cast<unsigned char>(i * 37 + 5);
    return texture;
}

// The callback gets the linear element index, in which channels run fastest, then columns, rows
// and depth slices; tests that treat channels differently take the channel as i % channels.
Texture<float> floatTexture(std::uint64_t w, std::uint64_t h, std::uint64_t d, std::uint64_t channels,
                            const std::function<float(std::uint64_t)>& value)
{
    Texture<float> texture(w, h, d, channels);
    for (std::uint64_t i = 0; i < texture.elementCount(); ++i)
        texture.data()[i] = value(i);
    return texture;
}

// The texture as read back: the depth slices stacked into one image.
template <class T>
void expectStacked(const TextureHolder& holder, const vk::Image<T>& written, const std::string& why)
{
    // The cast gives null when the reader chose another element type, so the type is checked along
    // with the pixels. An ASSERT leaves only this helper: the calling loop goes on with its next
    // case.
    const auto read = boost::dynamic_pointer_cast<Texture<T>>(holder);
    ASSERT_NE(read, nullptr) << why;
    ASSERT_EQ(read->width(), written.width()) << why;
    // The slices lie one after another in memory, so stacking changes the shape but not the
    // element order: 10 rows in 2 slices read back as 20 rows in 1.
    ASSERT_EQ(read->height(), written.height() * written.depth()) << why;
    ASSERT_EQ(read->depth(), 1u) << why;
    ASSERT_EQ(read->channels(), written.channels()) << why;
    // Bits are compared, not values: a NaN matches itself, and -0.0 does not match 0.0, which ==
    // would get the other way round.
    EXPECT_EQ(std::memcmp(read->data(), written.data(), written.elementCount() * sizeof(T)), 0) << why;
}

// GoogleTest makes a new fixture object for each test, so no test may count on a file that another
// one wrote.
class FreeImageWritingTest : public ::testing::Test
{
protected:
    FreeImageFiles files;
};

TEST_F(FreeImageWritingTest, EightBitTexturesRoundTripUnchanged)
{
    // Some cases have more than one slice, so stacking is covered next to the plain 2D images.
    struct Case { const char* name; std::uint64_t channels; std::uint64_t depth; };
    const Case cases[] = {
        {"grey.png", 1, 1}, {"rgb.png", 3, 3}, {"rgba.png", 4, 1}, {"grey.bmp", 1, 1}, {"rgb.bmp", 3, 1},
        {"rgba.bmp", 4, 2}, {"grey.tif", 1, 1}, {"rgb.tif", 3, 1}, {"rgba.tif", 4, 1}, {"rgb.tga", 3, 1},
        {"rgba.tga", 4, 1}, {"rgb.ppm", 3, 1}, {"grey.pgm", 1, 2},
    };
    for (const auto& c : cases) {
        // The width of 13 is on purpose not a multiple of 4. FreeImage pads scan lines to 4 bytes,
        // so an RGB row of 39 bytes takes 40, and code that took the rows as packed would drift by
        // a byte per row.
        const Texture<unsigned char> texture = byteTexture(13, 10, c.depth, c.channels);
        ASSERT_TRUE(saveTexture8(files.path(c.name), texture)) << c.name;
        TextureHolder holder;
        ASSERT_TRUE(readFreeImage(files.path(c.name), holder, false, nullptr)) << c.name;
        expectStacked(holder, texture, c.name);
    }
}

TEST_F(FreeImageWritingTest, FloatTexturesRoundTripThroughTheRichestTypeAndKeepTheResolution)
{
    // Values that survive a float format exactly, and 16-bit values that
    // truncate back to the integers they were made from.
    const auto unclamped = [](std::uint64_t i) { return float(i % 97) * 0.37f - 11.0f; };
    // The added half puts each value in the middle of a 16-bit step, so float rounding cannot push
    // it over an edge: element 1 is 613.5 / 65535, which scales back to about 613.5 and truncates
    // to 613.
    const auto sixteenBit = [](std::uint64_t i) { return (float(i * 613 % 65535) + 0.5f) / 65535.0f; };
    // Float TIFF keeps whole dots per inch, so these values are ones that survive the rounding:
    // 3780 * 0.0254 is 96.01, stored as 96, and 96 / 0.0254 rounds to 3780; 11811 goes through 300
    // in the same way. The axes differ so that a swap is seen.
    const unsigned dotsPerMetre[2] = {3780, 11811};

    // asShorts marks formats without a float type, where the writer falls back to 16 bits.
    // keepsResolution is false for PFM, PGM and PPM, whose headers have no place for a resolution.
    struct Case { const char* name; std::uint64_t channels; bool asShorts; bool keepsResolution; };
    const Case cases[] = {
        {"grey.tif", 1, false, true},  {"rgb.tif", 3, false, true},   {"rgba.tif", 4, false, true},
        {"grey.pfm", 1, false, false}, {"rgb.pfm", 3, false, false},  {"grey.png", 1, true, true},
        {"rgb.png", 3, true, true},    {"rgba.png", 4, true, true},   {"grey.pgm", 1, true, false},
        {"rgb.ppm", 3, true, false},
    };
    for (const auto& c : cases) {
        const Texture<float> texture = floatTexture(11, 6, 2, c.channels, c.asShorts ? sixteenBit : unclamped);
        ASSERT_TRUE(saveTexture(files.path(c.name), texture, false, false, dotsPerMetre, false)) << c.name;

        TextureHolder holder;
        // Zeros, so that a reader that leaves the array alone cannot match the expected
        // resolution.
        int resolution[2] = {0, 0};
        ASSERT_TRUE(readFreeImage(files.path(c.name), holder, false, resolution)) << c.name;
        if (c.keepsResolution) {
            EXPECT_EQ(resolution[0], 3780) << c.name;
            EXPECT_EQ(resolution[1], 11811) << c.name;
        }
        if (!c.asShorts) {
            expectStacked(holder, texture, c.name);
            continue;
        }
        // The same formula as sixteenBit without the half and the scaling: the integers that
        // truncation has to bring back.
        Texture<unsigned short> expected(11, 6, 2, c.channels);
        for (std::uint64_t i = 0; i < expected.elementCount(); ++i)
            expected.data()[i] = static_cast<unsigned short>(i * 613 % 65535);
        expectStacked(holder, expected, c.name);
    }
}

// A PFM file read by its layout: "PF" (RGB) or "Pf" (grey), width, height,
// a scale whose sign gives the byte order (negative: little-endian), one
// whitespace character, then the rows from the image's bottom row to its top.
struct PfmFile
{
    std::string magic;
    unsigned width = 0;
    unsigned height = 0;
    double scale = 0.0;
    // The floats in file order, so the first width * channels of them are the bottom row of the
    // image.
    std::vector<float> bottomRowFirst;
};

// Returns an empty PfmFile for a header that does not parse or a size that does not fit; its empty
// magic then fails the caller's first check.
PfmFile readPfm(const std::string& bytes)
{
    PfmFile file;
    std::istringstream header(bytes);
    header >> file.magic >> file.width >> file.height >> file.scale;
    // The 1 skips the single whitespace byte after the scale. When the header did not parse, tellg
    // gives -1 and start wraps to 0, which does no harm because the stream state is tested before
    // any pixel is read.
    const std::size_t start = std::size_t(header.tellg()) + 1;
    const std::size_t count = std::size_t(file.width) * file.height * (file.magic == "PF" ? 3 : 1);
    // The size has to match exactly, so missing and trailing bytes are both refused: a 4 x 6 "PF"
    // file has 72 floats, thus 288 bytes after the header.
    if (!header || bytes.size() != start + 4 * count)
        return {};
    for (std::size_t i = 0; i < count; ++i) {
        // The word is put together by shifts, so the result does not depend on the host's byte
        // order. With a negative scale byte 0 is the lowest one, otherwise it is shifted up by 24.
        std::uint32_t word = 0;
        for (int b = 0; b < 4; ++b)
            word |= std::uint32_t(static_cast<unsigned char>(bytes[start + 4 * i + std::size_t(b)]))
                    << (8 * (file.scale < 0 ? b : 3 - b));
        float value = 0.0f;
        std::memcpy(&value, &word, 4);
        file.bottomRowFirst.push_back(value);
    }
    return file;
}

TEST_F(FreeImageWritingTest, PfmFilesHoldTheBottomRowFirst)
{
    // Two depth slices of 3 rows: stacked, the file begins with the last row
    // of the second slice.
    const auto distinct = [](std::uint64_t i) { return float(i) * 0.5f - 3.0f; };
    // stored is the number of channels that reach the file, which for RGBA is 3, as PFM has no
    // alpha.
    struct Case { const char* name; std::uint64_t channels; const char* magic; unsigned stored; };
    const Case cases[] = {
        {"grey.pfm", 1, "Pf", 1},
        {"rgb.pfm", 3, "PF", 3},
        {"rgba.pfm", 4, "PF", 3},
    };
    for (const Case& c : cases) {
        // Multiples of one half are exact in float, so the vectors can be compared with == below.
        const Texture<float> texture = floatTexture(4, 3, 2, c.channels, distinct);
        ASSERT_TRUE(saveTexture(files.path(c.name), texture, false, false, nullptr, false)) << c.name;
        const PfmFile file = readPfm(files.bytes(c.name));
        ASSERT_EQ(file.magic, c.magic) << c.name;
        ASSERT_EQ(file.width, 4u) << c.name;
        ASSERT_EQ(file.height, 6u) << c.name;
        std::vector<float> expected;
        // Testing before the decrement lets the unsigned counters run down to 0 without wrapping
        // in the body. The first row expected is z = 1, y = 2, stacked row 1 * 3 + 2 = 5, the last
        // of the six.
        for (std::uint64_t z = 2; z-- > 0;)
            for (std::uint64_t y = 3; y-- > 0;)
                for (std::uint64_t x = 0; x < 4; ++x)
                    for (std::uint64_t ch = 0; ch < c.stored; ++ch)
                        expected.push_back(texture(x, y, z, ch));
        EXPECT_EQ(file.bottomRowFirst, expected) << c.name;
    }
}

TEST_F(FreeImageWritingTest, PixelTypeIsTheRichestTheFormatStores)
{
    struct Case
    {
        const char* name;
        std::uint64_t channels;
        bool force8Bit;
        FREE_IMAGE_TYPE type;
        // Bits of a whole pixel, not of a channel: FIT_RGBAF has 4 * 32 = 128, FIT_RGBF 3 * 32 =
        // 96.
        unsigned bpp;
        const char* why;
    };
    const Case cases[] = {
        {"a.tif", 1, false, FIT_FLOAT, 32, "float grey"},
        {"b.tif", 4, false, FIT_RGBAF, 128, "float RGBA"},
        {"c.tif", 3, true, FIT_BITMAP, 24, "8 bits forced"},
        {"d.png", 1, false, FIT_UINT16, 16, "no float: 16-bit grey"},
        {"e.png", 4, false, FIT_RGBA16, 64, "no float: 16-bit RGBA"},
        {"f.png", 3, true, FIT_BITMAP, 24, "8 bits forced over 16"},
        {"g.pgm", 1, false, FIT_UINT16, 16, "PNM stores 16-bit grey"},
        {"h.pgm", 1, true, FIT_BITMAP, 8, "PNM 8-bit grey forced"},
        {"i.bmp", 4, false, FIT_BITMAP, 32, "8 bits only, with alpha"},
        {"j.bmp", 1, false, FIT_BITMAP, 8, "8 bits only, grey"},
        {"k.jpg", 4, false, FIT_BITMAP, 24, "JPEG drops alpha"},
        {"l.jpg", 1, false, FIT_BITMAP, 8, "JPEG grey"},
        {"m.pfm", 4, false, FIT_RGBF, 96, "no RGBA float: alpha dropped"},
        {"n.hdr", 1, false, FIT_RGBF, 96, "RGB float only: grey spread"},
    };
    for (const auto& c : cases) {
        // A constant image is enough, since only the pixel type and depth are checked here.
        const Texture<float> texture = floatTexture(5, 4, 1, c.channels, [](std::uint64_t) { return 0.5f; });
        ASSERT_TRUE(saveTexture(files.path(c.name), texture, c.force8Bit, false, nullptr, false)) << c.why;
        // Loaded as a FreeImage bitmap and not as a texture, because the type and bit depth under
        // test are properties of the bitmap.
        const FreeImageBitmap written = files.load(c.name);
        ASSERT_TRUE(written) << c.why;
        EXPECT_EQ(FreeImage_GetImageType(written.get()), c.type) << c.why;
        EXPECT_EQ(FreeImage_GetBPP(written.get()), c.bpp) << c.why;
    }
}

TEST_F(FreeImageWritingTest, IntegerOutputsClampAndConvertAndFloatOutputsSpreadOrDropChannels)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Below, at, inside and above the range [0, 1], and NaN, for which both comparisons in clamp01
    // are false or never reached, so it ends as 0.
    const std::vector<float> values{-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, nan, 0.25f, 0.75f};
    const Texture<float> grey =
        floatTexture(values.size(), 1, 1, 1, [&](std::uint64_t i) { return values[i]; });

    // 16 bits truncate, 8 bits round; NaN is written as 0.
    ASSERT_TRUE(saveTexture(files.path("grey.pgm"), grey, false, false, nullptr, false));
    ASSERT_TRUE(saveTexture(files.path("grey8.pgm"), grey, true, false, nullptr, false));
    TextureHolder shorts;
    TextureHolder bytes;
    ASSERT_TRUE(readFreeImage(files.path("grey.pgm"), shorts, false, nullptr));
    ASSERT_TRUE(readFreeImage(files.path("grey8.pgm"), bytes, false, nullptr));
    const auto s = getTexture<unsigned short>(shorts);
    const auto b = getTexture<unsigned char>(bytes);
    // 0.5 * 65535 is 32767.5 and 0.25 * 65535 is 16383.75; both lose their fraction. -1 and 2 are
    // clamped to the ends first.
    EXPECT_EQ(std::vector<unsigned short>(s->data(), s->data() + values.size()),
              (std::vector<unsigned short>{0, 0, 32767, 65535, 65535, 0, 16383, 49151}));
    // Here a half is added before the cut: 0.5 * 255 + 0.5 is 128, 0.25 gives 64.25 and so 64,
    // 0.75 gives 191.75 and so 191.
    EXPECT_EQ(std::vector<unsigned char>(b->data(), b->data() + values.size()),
              (std::vector<unsigned char>{0, 0, 128, 255, 255, 0, 64, 191}));

    // RGBE stores these grey values exactly, spread over red, green and blue.
    const Texture<float> dyadic =
        floatTexture(4, 1, 1, 1, [](std::uint64_t i) { return std::ldexp(1.0f, -int(i)) * 0.75f; });
    // The values are 0.75, 0.375, 0.1875 and 0.09375. RGBE keeps an 8-bit mantissa with a shared
    // exponent, and each of these is 192 / 256 times a power of two, so nothing is rounded.
    ASSERT_TRUE(saveTexture(files.path("grey.hdr"), dyadic, false, false, nullptr, false));
    vk::Image<float> spread;
    ASSERT_TRUE(readImageIntoImageBase(files.path("grey.hdr"), spread, false, nullptr));
    ASSERT_EQ(spread.channels(), 3u);
    for (std::uint64_t x = 0; x < 4; ++x)
        for (std::uint64_t c = 0; c < 3; ++c)
            EXPECT_EQ(spread(x, 0, 0, c), dyadic(x, 0, 0, 0)) << x << "," << c;

    // PFM has no alpha: red, green and blue stay exact.
    const Texture<float> rgba = floatTexture(3, 2, 1, 4, [](std::uint64_t i) { return float(i) - 4.5f; });
    // The values run from -4.5 to 18.5, so this also shows that float outputs are not clamped to
    // [0, 1].
    ASSERT_TRUE(saveTexture(files.path("rgba.pfm"), rgba, false, false, nullptr, false));
    vk::Image<float> rgb;
    ASSERT_TRUE(readImageIntoImageBase(files.path("rgba.pfm"), rgb, false, nullptr));
    ASSERT_EQ(rgb.channels(), 3u);
    for (std::uint64_t y = 0; y < 2; ++y)
        for (std::uint64_t x = 0; x < 3; ++x)
            for (std::uint64_t c = 0; c < 3; ++c)
                EXPECT_EQ(rgb(x, y, 0, c), rgba(x, y, 0, c)) << x << "," << y << "," << c;
}

// The SHORT and LONG values of each tag in a TIFF's first directory, read by
// the format's layout: byte order mark, directory offset, 12-byte entries
// whose values sit in the entry when they fit into 4 bytes.
std::map<unsigned, std::vector<std::uint32_t>> tiffTags(const std::string& bytes)
{
    const bool little = bytes.compare(0, 2, "II") == 0;
    // Reads in the file's own byte order. at() throws on an offset past the end, so a broken
    // directory fails the test instead of reading foreign memory.
    const auto number = [&](std::size_t at, int size) {
        std::uint32_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= std::uint32_t(static_cast<unsigned char>(bytes.at(at + std::size_t(i))))
                 << (8 * (little ? i : size - 1 - i));
        return v;
    };
    std::map<unsigned, std::vector<std::uint32_t>> tags;
    const std::size_t directory = number(4, 4);
    const unsigned entries = number(directory, 2);
    for (unsigned e = 0; e < entries; ++e) {
        // The directory starts with a 2-byte entry count, so entry 3 begins 2 + 36 = 38 bytes
        // after the directory's start.
        const std::size_t entry = directory + 2 + 12 * std::size_t(e);
        const unsigned type = number(entry + 2, 2);
        const std::uint32_t count = number(entry + 4, 4);
        // Type 3 is SHORT and 4 is LONG. Entries of other types, such as the rational resolutions,
        // are skipped and so look absent to the caller.
        const int size = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (size == 0)
            continue;
        // One 2-byte value sits in the entry itself, but the four BitsPerSample values of RGBA
        // need 8 bytes, so there the entry holds their offset instead.
        const std::size_t values = count * std::uint32_t(size) <= 4 ? entry + 8 : number(entry + 8, 4);
        for (std::uint32_t i = 0; i < count; ++i)
            tags[number(entry, 2)].push_back(number(values + std::size_t(i) * std::size_t(size), size));
    }
    return tags;
}

TEST_F(FreeImageWritingTest, TiffMarksTheFourthChannelAsUnassociatedAlpha)
{
    using Values = std::vector<std::uint32_t>;
    const auto quarters = [](std::uint64_t i) { return float(i % 5) / 4.0f - 0.5f; };
    struct Case
    {
        const char* name;
        std::uint64_t channels;
        bool eightBit;
        bool uncompressed;
        // One value per channel, as is sampleFormat, where 3 means IEEE float and 1 unsigned
        // integer. In extraSamples 2 means unassociated alpha, and an empty list means that the
        // tag must be absent.
        Values bitsPerSample;
        Values sampleFormat;
        Values extraSamples;
    };
    const Case cases[] = {
        {"rgbaf.tif", 4, false, false, {32, 32, 32, 32}, {3, 3, 3, 3}, {2}},
        {"rgbaf-uncompressed.tif", 4, false, true, {32, 32, 32, 32}, {3, 3, 3, 3}, {2}},
        {"rgba8.tif", 4, true, false, {8, 8, 8, 8}, {1, 1, 1, 1}, {2}},
        {"rgbf.tif", 3, false, false, {32, 32, 32}, {3, 3, 3}, {}},
        {"greyf.tif", 1, false, false, {32}, {3}, {}},
    };
    for (const Case& c : cases) {
        const Texture<float> texture = floatTexture(5, 3, 1, c.channels, quarters);
        ASSERT_TRUE(saveTexture(files.path(c.name), texture, c.eightBit, false, nullptr, c.uncompressed)) << c.name;
        const std::string bytes = files.bytes(c.name);
        // Not const, because operator[] adds an empty list for a missing tag; the ExtraSamples
        // check of the three-channel and grey files relies on that.
        auto tags = tiffTags(bytes);
        EXPECT_EQ(tags[277], Values{std::uint32_t(c.channels)}) << c.name << ": SamplesPerPixel";
        EXPECT_EQ(tags[258], c.bitsPerSample) << c.name << ": BitsPerSample";
        // SampleFormat is optional for unsigned integers.
        if (!c.eightBit || tags.count(339) != 0) {
            EXPECT_EQ(tags[339], c.sampleFormat) << c.name << ": SampleFormat";
        }
        EXPECT_EQ(tags[338], c.extraSamples) << c.name << ": ExtraSamples";
        // Compression 1 is none and 5 is LZW. The 8-bit file is written by FreeImage and the float
        // ones by writeFloatTiff, and both have to agree on this default.
        EXPECT_EQ(tags[259], Values{c.uncompressed ? 1u : 5u}) << c.name << ": Compression";
        if (!c.uncompressed)
            continue;
        // The pixels stay where the strips say, top row first.
        std::string pixels;
        // Tag 273 holds the strip offsets and 279 their byte counts, so the two lists are walked
        // in step.
        ASSERT_EQ(tags[273].size(), tags[279].size()) << c.name;
        for (std::size_t strip = 0; strip < tags[273].size(); ++strip)
            pixels += bytes.substr(tags[273][strip], tags[279][strip]);
        ASSERT_EQ(pixels.size(), texture.elementCount() * sizeof(float)) << c.name;
        // The raw bytes can be compared with memory because the file is written in the host's byte
        // order.
        EXPECT_EQ(std::memcmp(pixels.data(), texture.data(), pixels.size()), 0) << c.name;
    }
}

// Rows wider than one strip's 8 KiB go one to a strip; narrower ones share
// strips, the last strip holding fewer rows. Every float comes back with its
// bits, the values no integer format keeps among them.
TEST_F(FreeImageWritingTest, FloatTiffStripsHoldEveryRowWithItsBits)
{
    const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), -0.0f, std::numeric_limits<float>::denorm_min(),
                             -3.4e38f, 1.0f / 3.0f};
    // Seven of every eleven elements are special values. A row of 700 RGBA pixels has 2800
    // elements, 6 more than a multiple of 11, so the pattern shifts from row to row and exchanged
    // rows do not look alike.
    const auto values = [&special](std::uint64_t i) { return i % 11 < 7 ? special[i % 11] : float(i) * 0.01f - 40.0f; };
    // rowsPerStrip is how many whole rows fit into 8192 bytes, but at least one: 700 RGBA floats
    // take 11200 bytes, giving 1; 300 RGB floats take 3600, giving 2; 700 grey floats take 2800,
    // also giving 2.
    struct Case { const char* name; std::uint64_t width; std::uint64_t channels; bool uncompressed; unsigned rowsPerStrip; };
    const Case cases[] = {
        {"rgba-lzw.tif", 700, 4, false, 1},
        {"rgba-raw.tif", 700, 4, true, 1},
        {"rgb-lzw.tif", 300, 3, false, 2},
        {"grey-raw.tif", 700, 1, true, 2},
    };
    for (const Case& c : cases) {
        const Texture<float> texture = floatTexture(c.width, 9, 2, c.channels, values);
        ASSERT_TRUE(saveTexture(files.path(c.name), texture, false, false, nullptr, c.uncompressed)) << c.name;
        auto tags = tiffTags(files.bytes(c.name));
        EXPECT_EQ(tags[278], std::vector<std::uint32_t>{c.rowsPerStrip}) << c.name << ": RowsPerStrip";
        // Rounded up, over 9 rows in 2 slices: 18 strips at one row each, 9 strips at two.
        EXPECT_EQ(tags[273].size(), (18 + c.rowsPerStrip - 1) / c.rowsPerStrip) << c.name << ": strips";
        EXPECT_EQ(tags[296], std::vector<std::uint32_t>{2}) << c.name << ": ResolutionUnit";

        TextureHolder holder;
        // With no resolution given, the writer starts from 2835 dots per metre: 2835 * 0.0254 +
        // 0.5 is 72.5, cut to 72, and 72 / 0.0254 rounds back to 2835.
        int resolution[2] = {0, 0};
        ASSERT_TRUE(readFreeImage(files.path(c.name), holder, false, resolution)) << c.name;
        expectStacked(holder, texture, c.name);
        // 72 dpi, as FreeImage states where no resolution is given.
        EXPECT_EQ(resolution[0], 2835) << c.name;
        EXPECT_EQ(resolution[1], 2835) << c.name;
    }
}

TEST_F(FreeImageWritingTest, WritesPnmAsTextAndTiffUncompressedOnRequest)
{
    const auto quarters = [](std::uint64_t i) { return float(i % 5) / 4.0f; };
    struct Case { const char* name; std::uint64_t channels; bool pnmAscii; const char* magic; };
    const Case cases[] = {
        {"binary.ppm", 3, false, "P6"},
        {"text.ppm", 3, true, "P3"},
        {"text.pgm", 1, true, "P2"},
    };
    for (const auto& c : cases) {
        const Texture<float> texture = floatTexture(16, 16, 1, c.channels, quarters);
        ASSERT_TRUE(saveTexture(files.path(c.name), texture, false, c.pnmAscii, nullptr, false)) << c.name;
        // The first two bytes tell the forms apart: P6 is binary RGB, P3 is RGB as text and P2
        // grey as text.
        EXPECT_EQ(files.bytes(c.name).substr(0, 2), c.magic) << c.name;
        vk::Image<float> read;
        ASSERT_TRUE(readImageIntoImageBase(files.path(c.name), read, false, nullptr)) << c.name;
        ASSERT_EQ(read.elementCount(), texture.elementCount()) << c.name;
        // One 16-bit step is allowed because the writer truncates: 0.25 becomes 16383 instead of
        // 16383.75, three quarters of a step too low.
        for (std::uint64_t i = 0; i < read.elementCount(); ++i)
            ASSERT_NEAR(read.data()[i], texture.data()[i], 1.0f / 65535.0f) << c.name << " element " << i;
    }

    const Texture<float> flat = floatTexture(64, 64, 1, 3, [](std::uint64_t) { return 0.25f; });
    ASSERT_TRUE(saveTexture(files.path("compressed.tif"), flat, false, false, nullptr, false));
    ASSERT_TRUE(saveTexture(files.path("uncompressed.tif"), flat, false, false, nullptr, true));
    // 49152 bytes. An uncompressed file cannot be smaller than its pixels, while LZW shrinks a
    // constant image well below that.
    const std::size_t pixelBytes = 64 * 64 * 3 * sizeof(float);
    EXPECT_LT(files.bytes("compressed.tif").size(), pixelBytes);
    EXPECT_GE(files.bytes("uncompressed.tif").size(), pixelBytes);
    vk::Image<float> read;
    ASSERT_TRUE(readImageIntoImageBase(files.path("uncompressed.tif"), read, false, nullptr));
    EXPECT_TRUE(read.isUniform(0.0f));
    EXPECT_EQ(read(0, 0, 0, 0), 0.25f);
}

TEST_F(FreeImageWritingTest, JpegIsSavedAtTheBestQuality)
{
    const Texture<unsigned char> noisy = byteTexture(64, 64, 1, 3);
    ASSERT_TRUE(saveTexture8(files.path("ours.jpg"), noisy));

    // The same pixels at FreeImage's default quality.
    const FreeImageBitmap bitmap(FreeImage_Allocate(64, 64, 24));
    for (int y = 0; y < 64; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), 63 - y);
        for (int x = 0; x < 64; ++x) {
            // p[1] and p[2] are green and blue of the same pixel, since the channels of a pixel
            // lie side by side.
            const unsigned char* p = &noisy(std::uint64_t(x), std::uint64_t(y), 0, 0);
            line[3 * x + FI_RGBA_RED] = p[0];
            line[3 * x + FI_RGBA_GREEN] = p[1];
            line[3 * x + FI_RGBA_BLUE] = p[2];
        }
    }
    ASSERT_FALSE(files.save(bitmap.get(), FIF_JPEG, "default.jpg").empty());
    // Higher quality quantises less coarsely and so needs more bytes for the same pixels; the size
    // stands in for the quality, which a JPEG file does not state.
    EXPECT_GT(files.bytes("ours.jpg").size(), files.bytes("default.jpg").size());


    // The same pixels as floats with an alpha channel: alpha is dropped and
    // the file is the same.
    const Texture<float> rgba = floatTexture(64, 64, 1, 4, [&](std::uint64_t i) {
        // Maps an RGBA element to its RGB byte: i = 5 is pixel 1, channel 1, so byte 1 * 3 + 1 =
        // 4. Dividing by 255 is undone by the writer's rounding, which gives the same byte again.
        return i % 4 == 3 ? 0.5f : float(noisy.data()[i / 4 * 3 + i % 4]) / 255.0f;
    });
    ASSERT_TRUE(saveTexture(files.path("float.jpg"), rgba, false, false, nullptr, false));
    EXPECT_EQ(files.bytes("float.jpg"), files.bytes("ours.jpg"));
}

TEST_F(FreeImageWritingTest, RefusesWhatItCannotWrite)
{
    const Texture<float> two = floatTexture(4, 4, 1, 2, [](std::uint64_t) { return 0.5f; });
    const Texture<unsigned char> twoBytes = byteTexture(4, 4, 1, 2);
    const Texture<float> three = floatTexture(4, 4, 1, 3, [](std::uint64_t) { return 0.5f; });
    const Texture<unsigned char> threeBytes = byteTexture(4, 4, 1, 3);
    const Texture<float> five = floatTexture(4, 4, 1, 5, [](std::uint64_t) { return 0.5f; });

    const auto unsupported = ::testing::ThrowsMessage<std::runtime_error>(
        ::testing::StrEq("unsupported channel count for FreeImage"));
    // The channel count is looked at only after the format and the size were accepted, so these
    // names need an extension that FreeImage can write.
    EXPECT_THAT([&] { saveTexture(files.path("two.png"), two, false, false, nullptr, false); }, unsupported);
    EXPECT_THAT([&] { saveTexture(files.path("five.tif"), five, false, false, nullptr, false); }, unsupported);
    EXPECT_THAT([&] { saveTexture8(files.path("two.png"), twoBytes); }, unsupported);

    // Wide paths, because the last case is a lone surrogate that has no UTF-8 form.
    struct Case { std::wstring path; const char* why; };
    const Case cases[] = {
        {files.path("image.xyz"), "unknown extension"},
        {files.path("image"), "no extension"},
        {files.path("image.pcx"), "format FreeImage only reads"},
        {L"\xD800.png", "name that no file can have"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(saveTexture(c.path, three, false, false, nullptr, false)) << c.why;
        EXPECT_FALSE(saveTexture8(c.path, threeBytes)) << c.why;
    }
    EXPECT_FALSE(saveTexture(files.path("two.xyz"), two, false, false, nullptr, false))
        << "the format is checked before the channels";
    EXPECT_FALSE(saveTexture(files.path("rgb.gif"), three, false, false, nullptr, false))
        << "GIF stores no 24-bit, 16-bit or float pixels";
    // Emptiness is tested before the channel count, so a default-made texture gives false and not
    // the exception for unsupported channels.
    EXPECT_FALSE(saveTexture(files.path("empty.png"), Texture<float>(), false, false, nullptr, false));
    EXPECT_FALSE(saveTexture8(files.path("empty.png"), Texture<unsigned char>()));
}

TEST_F(FreeImageWritingTest, EveryFormatFreeImageKnowsIsWrittenOrRefusedWithoutEndingTheProcess)
{
    // 8-bit grey into WebP used to abort inside FreeImage's writer.
    EXPECT_FALSE(saveTexture8(files.path("grey.webp"), byteTexture(5, 4, 1, 1)));
    EXPECT_TRUE(saveTexture8(files.path("rgb.webp"), byteTexture(5, 4, 1, 3)));

    for (int f = 0; f < FreeImage_GetFIFCount(); ++f) {
        const auto format = FREE_IMAGE_FORMAT(f);
        std::string extension = FreeImage_GetFIFExtensionList(format);
        // The list is separated by commas and the first entry is taken; without a comma, find
        // gives npos and substr keeps the whole string.
        extension = extension.substr(0, extension.find(','));
        // Formats that share an extension (raw and plain PNM) are written as
        // the one the name stands for.
        const FREE_IMAGE_FORMAT fileFormat = FreeImage_GetFIFFromFilename(("a." + extension).c_str());
        const bool writable = FreeImage_FIFSupportsWriting(fileFormat) != 0;
        // Square for icons, big enough for JPEG 2000's default resolutions.
        for (const std::uint64_t channels : {1u, 3u, 4u}) {
            const std::string stem = extension + "-" + std::to_string(channels);
            // Ties the return value to the disk in both directions: true has to leave a file with
            // content, and false must leave none, not even an empty one.
            const auto check = [&](const std::string& name, bool written) {
                SCOPED_TRACE(name);
                if (!writable) {
                    EXPECT_FALSE(written);
                }
                EXPECT_EQ(std::filesystem::exists(files.narrowPath(name)), written);
                if (written) {
                    EXPECT_GT(files.bytes(name).size(), 0u);
                }
            };
            // The endings "-8", "-f" and "-f8" keep the three saves of a channel count in separate
            // files, so a file left by one cannot hide the failure of another.
            const std::string bytes = stem + "-8." + extension;
            const bool bytesWritten = saveTexture8(files.path(bytes), byteTexture(32, 32, 1, channels));
            check(bytes, bytesWritten);
            // The refusal is no broader than the format: RGB at 8 bits is
            // what most of them store. Debian's FreeImage fails every JPEG XR
            // encode itself ("Invalid instruction").
            if (writable && channels == 3 && FreeImage_FIFSupportsExportBPP(fileFormat, 24) && fileFormat != FIF_JXR) {
                EXPECT_TRUE(bytesWritten) << bytes;
            }
            for (const bool force8Bit : {false, true}) {
                const std::string floats = stem + (force8Bit ? "-f8." : "-f.") + extension;
                const Texture<float> texture =
                    floatTexture(32, 32, 1, channels, [](std::uint64_t i) { return float(i % 11) / 10.0f; });
                check(floats, saveTexture(files.path(floats), texture, force8Bit, false, nullptr, false));
            }
        }
    }
}

TEST_F(FreeImageWritingTest, AFileThatCannotBeWrittenFailsNamingItAndKeepsTheOldOne)
{
    const Texture<float> image = floatTexture(64, 64, 1, 3, [](std::uint64_t i) { return float(i % 7) / 7.0f; });
    // Noise, so that no compression brings the file under the limit below.
    Texture<unsigned char> bytes(64, 64, 1, 3);
    // A fixed start value gives the same noise in each run. The arithmetic wraps at 32 bits, and
    // the top byte is used because the low bits of such a generator repeat after few steps.
    std::uint32_t state = 12345;
    for (std::uint64_t i = 0; i < bytes.elementCount(); ++i) {
        state = state * 1664525u + 1013904223u;
        bytes.data()[i] = static_cast<unsigned char>(state >> 24);
    }
    // The extension is fine but the folder does not exist, so the failure comes from opening the
    // file and has to be an exception, not a plain false.
    const std::wstring missing = files.path("missing/image.png");
    EXPECT_THAT([&] { saveTexture(missing, image, false, false, nullptr, false); },
                ::testing::ThrowsMessage<vk::FileWriteError>(::testing::StrEq(
                    "The file \"" + files.narrowPath("missing/image.png") + "\" could not be written. No such file or "
                    "directory.")));

    // Writes past a size fail in the child as on a full disk.
    const std::wstring kept = files.write("kept.tif", "old image");
    // The limit holds for a whole process, so it is set in a child, where it cannot disturb the
    // files of the test run itself. Results come back as text, since variables changed in the
    // child are not seen here.
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        // If the limit cannot be set, the report "no limit" fails the comparison below instead of
        // letting the test pass without a check.
        if (!vk::testing::limitFileSize(1024))
            return std::string("no limit");
        std::string report;
        for (const bool eightBit : {false, true}) {
            try {
                // The two calls take different routes to the stream, writeFloatTiff for the floats
                // and FreeImage's own writer for the bytes. Both files exceed 1024 bytes by far,
                // with 49152 and 12288 bytes of pixels.
                eightBit ? saveTexture8(kept, bytes) : saveTexture(kept, image, false, false, nullptr, true);
                report += "written;";
            } catch (const vk::FileWriteError& error) {
                report += std::string(error.what()) + ";";
            }
        }
        return report;
    });
    const std::string failure = "The file \"" + files.narrowPath("kept.tif") + "\" could not be written. File too large.;";
    // The same message twice, once per route; a save that went through would show as "written;".
    EXPECT_EQ(outcome.report, failure + failure);
    EXPECT_EQ(files.bytes("kept.tif"), "old image");
}

} // namespace
