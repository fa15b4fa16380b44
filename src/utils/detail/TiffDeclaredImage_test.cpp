#include "utils/detail/TiffDeclaredImage.h"

#include "utils/FreeImageReading.h"
#include "utils/testing/CappedImageRead.h"
#include "utils/testing/FreeImageTesting.h"
#include "utils/testing/LibtiffWriting.h"
#include "utils/testing/PixelLimitVariable.h"
#include "vk/base/testing/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::FreeImageFiles;
using KELMIRO::utils::testing::readsAsTexture;
using KELMIRO::utils::testing::readUnderAddressSpaceCap;
using KELMIRO::utils::testing::TiffLayout;

// A little-endian TIFF of one grey sample per pixel, its directory of
// single-valued entries (tag, value) in tag order, then `data`, at which
// the strip or tile offset (273 or 324) points.
std::string tiffBytes(const std::vector<std::pair<unsigned, std::uint32_t>>& entries, const std::string& data)
{
    std::string b("II*\0\x08\0\0\0", 8);
    const auto le = [&b](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b += char((v >> (8 * i)) & 0xFF);
    };
    le(std::uint32_t(entries.size()), 2);
    const std::uint32_t dataAt = 8 + 2 + 12 * std::uint32_t(entries.size()) + 4;
    for (const auto& [tag, value] : entries) {
        const bool isShort = tag != 256 && tag != 257 && tag < 273 + 10 && tag != 273 && tag != 278 && tag != 279;
        le(tag, 2);
        le(isShort ? 3 : 4, 2);
        le(1, 4);
        le(tag == 273 || tag == 324 ? dataAt : value, 4); // a SHORT sits left-aligned
    }
    le(0, 4);
    return b + data;
}

// One float sample per pixel, `compression`, in one strip of the whole image.
std::string stripTiff(std::uint32_t side, unsigned compression, const std::string& data)
{
    return tiffBytes({{256, side}, {257, side}, {258, 32}, {259, compression}, {262, 1}, {273, 0}, {277, 1},
                      {278, side}, {279, std::uint32_t(data.size())}, {339, 3}},
                     data);
}

// Each file declares a strip or tile far larger than its stored bytes can
// decode to; read under a cap of 256 MiB of address space, each is refused
// with its reason before anything of the decoded size is allocated.
TEST(TiffDeclaredImage, StripsAndTilesThatCannotDecodeToTheirSizeAreRefusedWithTheReason)
{
    KELMIRO::utils::testing::PixelLimitVariable unset(nullptr);
    const std::string garbage = "\x13\x57\x9b\xdf\x02\x46\x8a\xce\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc"
                                "\xdd\xee\xff\x10\x20\x30\x40\x50\x60\x70";
    // A ZSTD frame of one run-length block of 128 KiB, the most a block holds.
    const std::string zstdRun("\x28\xb5\x2f\xfd\x00\x00\x03\x00\x10\x00", 10);
    // An xz stream whose one LZMA2 chunk claims 2 MiB from a single byte.
    const std::string xzChunk = std::string("\xfd" "7zXZ\0\0\x04\0\0\0\0", 12) + std::string("\x02") + std::string(11, '\0')
                                + std::string("\xff\xff\xff\x00\x00\x5d\x00\x00", 8);
    const std::string floatTile = tiffBytes({{256, 16}, {257, 16}, {258, 32}, {259, 8}, {262, 1}, {277, 1},
                                             {322, 16384}, {323, 16384}, {324, 0}, {325, 225}, {339, 3}},
                                            std::string(225, '\x40'));
    struct Case { const char* name; std::string bytes; std::string reason; };
    const std::string strips = "it declares 16384 x 16384 pixels of 32 bits in strips of 16384 rows, but strip 0 holds ";
    const Case cases[] = {
        {"deflate-tile.tif", floatTile,
         "it declares 16 x 16 pixels of 32 bits in tiles of 16384 x 16384 pixels, but tile 0 holds 225 bytes of "
         "Deflate data, which decode to at most 232200 of the 1073741824 bytes it takes"},
        {"zstd.tif", stripTiff(16384, COMPRESSION_ZSTD, garbage), strips + "30 bytes that are no ZSTD data"},
        {"lzma.tif", stripTiff(16384, COMPRESSION_LZMA, garbage), strips + "30 bytes that are no LZMA data"},
        {"zstd-run.tif", stripTiff(16384, COMPRESSION_ZSTD, zstdRun),
         strips + "10 bytes of ZSTD data, which decode to at most 131072 of the 1073741824 bytes it takes"},
        {"xz-chunk.tif", stripTiff(16384, COMPRESSION_LZMA, xzChunk),
         strips + "32 bytes of LZMA data, which decode to at most 8192 of the 1073741824 bytes it takes"},
        // Layouts on which FreeImage's loader aborts the process.
        {"eight-bits.tif",
         tiffBytes({{256, 5}, {257, 3}, {258, 1}, {259, 1}, {262, 1}, {273, 0}, {277, 8}, {278, 3}, {279, 15}},
                   std::string(15, '\0')),
         "it declares 8 samples of 1 bits per pixel, a layout that is not read"},
        {"float-cmyk.tif",
         tiffBytes({{256, 5}, {257, 3}, {258, 32}, {259, 1}, {262, 5}, {273, 0}, {277, 4}, {278, 3}, {279, 240},
                    {339, 3}},
                   std::string(240, '\0')),
         "it declares floating-point CMYK samples, a layout that is not read"},
        {"planar-bits.tif",
         tiffBytes({{256, 5}, {257, 1}, {258, 1}, {259, 1}, {262, 1}, {273, 0}, {277, 1}, {278, 1}, {279, 1},
                    {284, 2}},
                   std::string(1, '\0')),
         "it declares 1 samples of 1 bits per pixel in separate planes, a layout that is not read"},
        {"two-inks.tif",
         tiffBytes({{256, 5}, {257, 3}, {258, 8}, {259, 1}, {262, 5}, {273, 0}, {277, 2}, {278, 3}, {279, 30}},
                   std::string(30, '\0')),
         "it declares 2 CMYK samples per pixel, fewer than the four inks, a layout that is not read"},
        // No codec for it: FreeImage would allocate the image before libtiff says so.
        {"unknown-codec.tif", stripTiff(16384, 8197, garbage),
         "its TIFF data are in a compression (8197) that no decoder here reads"},
    };
    const FreeImageFiles files;
    for (const Case& c : cases) {
        const std::wstring path = files.write(c.name, c.bytes);
        const vk::testing::ChildOutcome outcome = readUnderAddressSpaceCap(path);
        EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.report;
        EXPECT_EQ(outcome.report, "refused: " + c.reason) << c.name;
    }
}

