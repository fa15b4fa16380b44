#include "utils/detail/JpegDeclaredImage.h"

#include "utils/FreeImageReading.h"
#include "utils/testing/CappedImageRead.h"
#include "utils/testing/FreeImageTesting.h"
#include "utils/testing/PixelLimitVariable.h"
#include "vk/base/testing/ChildProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::FreeImageFiles;
using KELMIRO::utils::testing::readUnderAddressSpaceCap;

// What libjpeg is asked to write.
struct Encoding
{
    unsigned width = 77;
    unsigned height = 53;
    J_COLOR_SPACE input = JCS_RGB; // JCS_GRAYSCALE and JCS_CMYK as well
    // Sampling of the first component; the others have 1 x 1.
    int horizontal = 2;
    int vertical = 2;
    bool progressive = false;
    bool arithmetic = false;
    bool optimize = false;
    unsigned restartInterval = 0; // in MCUs
    std::vector<jpeg_scan_info> scans{}; // a scan script of its own, if any
    bool flat = false;
};

unsigned char noise(unsigned x, unsigned y, unsigned c)
{
    std::uint32_t h = x * 73856093u ^ y * 19349663u ^ c * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return static_cast<unsigned char>(h >> 24);
}

std::string encode(const Encoding& e)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = e.width;
    info.image_height = e.height;
    info.input_components = e.input == JCS_GRAYSCALE ? 1 : e.input == JCS_CMYK ? 4 : 3;
    info.in_color_space = e.input;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    info.comp_info[0].h_samp_factor = e.horizontal;
    info.comp_info[0].v_samp_factor = e.vertical;
    for (int c = 1; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (e.progressive)
        jpeg_simple_progression(&info);
    if (!e.scans.empty()) {
        info.scan_info = e.scans.data();
        info.num_scans = int(e.scans.size());
    }
    info.arith_code = e.arithmetic ? TRUE : FALSE;
    info.optimize_coding = e.optimize ? TRUE : FALSE;
    info.restart_interval = e.restartInterval;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(e.width) * unsigned(info.input_components));
    for (unsigned y = 0; y < e.height; ++y) {
        for (unsigned x = 0; x < e.width; ++x)
            for (int c = 0; c < info.input_components; ++c)
                row[x * unsigned(info.input_components) + unsigned(c)]
                    = e.flat ? JSAMPLE(128) : noise(x, y, unsigned(c));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// Where the first marker `code` is, past the start of image.
std::size_t markerAt(const std::string& jpeg, unsigned char code, std::size_t from = 2)
{
    for (std::size_t i = from; i + 1 < jpeg.size(); ++i)
        if ((unsigned char)jpeg[i] == 0xFF && (unsigned char)jpeg[i + 1] == code)
            return i;
    return std::string::npos;
}

// The same file with the frame declaring another extent.
std::string withExtent(std::string jpeg, unsigned width, unsigned height)
{
    std::size_t frame = std::string::npos;
    for (unsigned char code : {0xC0, 0xC1, 0xC2, 0xC9, 0xCA})
        frame = std::min(frame, markerAt(jpeg, code));
    EXPECT_NE(frame, std::string::npos);
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xFF);
    return jpeg;
}

// Start and end of each scan: its SOS marker and the marker after its data.
std::vector<std::pair<std::size_t, std::size_t>> scansOf(const std::string& jpeg)
{
    std::vector<std::pair<std::size_t, std::size_t>> scans;
    for (std::size_t at = markerAt(jpeg, 0xDA); at != std::string::npos; at = markerAt(jpeg, 0xDA, at + 2)) {
        std::size_t end = at + 2 + (std::size_t((unsigned char)jpeg[at + 2]) << 8 | (unsigned char)jpeg[at + 3]);
        while (!((unsigned char)jpeg[end] == 0xFF && (unsigned char)jpeg[end + 1] != 0
                 && ((unsigned char)jpeg[end + 1] < 0xD0 || (unsigned char)jpeg[end + 1] > 0xD7)))
            ++end;
        scans.emplace_back(at, end);
    }
    return scans;
}

// A segment of marker `code` with `payload`.
std::string segment(unsigned char code, const std::string& payload)
{
    const std::size_t length = payload.size() + 2;
    return std::string{char(0xFF), char(code), char(length >> 8), char(length & 0xFF)} + payload;
}