// Data whose form is right but which libtiff cannot decode fail the read
// with libtiff's reason, through FreeImage and through libtiff alone.
TEST(TiffDeclaredImage, DataThatCannotBeDecodedFailTheReadSayingWhy)
{
    const std::string notDeflate(200, '\x40');
    const auto grey = [&notDeflate](unsigned bits, unsigned samples) {
        return tiffBytes({{256, 64}, {257, 64}, {258, bits}, {259, 8}, {262, 1}, {273, 0}, {277, samples},
                          {278, 64}, {279, 200}},
                         notDeflate);
    };
    const FreeImageFiles files;
    for (const auto& [name, bytes] : {std::pair{"grey8.tif", grey(8, 1)}, {"greya16.tif", grey(16, 2)}}) {
        vk::Image<float> image(2, 2, 1, 1);
        std::string refusal;
        EXPECT_FALSE(readImageIntoImageBase(files.write(name, bytes), image, false, nullptr, &refusal)) << name;
        EXPECT_THAT(refusal, ::testing::StartsWith("its pixel data cannot be decoded (ZIPDecode: ")) << name;
        EXPECT_TRUE(image.isEmpty()) << name;
    }
}

// Sound files compress flat data as far as their codecs go; the bounds of
// each strip and tile stay below that, and the pixels read back.
TEST(TiffDeclaredImage, SoundCompressedFilesReadTheirValues)
{
    struct Case { const char* name; TiffLayout layout; std::uint32_t side; bool flat; };
    const auto make = [](std::uint16_t bits, std::uint16_t format, std::uint16_t samples, std::uint16_t compression,
                         std::uint16_t predictor, std::uint32_t tile, std::uint32_t rows) {
        TiffLayout l;
        l.bits = bits;
        l.sampleFormat = format;
        l.samples = samples;
        l.photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        l.compression = compression;
        l.predictor = predictor;
        l.tile = tile;
        l.rowsPerStrip = rows;
        return l;
    };
    const Case cases[] = {
        {"flat-zstd.tif", make(8, SAMPLEFORMAT_UINT, 1, COMPRESSION_ZSTD, 1, 0, 4096), 4096, true},
        {"flat-lzma-rgba16.tif", make(16, SAMPLEFORMAT_UINT, 4, COMPRESSION_LZMA, 1, 0, 2048), 2048, true},
        {"flat-zstd-float-tiles.tif", make(32, SAMPLEFORMAT_IEEEFP, 1, COMPRESSION_ZSTD, 3, 512, 0), 2048, true},
        {"flat-deflate-tiles.tif", make(8, SAMPLEFORMAT_UINT, 1, COMPRESSION_ADOBE_DEFLATE, 1, 1024, 0), 2048, true},
        {"lzma-predictor.tif", make(8, SAMPLEFORMAT_UINT, 1, COMPRESSION_LZMA, 2, 0, 64), 2048, false},
        {"zstd-rgb.tif", make(8, SAMPLEFORMAT_UINT, 3, COMPRESSION_ZSTD, 2, 256, 0), 2048, false},
    };
    const auto value = [](const Case& c, std::uint32_t x, std::uint32_t y, std::uint32_t ch) -> std::uint32_t {
        return c.flat ? 200 : (x * 37 + y * 11 + ch * 71 + 5) % 256;
    };
    const FreeImageFiles files;
    for (const Case& c : cases) {
        ASSERT_TRUE(KELMIRO::utils::testing::writeTiff(
            files.narrowPath(c.name), c.side, c.side, c.layout,
            [&](std::uint32_t x, std::uint32_t y, std::uint32_t ch) -> std::uint32_t {
                const std::uint32_t v = value(c, x, y, ch);
                if (c.layout.sampleFormat != SAMPLEFORMAT_IEEEFP)
                    return c.layout.bits == 16 ? v * 257 : v;
                const float f = float(v) / 255.0f;
                std::uint32_t bits = 0;
                std::memcpy(&bits, &f, 4);
                return bits;
            }))
            << c.name;
        vk::Image<float> image;
        std::string refusal;
        ASSERT_TRUE(readImageIntoImageBase(files.path(c.name), image, false, nullptr, &refusal))
            << c.name << ": " << refusal;
        ASSERT_EQ(image.width(), c.side) << c.name;
        const std::uint32_t channels = std::uint32_t(image.channels());
        std::uint64_t wrong = 0;
        for (std::uint32_t y = 0; y < c.side; y += 7)
            for (std::uint32_t x = 0; x < c.side; ++x)
                for (std::uint32_t ch = 0; ch < channels; ++ch)
                    if (std::abs(image(x, y, 0, ch) - float(value(c, x, y, ch)) / 255.0f) > 1e-6f && wrong++ == 0)
                        ADD_FAILURE() << c.name << " at " << x << "," << y << "," << ch;
        EXPECT_EQ(wrong, 0u) << c.name;
    }
}