detail::DeclaredImage declaredOf(const FreeImageFiles& files, const std::string& jpeg)
{
    files.write("declared.jpg", jpeg);
    const int descriptor = ::open(files.narrowPath("declared.jpg").c_str(), O_RDONLY);
    EXPECT_GE(descriptor, 0);
    const detail::DeclaredImage declared = detail::jpegDeclaredImage(detail::FileBytes(descriptor, jpeg.size()));
    ::close(descriptor);
    return declared;
}

class JpegDeclaredImageTest : public ::testing::Test
{
protected:
    FreeImageFiles files;
};

// What readImageIntoImageBase gives must be what FreeImage's own decode of
// the file (flags 0) gives, for every layout encoders write.
TEST_F(JpegDeclaredImageTest, SoundFilesReadWithTheDecodersOwnPixels)
{
    // Spectral selection only, DC of each component alone: other encoders'
    // layout, unlike libjpeg's standard script.
    const std::vector<jpeg_scan_info> spectral = {
        {1, {0}, 0, 0, 0, 0}, {1, {1}, 0, 0, 0, 0}, {1, {2}, 0, 0, 0, 0}, {1, {0}, 1, 5, 0, 0},
        {1, {0}, 6, 63, 0, 0}, {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0},
    };
    // A refinement of every band, several bits deep.
    const std::vector<jpeg_scan_info> deep = {
        {1, {0}, 0, 0, 0, 3}, {1, {0}, 1, 63, 0, 3}, {1, {0}, 0, 0, 3, 2}, {1, {0}, 1, 63, 3, 2},
        {1, {0}, 0, 0, 2, 1}, {1, {0}, 1, 63, 2, 1}, {1, {0}, 1, 63, 1, 0}, {1, {0}, 0, 0, 1, 0},
    };
    // Sequential, one scan per component: libjpeg buffers the whole image.
    const std::vector<jpeg_scan_info> perComponent = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};

    struct Case { Encoding encoding; const char* why; };
    std::vector<Case> cases = {
        {{}, "baseline 4:2:0"},
        {{.horizontal = 2, .vertical = 1}, "baseline 4:2:2"},
        {{.horizontal = 1, .vertical = 1}, "baseline 4:4:4"},
        {{.input = JCS_GRAYSCALE, .horizontal = 1, .vertical = 1}, "grey"},
        {{.input = JCS_CMYK, .horizontal = 1, .vertical = 1}, "CMYK"},
        {{.optimize = true, .restartInterval = 3}, "optimised Huffman codes and restart markers"},
        {{.progressive = true}, "progressive 4:2:0"},
        {{.input = JCS_GRAYSCALE, .horizontal = 1, .vertical = 1, .progressive = true}, "progressive grey"},
        {{.input = JCS_CMYK, .horizontal = 1, .vertical = 1, .progressive = true}, "progressive CMYK"},
        {{.progressive = true, .optimize = true, .restartInterval = 2}, "progressive with restart markers"},
        {{.arithmetic = true, .restartInterval = 5}, "arithmetic sequential"},
        {{.progressive = true, .arithmetic = true}, "arithmetic progressive"},
        {{.horizontal = 1, .vertical = 1, .scans = spectral}, "progressive by spectral selection"},
        {{.input = JCS_GRAYSCALE, .horizontal = 1, .vertical = 1, .scans = deep}, "three refinement bits"},
        {{.horizontal = 1, .vertical = 1, .scans = perComponent}, "sequential, a scan per component"},
    };
    for (bool flat : {false, true}) {
        for (Case c : cases) {
            c.encoding.flat = flat;
            const std::string name = std::string(c.why) + (flat ? ", flat" : ", noisy");
            const std::string jpeg = encode(c.encoding);
            const std::wstring path = files.write("sound.jpg", jpeg);

            const FreeImageBitmap expected = files.load("sound.jpg");
            ASSERT_TRUE(expected) << name;
            vk::Image<float> image;
            std::string refusal;
            ASSERT_TRUE(readImageIntoImageBase(path, image, false, nullptr, &refusal)) << name << ": " << refusal;
            const unsigned channels = FreeImage_GetBPP(expected.get()) / 8;
            ASSERT_EQ(image.width(), c.encoding.width) << name;
            ASSERT_EQ(image.height(), c.encoding.height) << name;
            ASSERT_EQ(image.channels(), channels) << name;
            const unsigned order[3] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE};
            for (unsigned y = 0; y < c.encoding.height; ++y) {
                const BYTE* line = FreeImage_GetScanLine(expected.get(), int(c.encoding.height - 1 - y));
                for (unsigned x = 0; x < c.encoding.width; ++x)
                    for (unsigned ch = 0; ch < channels; ++ch)
                        ASSERT_EQ(image(x, y, 0, ch),
                                  float(line[x * channels + (channels == 1 ? 0 : order[ch])]) / 255.0f)
                            << name << " at " << x << "," << y << "," << ch;
            }
        }
    }
}