// Uncompressed YCbCr with 2 x 2 chroma subsampling, as libtiff writes it:
// each data unit holds four Y, then Cb and Cr, half the bytes of full RGB
// rows. It reads, its colours those of the standard conversion.
TEST(TiffDeclaredImage, SubsampledYCbCrReadsItsColours)
{
    const std::uint32_t side = 2048;
    const auto luma = [](std::uint32_t x, std::uint32_t y) { return 60 + (x * 7 + y * 3) % 130; };
    const auto cb = [](std::uint32_t bx, std::uint32_t by) { return 88 + (bx * 5 + by) % 80; };
    const auto cr = [](std::uint32_t bx, std::uint32_t by) { return 98 + (bx + by * 3) % 60; };
    std::string units;
    for (std::uint32_t by = 0; by < side / 2; ++by)
        for (std::uint32_t bx = 0; bx < side / 2; ++bx) {
            for (std::uint32_t dy = 0; dy < 2; ++dy)
                for (std::uint32_t dx = 0; dx < 2; ++dx)
                    units += char(luma(2 * bx + dx, 2 * by + dy));
            units += char(cb(bx, by));
            units += char(cr(bx, by));
        }
    const FreeImageFiles files;
    const std::string path = files.narrowPath("ycbcr.tif");
    {
        TIFF* tiff = TIFFOpen(path.c_str(), "wl");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, side);
        ASSERT_EQ(TIFFStripSize(tiff), tmsize_t(units.size()));
        ASSERT_EQ(TIFFWriteEncodedStrip(tiff, 0, units.data(), tmsize_t(units.size())), tmsize_t(units.size()));
        TIFFClose(tiff);
    }
    vk::Image<float> image;
    std::string refusal;
    ASSERT_TRUE(readImageIntoImageBase(files.path("ycbcr.tif"), image, true, nullptr, &refusal)) << refusal;
    ASSERT_EQ(image.width(), side);
    ASSERT_EQ(image.height(), side);
    ASSERT_EQ(image.channels(), 3u);
    std::uint64_t wrong = 0;
    for (std::uint32_t y = 0; y < side; y += 5)
        for (std::uint32_t x = 0; x < side; ++x) {
            const double yv = luma(x, y), b = double(cb(x / 2, y / 2)) - 128, r = double(cr(x / 2, y / 2)) - 128;
            const double rgb[3] = {yv + 1.402 * r, yv - 0.344136 * b - 0.714136 * r, yv + 1.772 * b};
            for (unsigned c = 0; c < 3; ++c)
                if (std::abs(image(x, y, 0, c) * 255.0 - std::clamp(rgb[c], 0.0, 255.0)) > 1.5 && wrong++ == 0)
                    ADD_FAILURE() << "at " << x << "," << y << "," << c << ": " << image(x, y, 0, c) * 255.0
                                  << " for " << rgb[c];
        }
    EXPECT_EQ(wrong, 0u);
}

} // namespace

namespace {

// A JPEG-compressed TIFF as libtiff (tiffcp -c jpeg, GraphicsMagick,
// oiiotool) writes it: abbreviated JPEG streams in each strip or tile, their
// tables in JPEGTables; RGB as YCbCr with 2 x 2 chroma subsampling.
bool writeJpegTiff(const std::string& path, std::uint32_t width, std::uint32_t height, bool colour,
                   std::uint32_t tile, std::uint32_t rowsPerStrip,
                   const std::function<unsigned char(std::uint32_t, std::uint32_t, std::uint32_t)>& sample)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "wl");
    if (tiff == nullptr)
        return false;
    const std::uint32_t samples = colour ? 3 : 1;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
    if (colour)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const std::uint32_t across = tile != 0 ? tile : width;
    const std::uint32_t down = tile != 0 ? tile : rowsPerStrip;
    if (tile != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    }
    std::vector<unsigned char> segment(std::size_t(across) * down * samples);
    bool written = true;
    for (std::uint32_t y0 = 0; y0 < height; y0 += down)
        for (std::uint32_t x0 = 0; x0 < width; x0 += across) {
            const std::uint32_t rows = tile != 0 ? down : std::min(down, height - y0);
            for (std::uint32_t y = 0; y < rows; ++y)
                for (std::uint32_t x = 0; x < across; ++x)
                    for (std::uint32_t c = 0; c < samples; ++c)
                        segment[(std::size_t(y) * across + x) * samples + c]
                            = sample(std::min(x0 + x, width - 1), std::min(y0 + y, height - 1), c);
            if (tile != 0)
                written = written && TIFFWriteTile(tiff, segment.data(), x0, y0, 0, 0) >= 0;
            else
                written = written
                          && TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, 0), segment.data(),
                                                   tmsize_t(std::size_t(across) * rows * samples))
                                 >= 0;
        }
    TIFFClose(tiff);
    return written;
}

} // namespace