// FreeImage's own JPEG writer, progressive and with application segments
// (EXIF, a comment, Photoshop's) between the header's parts.
TEST_F(JpegDeclaredImageTest, FilesFreeImageWritesWithApplicationSegmentsRead)
{
    const FreeImageBitmap rgb(FreeImage_Allocate(40, 30, 24));
    for (unsigned y = 0; y < 30; ++y) {
        BYTE* line = FreeImage_GetScanLine(rgb.get(), int(y));
        for (unsigned x = 0; x < 120; ++x)
            line[x] = noise(x, y, 0);
    }
    ASSERT_FALSE(files.save(rgb.get(), FIF_JPEG, "progressive.jpg", JPEG_PROGRESSIVE).empty());
    std::string jpeg = files.bytes("progressive.jpg");
    const std::size_t tables = markerAt(jpeg, 0xDB);
    ASSERT_NE(tables, std::string::npos);
    jpeg.insert(tables, segment(0xE1, std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\0", 16))
                            + segment(0xFE, "written by a test") + segment(0xED, std::string(3000, '\xFF')));
    ASSERT_EQ(scansOf(jpeg).size(), 10u);
    files.write("segments.jpg", jpeg);
    const FreeImageBitmap expected = files.load("segments.jpg");
    ASSERT_TRUE(expected);
    vk::Image<float> image;
    std::string refusal;
    ASSERT_TRUE(readImageIntoImageBase(files.path("segments.jpg"), image, false, nullptr, &refusal)) << refusal;
    ASSERT_EQ(image.width(), 40u);
    ASSERT_EQ(image.height(), 30u);
    for (unsigned y = 0; y < 30; ++y)
        for (unsigned x = 0; x < 40; ++x)
            ASSERT_EQ(image(x, y, 0, 0),
                      float(FreeImage_GetScanLine(expected.get(), int(29 - y))[3 * x + FI_RGBA_RED]) / 255.0f);
}

// A flat image is what comes closest to the least coded data: with codes
// optimised for it, libjpeg spends exactly the bound's bits (stuffing aside),
// and a scan one byte shorter is refused.
TEST_F(JpegDeclaredImageTest, FlatImagesHoldExactlyTheLeastCodedData)
{
    struct Case { Encoding encoding; std::size_t scan; std::size_t leastBytes; const char* why; };
    const Case cases[] = {
        // 10 x 7 blocks, 2 bits each.
        {{.width = 80, .height = 56, .input = JCS_GRAYSCALE, .horizontal = 1, .vertical = 1, .optimize = true,
          .flat = true},
         0, 18, "baseline"},
        // Intervals of 4 blocks, one byte each, 17 restart markers.
        {{.width = 80, .height = 56, .input = JCS_GRAYSCALE, .horizontal = 1, .vertical = 1, .optimize = true,
          .restartInterval = 4, .flat = true},
         0, 18 + 34, "restart markers"},
        // 4:2:0 MCUs of 6 blocks: 5 x 4 of them, 240 bits.
        {{.width = 80, .height = 56, .optimize = true, .flat = true}, 0, 30, "interleaved 4:2:0"},
        // The DC scan: a bit per block.
        {{.width = 80, .height = 56, .input = JCS_GRAYSCALE, .horizontal = 1, .vertical = 1, .progressive = true,
          .optimize = true, .flat = true},
         0, 9, "progressive DC"},
        // 14 x 4681 blocks in two end-of-band runs of 32767, 15 bits each.
        {{.width = 112, .height = 37448, .input = JCS_GRAYSCALE, .horizontal = 1, .vertical = 1, .progressive = true,
          .optimize = true, .flat = true},
         1, 4, "progressive AC"},
    };
    for (const Case& c : cases) {
        const std::string jpeg = encode(c.encoding);
        const auto scans = scansOf(jpeg);
        ASSERT_GT(scans.size(), c.scan) << c.why;
        const auto [start, end] = scans[c.scan];
        const std::size_t data
            = start + 2 + (std::size_t((unsigned char)jpeg[start + 2]) << 8 | (unsigned char)jpeg[start + 3]);
        // Bytes 0xFF of the data are followed by a stuffed zero.
        std::size_t stuffed = 0;
        for (std::size_t i = data; i + 1 < end; ++i)
            stuffed += (unsigned char)jpeg[i] == 0xFF && jpeg[i + 1] == 0;
        EXPECT_EQ(end - data - stuffed, c.leastBytes) << c.why;
        const detail::DeclaredImage sound = declaredOf(files, jpeg);
        EXPECT_FALSE(sound.broken) << c.why;
        EXPECT_EQ(sound.refusal, "") << c.why;

        const std::string cut = jpeg.substr(0, data + c.leastBytes - 1) + jpeg.substr(end);
        const detail::DeclaredImage forged = declaredOf(files, cut);
        EXPECT_THAT(forged.refusal, ::testing::HasSubstr("scan " + std::to_string(c.scan + 1) + " needs at least "
                                                         + std::to_string(c.leastBytes) + " bytes of coded data, but "
                                                         "it has "))
            << c.why;
    }
}

// At a scanner's largest map, flat files of every coding stay within the
// bounds, and a progressive one reads whole under the default limits.
TEST_F(JpegDeclaredImageTest, FlatFilesOfTheLargestExtentPassTheWalkAndRead)
{
    KELMIRO::utils::testing::PixelLimitVariable unset(nullptr);
    struct Case { Encoding encoding; bool read; const char* why; };
    const Case cases[] = {
        {{.width = 16384, .height = 4096, .optimize = true, .flat = true}, false, "baseline 4:2:0"},
        {{.width = 16384, .height = 16384, .input = JCS_GRAYSCALE, .horizontal = 1, .vertical = 1, .progressive = true,
          .optimize = true, .restartInterval = 60000, .flat = true},
         true, "progressive grey with long restart intervals"},
        {{.width = 4096, .height = 4096, .progressive = true, .optimize = true, .flat = true}, false,
         "progressive 4:2:0"},
        {{.width = 4096, .height = 4096, .progressive = true, .arithmetic = true, .flat = true}, false,
         "arithmetic progressive 4:2:0"},
    };
    for (const Case& c : cases) {
        const std::string jpeg = encode(c.encoding);
        const detail::DeclaredImage declared = declaredOf(files, jpeg);
        EXPECT_FALSE(declared.broken) << c.why;
        EXPECT_EQ(declared.refusal, "") << c.why;
        EXPECT_EQ(declared.width, c.encoding.width) << c.why;
        if (!c.read)
            continue;
        // Bytes, not floats: the coefficients, the bitmap and the texture
        // take 1 GiB together.
        TextureHolder holder;
        getTexture<unsigned char>(holder);
        std::string refusal;
        ASSERT_TRUE(readFreeImage(files.write("largest.jpg", jpeg), holder, false, nullptr, &refusal))
            << c.why << ": " << refusal;
        const auto texture = getTexture<unsigned char>(holder);
        EXPECT_EQ(texture->width(), c.encoding.width) << c.why;
        EXPECT_EQ((*texture)(16383, 16383, 0, 0), 128) << c.why;
    }
}

// libjpeg keeps every block's coefficients of a progressive or multi-scan
// file, rows and columns of blocks padded to whole MCUs.
TEST_F(JpegDeclaredImageTest, TheCoefficientBufferIsCountedForProgressiveAndMultiScanFiles)
{
    // 1001 x 777 in 4:2:0: 126 x 98 luma blocks, 63 x 49 of each chroma.
    const std::uint64_t coefficients = (126 * 98 + 2 * 63 * 49) * 128;
    const std::vector<jpeg_scan_info> perComponent = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    struct Case { Encoding encoding; std::uint64_t decoderBytes; const char* why; };
    const Case cases[] = {
        {{.width = 1001, .height = 777, .flat = true}, 0, "baseline decodes row by row"},
        {{.width = 1001, .height = 777, .progressive = true, .flat = true}, coefficients, "progressive"},
        {{.width = 1001, .height = 777, .scans = perComponent, .flat = true}, coefficients, "a scan per component"},
        // 4:2:2 pads luma columns to 2: 125.125 blocks make 126, 64 pixel rows 8.
        {{.width = 1001, .height = 64, .horizontal = 2, .vertical = 1, .progressive = true, .flat = true},
         (126 * 8 + 2 * 63 * 8) * 128, "progressive 4:2:2"},
    };
    for (const Case& c : cases) {
        const detail::DeclaredImage declared = declaredOf(files, encode(c.encoding));
        EXPECT_EQ(declared.refusal, "") << c.why;
        EXPECT_EQ(declared.decoderBytes, c.decoderBytes) << c.why;
    }

    // The read is checked against the bitmap and the coefficients together:
    // 65500 x 65500 flat pixels, arithmetic-coded, take no coded data at all.
    KELMIRO::utils::testing::PixelLimitVariable lifted("1000000000000");
    std::string frame = "\x08\xFF\xDC\xFF\xDC\x03";
    for (char id : {'\1', '\2', '\3'})
        frame += std::string{id, '\x11', '\0'};
    const std::string dcScan("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 10);
    const std::string flat = std::string("\xFF\xD8", 2) + segment(0xCA, frame) + segment(0xDA, dcScan) + "\xFF\xD9";
    // The bitmap alone (12 GiB) may fit; with the coefficients no machine
    // this runs on has the memory.
    const std::uint64_t bitmap = std::uint64_t{196504} * 65500;
    const std::uint64_t blocks = std::uint64_t{3} * 8188 * 8188 * 128;
    const std::string mebibytes = std::to_string((bitmap + blocks + (1 << 20) - 1) >> 20) + " MiB";
    const std::wstring path = files.write("flat.jpg", flat);
    const vk::testing::ChildOutcome outcome = readUnderAddressSpaceCap(path);
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_THAT(outcome.report, ::testing::StartsWith("refused: it declares 65500 x 65500 pixels, which take "
                                                      + mebibytes + " to read"));
}

// Forged files of a few hundred bytes, read under a cap of 256 MiB of
// address space: each is refused before the decoder runs, with its reason.
TEST_F(JpegDeclaredImageTest, ForgedFilesAreRefusedBeforeDecodingWithTheReason)
{
    KELMIRO::utils::testing::PixelLimitVariable unset(nullptr);
    const Encoding rgb{.width = 16, .height = 16};
    const Encoding grey{.width = 16, .height = 16, .input = JCS_GRAYSCALE, .horizontal = 1, .vertical = 1};
    const Encoding cmyk{.width = 16, .height = 16, .input = JCS_CMYK, .horizontal = 1, .vertical = 1};
    Encoding progressiveRgb = rgb;
    progressiveRgb.progressive = true;
    Encoding progressiveGrey = grey;
    progressiveGrey.progressive = true;
    Encoding progressiveCmyk = cmyk;
    progressiveCmyk.progressive = true;

    // The last refinement scan once more, 1000 times.
    const std::string sound = encode(progressiveRgb);
    const auto scans = scansOf(sound);
    ASSERT_EQ(scans.size(), 10u);
    std::string repeated = sound.substr(0, scans.back().second);
    for (int i = 0; i < 1000; ++i)
        repeated += sound.substr(scans.back().first, scans.back().second - scans.back().first);
    repeated += "\xFF\xD9";
    // No DC scan before the AC scans.
    const std::string noDc = sound.substr(0, scans[0].first) + sound.substr(scans[0].second);
    // A refinement that skips a bit: the last scan (Ah 1, Al 0) made Ah 2.
    std::string skipped = sound;
    skipped[scans.back().first + 9] = '\x20';
    // 127 scans, each coefficient alone, then refined: a valid progression.
    std::vector<jpeg_scan_info> fine = {{1, {0}, 0, 0, 0, 0}};
    for (int ah : {0, 1})
        for (int k = 1; k < 64; ++k)
            fine.push_back({1, {0}, k, k, ah, 1 - ah});
    Encoding tooMany = grey;
    tooMany.scans = fine;

    // 4:2:0 at 16384^2: 1024 x 1024 MCUs of 6 blocks, 2 bits each.
    const std::string rgbNeeds = "it declares 16384 x 16384 pixels of 24 bits, whose scan 1 needs at least 1572864 "
                                 "bytes of coded data, but it has ";
    struct Case { std::string name; std::string bytes; std::string reason; };
    const Case cases[] = {
        {"progressive-65500.jpg", withExtent(encode(progressiveRgb), 65500, 65500),
         "it declares 65500 x 65500 pixels of 24 bits, whose scan 1 needs at least 12570627 bytes"},
        {"progressive-grey-65500.jpg", withExtent(encode(progressiveGrey), 65500, 65500),
         "it declares 65500 x 65500 pixels of 8 bits, whose scan 1 needs at least 8380418 bytes"},
        {"baseline.jpg", withExtent(encode(rgb), 16384, 16384), rgbNeeds},
        {"progressive.jpg", withExtent(encode(progressiveRgb), 16384, 16384),
         "it declares 16384 x 16384 pixels of 24 bits, whose scan 1 needs at least 786432 bytes"},
        {"grey.jpg", withExtent(encode(grey), 16384, 16384),
         "it declares 16384 x 16384 pixels of 8 bits, whose scan 1 needs at least 1048576 bytes"},
        {"cmyk.jpg", withExtent(encode(cmyk), 16384, 16384),
         "it declares 16384 x 16384 pixels of 24 bits, whose scan 1 needs at least 4194304 bytes"},
        {"progressive-cmyk.jpg", withExtent(encode(progressiveCmyk), 16384, 16384),
         "it declares 16384 x 16384 pixels of 24 bits, whose scan 1 needs at least 2097152 bytes"},
        {"repeated.jpg", repeated,
         "it declares 16 x 16 pixels, but its scan 11 refines coefficients 1 to 63 of component 1 from bit 1 to bit "
         "0, where the scans before it left them at bit 0"},
        {"no-dc.jpg", noDc, "it declares 16 x 16 pixels, but its scan 1 sends coefficients 1 to 5 of component 1 "
                            "before its DC coefficients"},
        {"skipped.jpg", skipped, "it declares 16 x 16 pixels, but its scan 10 refines coefficients 1 to 63 of "
                                 "component 1 from bit 2 to bit 0"},
        {"many-scans.jpg", encode(tooMany), "it declares 16 x 16 pixels in more than 100 scans"},
    };
    for (const Case& c : cases) {
        const std::wstring path = files.write(c.name, c.bytes);
        const vk::testing::ChildOutcome outcome = readUnderAddressSpaceCap(path);
        EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.report;
        EXPECT_THAT(outcome.report, ::testing::StartsWith("refused: " + c.reason)) << c.name;
    }
}

// What libjpeg cannot decode at all stays unreadable, and what the walk
// cannot follow is broken, as for FreeImage.
TEST_F(JpegDeclaredImageTest, HeadersLibjpegRefusesAreUnreadable)
{
    const std::string sound = encode({.width = 16, .height = 16});
    const std::size_t frame = markerAt(sound, 0xC0);
    std::string noHeight = sound;
    noHeight[frame + 5] = noHeight[frame + 6] = 0; // a height left to a DNL marker
    std::string badSampling = sound;
    badSampling[frame + 11] = '\x51';
    std::string unknownComponent = sound;
    unknownComponent[markerAt(sound, 0xDA) + 5] = '\x09';
    std::string lossless = sound;
    lossless[frame + 1] = '\xC3';
    const std::string noScan = sound.substr(0, markerAt(sound, 0xDA)) + "\xFF\xD9";
    struct Case { std::string bytes; bool broken; const char* why; };
    const Case cases[] = {
        {noHeight, true, "no height"},
        {badSampling, true, "sampling factor 5"},
        {unknownComponent, true, "a scan of a component the frame lacks"},
        {noScan, true, "no scan"},
        {sound.substr(0, frame + 6), true, "cut off in the frame header"},
        {lossless, false, "the lossless process"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(declaredOf(files, c.bytes).broken, c.broken) << c.why;
        vk::Image<float> image;
        EXPECT_FALSE(readImageIntoImageBase(files.write("unreadable.jpg", c.bytes), image, false, nullptr)) << c.why;
    }
}

} // namespace