namespace {

// A TIFF declaring 16384 x 16384 pixels whose one strip is the JPEG of a
// 16 x 16 image, with its tables, under a cap of 256 MiB of address space:
// refused for its frame, which libtiff would decode into the strip's corner
// only, and, with the frame made to declare the strip's extent, from its
// scans, which cannot hold it.
TEST(TiffDeclaredImage, JpegStripThatCannotHoldItsExtentIsRefused)
{
    KELMIRO::utils::testing::PixelLimitVariable unset(nullptr);
    const FreeImageFiles files;
    const auto smooth = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        return static_cast<unsigned char>(40 + x * 5 + y * 3 + c * 20);
    };
    for (const bool colour : {true, false})
    for (const bool fullFrame : {false, true}) {
        const std::string small = files.narrowPath("small.tif");
        ASSERT_TRUE(writeJpegTiff(small, 16, 16, colour, 0, 16, smooth));
        std::vector<unsigned char> strip;
        std::vector<unsigned char> tables;
        {
            TIFF* tiff = TIFFOpen(small.c_str(), "r");
            ASSERT_NE(tiff, nullptr);
            const tmsize_t rawBytes = TIFFRawStripSize(tiff, 0);
            ASSERT_GT(rawBytes, 0);
            strip.resize(std::size_t(rawBytes));
            ASSERT_EQ(TIFFReadRawStrip(tiff, 0, strip.data(), rawBytes), rawBytes);
            std::uint32_t tableBytes = 0;
            void* tableData = nullptr;
            ASSERT_EQ(TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &tableBytes, &tableData), 1);
            tables.assign(static_cast<unsigned char*>(tableData), static_cast<unsigned char*>(tableData) + tableBytes);
            TIFFClose(tiff);
        }
        if (fullFrame) {
            // Height and width of the baseline frame, big-endian, after its
            // marker, length and precision.
            std::size_t at = 2;
            while (at + 9 < strip.size() && !(strip[at] == 0xFF && strip[at + 1] == 0xC0))
                ++at;
            ASSERT_LT(at + 9, strip.size());
            for (const std::size_t field : {at + 5, at + 7}) {
                strip[field] = 0x40;
                strip[field + 1] = 0x00;
            }
        }
        const std::string name = std::string(colour ? "forged-ycbcr" : "forged-grey") + (fullFrame ? "-full" : "")
                                 + ".tif";
        {
            TIFF* tiff = TIFFOpen(files.narrowPath(name).c_str(), "wl");
            ASSERT_NE(tiff, nullptr);
            TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16384);
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 16384);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16384);
            TIFFSetField(tiff, TIFFTAG_JPEGTABLES, std::uint32_t(tables.size()), tables.data());
            ASSERT_EQ(TIFFWriteRawStrip(tiff, 0, strip.data(), tmsize_t(strip.size())), tmsize_t(strip.size()));
            TIFFClose(tiff);
        }
        const vk::testing::ChildOutcome outcome = readUnderAddressSpaceCap(files.path(name));
        EXPECT_EQ(outcome.status, 0) << name << ": " << outcome.report;
        const std::string start = "refused: it declares 16384 x 16384 pixels of (24|8) bits in strips of 16384 "
                                  "rows, but strip 0 holds [0-9]+ bytes of JPEG data, ";
        EXPECT_THAT(outcome.report,
                    ::testing::MatchesRegex(start
                                            + (fullFrame ? "whose scan 1 needs at least [0-9]+ bytes of coded data "
                                                           "for 16384 x 16384 pixels, but has [0-9]+ bytes"
                                                         : "whose frame declares 16 x 16 pixels, fewer than the "
                                                           "16384 x 16384 it is decoded into")))
            << name;
    }
}

// Rewrites the first directory's strip offsets and byte counts of a
// little-endian classic TIFF, whose arrays libtiff writes as LONG or SHORT:
// strip i points at `offset(i)` with `size(i)` bytes.
void pointStrips(std::string& bytes, const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& offset,
                 const std::function<std::uint32_t(std::uint32_t, std::uint32_t)>& size)
{
    const auto u16 = [&bytes](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8;
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    struct Array { std::size_t at = 0; std::uint32_t width = 4; };
    const auto value = [&](const Array& a, std::uint32_t i) { return a.width == 2 ? u16(a.at + 2 * i) : u32(a.at + 4 * i); };
    const auto put = [&bytes](const Array& a, std::uint32_t i, std::uint32_t v) {
        for (std::uint32_t k = 0; k < a.width; ++k)
            bytes[a.at + a.width * i + k] = char((v >> (8 * k)) & 0xFF);
    };
    const std::size_t directory = u32(4);
    Array offsets, sizes;
    std::uint32_t count = 0;
    for (std::uint32_t e = 0; e < u16(directory); ++e) {
        const std::size_t entry = directory + 2 + 12 * std::size_t(e);
        Array* array = u16(entry) == TIFFTAG_STRIPOFFSETS ? &offsets : u16(entry) == TIFFTAG_STRIPBYTECOUNTS ? &sizes : nullptr;
        if (array == nullptr)
            continue;
        array->width = u16(entry + 2) == TIFF_SHORT ? 2 : 4;
        array->at = u32(entry + 8);
        count = u32(entry + 4);
    }
    ASSERT_GT(count * offsets.width, 4u);
    ASSERT_GT(count * sizes.width, 4u);
    const std::uint32_t firstOffset = value(offsets, 0), firstSize = value(sizes, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        put(offsets, i, offset(i, firstOffset));
        put(sizes, i, size(i, firstSize));
    }
}

// Strips that share their data: one stored once for all, as writers that
// share identical strips store them, reads; strips whose data overlap (each
// a byte longer than the last, from one offset) are refused before their
// walks, which would read the file once for every strip.
TEST(TiffDeclaredImage, StripsSharingTheirDataReadOnceStoredAndAreRefusedOverlapping)
{
    const FreeImageFiles files;
    const auto flat = [](std::uint32_t, std::uint32_t, std::uint32_t) { return static_cast<unsigned char>(90); };
    ASSERT_TRUE(writeJpegTiff(files.narrowPath("strips.tif"), 64, 512, false, 0, 8, flat));
    const std::string written = files.bytes("strips.tif");

    std::string shared = written;
    pointStrips(shared, [](std::uint32_t, std::uint32_t first) { return first; },
                [](std::uint32_t, std::uint32_t first) { return first; });
    vk::Image<float> image;
    ASSERT_TRUE(readsAsTexture(files.write("shared.tif", shared), image, 64, 512, 1));
    EXPECT_NEAR(image(63, 511, 0, 0), 90.0f / 255.0f, 2.0f / 255.0f);

    std::string overlapping = written;
    pointStrips(overlapping, [](std::uint32_t, std::uint32_t first) { return first; },
                [](std::uint32_t i, std::uint32_t first) { return first + i; });
    std::string refusal;
    EXPECT_FALSE(readImageIntoImageBase(files.write("overlapping.tif", overlapping), image, false, nullptr, &refusal));
    EXPECT_THAT(refusal, ::testing::MatchesRegex("it declares 64 x 512 pixels of 8 bits in strips of 8 rows, but the "
                                                 "data of its strips add up to [0-9]+ bytes in a file of [0-9]+ "
                                                 "bytes: they overlap"));
}

// JPEG-compressed TIFFs as libtiff writes them read their pixels: strips
// with a short last one, tiles reaching past the image, grey and YCbCr, and
// a flat image, whose scans hold the least coded data there is.
TEST(TiffDeclaredImage, SoundJpegCompressedFilesReadTheirPixels)
{
    struct Case { const char* name; std::uint32_t side; bool colour; std::uint32_t tile; std::uint32_t rows; bool flat; };
    const Case cases[] = {
        {"jpeg-strips.tif", 300, true, 0, 16, false},
        {"jpeg-tiles.tif", 300, true, 64, 0, false},
        {"jpeg-grey-strips.tif", 300, false, 0, 48, false},
        {"jpeg-flat-tiles.tif", 4096, false, 256, 0, true},
    };
    const FreeImageFiles files;
    for (const Case& c : cases) {
        const auto sample = [&c](std::uint32_t x, std::uint32_t y, std::uint32_t ch) {
            return static_cast<unsigned char>(c.flat ? 77 : 20 + x / 3 + y / 4 + ch * 30);
        };
        ASSERT_TRUE(writeJpegTiff(files.narrowPath(c.name), c.side, c.side, c.colour, c.tile, c.rows, sample))
            << c.name;
        vk::Image<float> image;
        const std::uint32_t channels = c.colour ? 3 : 1;
        ASSERT_TRUE(readsAsTexture(files.path(c.name), image, c.side, c.side, channels)) << c.name;
        double largest = 0;
        for (std::uint32_t y = 0; y < c.side; y += 3)
            for (std::uint32_t x = 0; x < c.side; ++x)
                for (std::uint32_t ch = 0; ch < channels; ++ch)
                    largest = std::max(largest, std::abs(image(x, y, 0, ch) * 255.0 - sample(x, y, ch)));
        EXPECT_LT(largest, 12.0) << c.name; // a lossy codec, and subsampled chroma
    }
}

} // namespace

namespace {

// The raw bytes of strip 0 of a TIFF, with its JPEGTables where it has them.
struct RawStrip
{
    std::vector<unsigned char> data;
    std::vector<unsigned char> tables;
};

RawStrip rawStrip(const std::string& path)
{
    RawStrip raw;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr)
        return raw;
    const tmsize_t bytes = TIFFRawStripSize(tiff, 0);
    raw.data.resize(std::size_t(std::max<tmsize_t>(bytes, 0)));
    if (TIFFReadRawStrip(tiff, 0, raw.data.data(), bytes) != bytes)
        raw.data.clear();
    std::uint32_t tableBytes = 0;
    void* tables = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &tableBytes, &tables) == 1)
        raw.tables.assign(static_cast<unsigned char*>(tables), static_cast<unsigned char*>(tables) + tableBytes);
    TIFFClose(tiff);
    return raw;
}

// A bilevel image in one strip, as tiffcp -c g4 and ImageMagick's Group4
// write it: white at zero, one strip. `compression` is a fax codec, with
// `group3` its options.
bool writeFaxTiff(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                  const std::function<bool(std::uint32_t, std::uint32_t)>& black)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "wl");
    if (tiff == nullptr)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
    std::vector<unsigned char> row((width + 7) / 8);
    bool written = true;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (std::uint32_t x = 0; x < width; ++x)
            if (black(x, y))
                row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        written = written && TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return written;
}

// The same file with its strip cut to the first `keep` bytes, as a copy
// that ended early leaves it.
bool writeCutCopy(const std::string& from, const std::string& to, std::size_t keep)
{
    const RawStrip raw = rawStrip(from);
    TIFF* in = TIFFOpen(from.c_str(), "r");
    TIFF* out = TIFFOpen(to.c_str(), "wl");
    if (in == nullptr || out == nullptr || raw.data.size() < keep) {
        if (in != nullptr)
            TIFFClose(in);
        if (out != nullptr)
            TIFFClose(out);
        return false;
    }
    for (const ttag_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP}) {
        std::uint32_t value = 0;
        TIFFGetField(in, tag, &value);
        TIFFSetField(out, tag, value);
    }
    for (const ttag_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC, TIFFTAG_COMPRESSION}) {
        std::uint16_t value = 0;
        TIFFGetField(in, tag, &value);
        TIFFSetField(out, tag, value);
    }
    if (!raw.tables.empty())
        TIFFSetField(out, TIFFTAG_JPEGTABLES, std::uint32_t(raw.tables.size()), raw.tables.data());
    const bool written = TIFFWriteRawStrip(out, 0, const_cast<unsigned char*>(raw.data.data()), tmsize_t(keep)) >= 0;
    TIFFClose(in);
    TIFFClose(out);
    return written;
}

bool faxPattern(std::uint32_t x, std::uint32_t y)
{
    return (x / 5 + y / 3) % 4 == 0 || (x * 7 + y * 13) % 61 == 0;
}

// A strip whose data end before its rows do is refused, under a cap of 256
// MiB of address space: a G4 file declaring 16384 x 16384 pixels whose
// strip ends after 10 bytes, too few for a bit a row, before anything of
// its size is allocated; fax data of each codec and a JPEG strip cut short
// as cut off. The decoders only warn of these and fill the rest.
TEST(TiffDeclaredImage, StripsThatEndBeforeTheirRowsAreRefusedAsCutOff)
{
    KELMIRO::utils::testing::PixelLimitVariable unset(nullptr);
    const FreeImageFiles files;
    const auto white = [](std::uint32_t, std::uint32_t) { return false; };
    ASSERT_TRUE(writeFaxTiff(files.narrowPath("white-g4.tif"), 16384, 16384, COMPRESSION_CCITTFAX4, white));
    ASSERT_TRUE(writeFaxTiff(files.narrowPath("rle.tif"), 1000, 800, COMPRESSION_CCITTRLE, faxPattern));
    ASSERT_TRUE(writeFaxTiff(files.narrowPath("g3.tif"), 1000, 800, COMPRESSION_CCITTFAX3, faxPattern));
    // A page written at the top: the cut falls into white rows.
    ASSERT_TRUE(writeFaxTiff(files.narrowPath("g4.tif"), 1000, 800, COMPRESSION_CCITTFAX4,
                             [](std::uint32_t x, std::uint32_t y) { return y < 400 && faxPattern(x, y); }));
    ASSERT_TRUE(writeJpegTiff(files.narrowPath("jpeg.tif"), 300, 300, true, 0, 300,
                              [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
                                  return static_cast<unsigned char>((x * 7 + y * 3 + c * 50) % 256);
                              }));
    const std::string cutOff = "refused: it is cut off: a strip or tile of its pixel data ends before its rows do";
    struct Case { const char* from; std::size_t keep; std::string reason; };
    const Case cases[] = {
        // The whole file holds a bit a row: only the memory of its texture
        // is beyond the cap.
        {"white-g4.tif", rawStrip(files.narrowPath("white-g4.tif")).data.size(),
         "refused: it declares 16384 x 16384 pixels, which take 1056 MiB to read"},
        {"white-g4.tif", 10,
         "refused: it declares 16384 x 16384 pixels of 1 bits in strips of 16384 rows, but strip 0 holds 10 bytes of "
         "G4 data, which code at most 80 of the 16384 rows it takes"},
        {"g4.tif", rawStrip(files.narrowPath("g4.tif")).data.size() - 20, cutOff + " (Fax4Decode: Premature EOF"},
        {"rle.tif", rawStrip(files.narrowPath("rle.tif")).data.size() / 2, cutOff + " (Fax3DecodeRLE: Premature EOF"},
        {"g3.tif", rawStrip(files.narrowPath("g3.tif")).data.size() / 2, cutOff},
        {"jpeg.tif", rawStrip(files.narrowPath("jpeg.tif")).data.size() - 40,
         cutOff + " (JPEGLib: Premature end of JPEG file)"},
    };
    for (const Case& c : cases) {
        const std::string name = "cut-" + std::to_string(c.keep) + "-" + c.from;
        ASSERT_TRUE(writeCutCopy(files.narrowPath(c.from), files.narrowPath(name), c.keep)) << name;
        const vk::testing::ChildOutcome outcome = readUnderAddressSpaceCap(files.path(name));
        EXPECT_EQ(outcome.status, 0) << name << ": " << outcome.report;
        EXPECT_THAT(outcome.report, ::testing::StartsWith(c.reason)) << name;
    }
}

// Whole fax files read their pixels, black where the pattern is; a white
// G4 page needs a bit a row.
TEST(TiffDeclaredImage, SoundFaxFilesReadTheirPixels)
{
    const FreeImageFiles files;
    struct Case { const char* name; std::uint16_t compression; std::uint32_t side; bool white; };
    const Case cases[] = {
        {"g4.tif", COMPRESSION_CCITTFAX4, 1000, false},
        {"g3.tif", COMPRESSION_CCITTFAX3, 1000, false},
        {"rle.tif", COMPRESSION_CCITTRLE, 1000, false},
        {"white-g4.tif", COMPRESSION_CCITTFAX4, 4096, true},
    };
    for (const Case& c : cases) {
        const auto black = [&c](std::uint32_t x, std::uint32_t y) { return !c.white && faxPattern(x, y); };
        ASSERT_TRUE(writeFaxTiff(files.narrowPath(c.name), c.side, c.side, c.compression, black)) << c.name;
        vk::Image<float> image;
        std::string refusal;
        ASSERT_TRUE(readImageIntoImageBase(files.path(c.name), image, false, nullptr, &refusal))
            << c.name << ": " << refusal;
        ASSERT_EQ(image.width(), c.side) << c.name;
        ASSERT_EQ(image.height(), c.side) << c.name;
        std::uint64_t wrong = 0;
        for (std::uint32_t y = 0; y < c.side; ++y)
            for (std::uint32_t x = 0; x < c.side; ++x)
                if (image(x, y, 0, 0) != (black(x, y) ? 0.0f : 1.0f) && wrong++ == 0)
                    ADD_FAILURE() << c.name << " at " << x << "," << y;
        EXPECT_EQ(wrong, 0u) << c.name;
    }
}

} // namespace

namespace {

// A JPEG strip that libjpeg cannot decode (its Huffman tables are in the
// JPEGTables the copy left out) fails the read with libjpeg's reason.
TEST(TiffDeclaredImage, JpegStripThatCannotBeDecodedFailsTheReadSayingWhy)
{
    const FreeImageFiles files;
    ASSERT_TRUE(writeJpegTiff(files.narrowPath("jpeg.tif"), 64, 64, false, 0, 64,
                              [](std::uint32_t x, std::uint32_t y, std::uint32_t) {
                                  return static_cast<unsigned char>(x * 3 + y);
                              }));
    RawStrip raw = rawStrip(files.narrowPath("jpeg.tif"));
    ASSERT_FALSE(raw.tables.empty());
    TIFF* tiff = TIFFOpen(files.narrowPath("no-tables.tif").c_str(), "wl");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 64);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
    ASSERT_GE(TIFFWriteRawStrip(tiff, 0, raw.data.data(), tmsize_t(raw.data.size())), 0);
    TIFFClose(tiff);
    vk::Image<float> image;
    std::string refusal;
    EXPECT_FALSE(readImageIntoImageBase(files.path("no-tables.tif"), image, false, nullptr, &refusal));
    EXPECT_THAT(refusal, ::testing::StartsWith("its pixel data cannot be decoded (JPEGLib: ")) << refusal;
    EXPECT_TRUE(image.isEmpty());
}

} // namespace
