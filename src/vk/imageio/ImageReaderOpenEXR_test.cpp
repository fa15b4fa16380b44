/*
 * Tests the OpenEXR reader from both of its entrances, file and memory. The fixture writes small
 * files whose pixel values encode their own position, and expectRamp checks element type, shape
 * and values of what comes back. Further tests cover flat compressed files, reuse of one reader
 * after success and failure, and paths that are not files. The death tests read forged files in a
 * child with capped memory and judge the result by its exit code alone.
 */
#include "vk/imageio/ImageReaderOpenEXR.h"

#include "vk/base/testing/AddressSpaceCap.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/image/Image.h"
#include "vk/imageio/testing/ExrTestFiles.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vk {
namespace {

// Gives each test its own temporary folder, a writer for ramp files and a way to load a file's
// bytes for readMemory.
class ImageReaderOpenEXRTest : public ::testing::Test
{
protected:
    // A 3 × 2 file over the given data window origin; channel c of pixel
    // (x, y) holds 100 c + 10 y + x.
    std::filesystem::path writeFile(const char* name, Imf::PixelType type, Imath::V2i origin = {0, 0},
                                    bool chromaticities = false)
    {
        const std::filesystem::path path = folder / name;
        // The display window is 10 × 10 and differs from the data window, so a reader that sized
        // its image by the wrong one would fail. Window corners are inclusive: origin + (2, 1)
        // gives 3 × 2 pixels.
        Imf::Header header(Imath::Box2i({0, 0}, {9, 9}), Imath::Box2i(origin, origin + Imath::V2i(2, 1)));
        if (chromaticities)
            Imf::addChromaticities(header, Imf::Chromaticities({0.7f, 0.3f}, {0.2f, 0.7f}, {0.1f, 0.1f},
                                                               {0.3f, 0.35f}));
        // Channels are interleaved: B at pixel (2, 1) is element (1 * 3 + 2) * 2 + 1 = 11 and
        // holds 112.
        std::vector<float> floats(3 * 2 * 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 2; ++c)
                    floats[(y * 3 + x) * 2 + c] = float(100 * c + 10 * y + x);
        // OpenEXR writes only from a frame buffer of the file's pixel type.
        const std::vector<half> halves(floats.begin(), floats.end());
        const char* base = type == Imf::HALF ? reinterpret_cast<const char*>(halves.data())
                                             : reinterpret_cast<const char*>(floats.data());
        const std::size_t size = type == Imf::HALF ? sizeof(half) : sizeof(float);
        Imf::FrameBuffer frame;
        for (const char* channel : {"A", "B"}) {
            // The channels must be in the header before the OutputFile is built from it.
            header.channels().insert(channel, Imf::Channel(type));
            // The letter gives the channel's place in a pixel, A 0 and B 1. A pixel then spans 2
            // elements and a row of three pixels 6, which are the strides below.
            const std::size_t c = channel[0] - 'A';
            frame.insert(channel, Imf::Slice::Make(type, base + c * size, header.dataWindow(), 2 * size, 6 * size));
        }
        Imf::OutputFile out(path.c_str(), header);
        out.setFrameBuffer(frame);
        out.writePixels(2);
        // The file is completed when out is destroyed on return, so callers get a path they can
        // read at once.
        return path;
    }

    static std::string bytesOf(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Must stay declared before folder, whose initializer calls path() on it.
    const vk::testing::StdTemporaryFolder temporary;
    std::filesystem::path folder = temporary.path();
};

// Checks an image against the ramp of writeFile. Exact comparison works for half too, since whole
// numbers up to 112 are exact in it. A failed ASSERT leaves only this helper, and the calling test
// goes on.
template <class T>
void expectRamp(const ImageBase* image, const char* why)
{
    // The cast gives null for the wrong element type as well as for a null image, so both end at
    // the next line.
    const auto* typed = dynamic_cast<const Image<T>*>(image);
    ASSERT_NE(typed, nullptr) << why;
    ASSERT_EQ(typed->dimensions(), (ImageDimensions{{3, 2}, 1, 2})) << why;
    for (std::uint64_t y = 0; y < 2; ++y)
        for (std::uint64_t x = 0; x < 3; ++x)
            for (std::uint64_t c = 0; c < 2; ++c)
                EXPECT_EQ(float((*typed)(x, y, 0, c)), float(100 * c + 10 * y + x)) << why;
}

TEST_F(ImageReaderOpenEXRTest, ReadsTheFileTypeUnlessATypeIsForced)
{
    const auto halfFile = writeFile("h.exr", Imf::HALF);
    const auto floatFile = writeFile("f.exr", Imf::FLOAT);
    ImageReaderOpenEXR reader;

    ASSERT_TRUE(reader.readFile(halfFile));
    // The temporary unique_ptr lives until the end of the statement, which keeps the raw pointer
    // valid during the call.
    expectRamp<half>(reader.releaseImage().get(), "all-half file as half");
    ASSERT_TRUE(reader.readFile(floatFile));
    expectRamp<float>(reader.releaseImage().get(), "float file as float");
    EXPECT_EQ(reader.releaseImage(), nullptr) << "released once";

    reader.setForceReadingAsFloat(true);
    ASSERT_TRUE(reader.readFile(halfFile));
    expectRamp<float>(reader.releaseImage().get(), "forced float");

    // Float is still forced from the step above, so this also tests that the later call wins.
    reader.setForceReadingAsHalf(true);
    EXPECT_FALSE(reader.isReadingAsFloatForced()) << "one forced type switches the other off";
    ASSERT_TRUE(reader.readFile(floatFile));
    expectRamp<half>(reader.releaseImage().get(), "forced half");

    // The names stay with the reader after the image has been released.
    EXPECT_EQ(reader.getChannelNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(reader.isImageLinearized());
}

// DWA shrinks flat images by far more than deflate can; its colour channels
// are lossy (DCT), its alpha run-length coded and exact.
TEST_F(ImageReaderOpenEXRTest, ReadsFlatDwaFilesWithTheirPixels)
{
    for (const Imf::Compression compression : {Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION})
        for (const Imf::PixelType type : {Imf::HALF, Imf::FLOAT}) {
            const std::string why = "compression " + std::to_string(int(compression)) + ", type "
                                    + std::to_string(int(type));
            const std::filesystem::path path = folder / "flat.exr";
            // At 4096 × 4096 with two channels the pixels take 64 MiB as half and 128 MiB as
            // float, from a far smaller file. The reader's limit on memory per stream byte must
            // still let such files through.
            vk::testing::writeFlatExr(path, 4096, 4096, type, compression, {"A", "R"}, 0.5f);
            ImageReaderOpenEXR reader;
            // With float forced, one cast below serves both file types.
            reader.setForceReadingAsFloat(true);
            ASSERT_TRUE(reader.readFile(path)) << why << ": " << reader.errorMessage();
            const auto image = reader.releaseImage();
            const auto* typed = dynamic_cast<const Image<float>*>(image.get());
            ASSERT_NE(typed, nullptr) << why;
            ASSERT_EQ(typed->dimensions(), (ImageDimensions{{4096, 4096}, 1, 2})) << why;
            EXPECT_EQ(reader.getChannelNames(), (std::vector<std::string>{"A", "R"}));
            // Mismatches are counted, because an EXPECT per pixel could report over 16 million
            // failures.
            std::uint64_t wrong = 0;
            // Channel 0 is A and must match exactly; channel 1 is R and may be off by 1e-3.
            for (std::uint64_t y = 0; y < 4096; ++y)
                for (std::uint64_t x = 0; x < 4096; ++x)
                    wrong += (*typed)(x, y, 0, 0) != 0.5f || std::abs((*typed)(x, y, 0, 1) - 0.5f) > 1e-3f;
            EXPECT_EQ(wrong, 0u) << why;
        }
}

TEST_F(ImageReaderOpenEXRTest, ReadsTheDataWindowWhereverItLies)
{
    ImageReaderOpenEXR reader;
    // The window covers (5, 7) to (7, 8), yet the image is still indexed from (0, 0).
    ASSERT_TRUE(reader.readFile(writeFile("w.exr", Imf::FLOAT, {5, 7})));
    expectRamp<float>(reader.releaseImage().get(), "offset data window");
}

TEST_F(ImageReaderOpenEXRTest, ReadsFromMemoryAsFromAFile)
{
    const std::string bytes = bytesOf(writeFile("m.exr", Imf::FLOAT, {0, 0}, true));
    ImageReaderOpenEXR reader;
    ASSERT_TRUE(reader.readMemory(bytes.data(), bytes.size()));
    expectRamp<float>(reader.releaseImage().get(), "memory");
    ASSERT_TRUE(reader.getPrimaries());
    EXPECT_EQ(reader.getPrimaries()->red, Imath::V2f(0.7f, 0.3f));
    EXPECT_EQ(reader.getPrimaries()->blue, Imath::V2f(0.1f, 0.1f));
    EXPECT_EQ(reader.getWhitePoint(), Imath::V2f(0.3f, 0.35f));

    // The same reader goes on to a file without chromaticities, so values left from the first read
    // would show.
    ASSERT_TRUE(reader.readFile(writeFile("n.exr", Imf::FLOAT)));
    EXPECT_FALSE(reader.getPrimaries()) << "nothing said, nothing kept from the previous file";
    EXPECT_FALSE(reader.getWhitePoint());
}

TEST_F(ImageReaderOpenEXRTest, FailedReadKeepsNoImageAndSaysWhy)
{
    const std::string bytes = bytesOf(writeFile("t.exr", Imf::FLOAT));
    ImageReaderOpenEXR reader;
    // This image is deliberately not released: the first failed read below has to drop it.
    ASSERT_TRUE(reader.readFile(folder / "t.exr"));
    // The lengths run from no bytes at all to a file only four bytes short, so both the header and
    // the pixel data get cut.
    for (std::size_t size : {std::size_t(0), std::size_t(3), bytes.size() / 2, bytes.size() - 4}) {
        EXPECT_FALSE(reader.readMemory(bytes.data(), size)) << size;
        EXPECT_FALSE(reader.errorMessage().empty()) << size;
        EXPECT_EQ(reader.releaseImage(), nullptr) << size;
    }
    EXPECT_FALSE(reader.readFile(folder / "missing.exr"));
    EXPECT_THAT(reader.errorMessage(), ::testing::HasSubstr("No such file or directory"));
}

// std::ifstream would wait on a FIFO for a writer for ever; each read runs in
// a child that is killed where it waits.
TEST_F(ImageReaderOpenEXRTest, WhatIsNotAFileIsRefusedAtOnceNamingWhatItIs)
{
    vk::testing::makeFifo(folder / "pipe.exr");
    std::filesystem::create_directory(folder / "folder.exr");
    const struct
    {
        std::filesystem::path path;
        std::string text;
    } cases[] = {
        {folder / "pipe.exr", "\"" + (folder / "pipe.exr").string() + "\" is a FIFO"},
        {folder / "folder.exr", "\"" + (folder / "folder.exr").string() + "\" is a directory"},
        {"/dev/zero", "\"/dev/zero\" is a device"},
    };
    for (const auto& c : cases) {
        // The child reports either the error or the word "read", so a path that was wrongly
        // accepted shows up as a text mismatch.
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
            ImageReaderOpenEXR reader;
            return reader.readFile(c.path) ? std::string("read") : reader.errorMessage();
        });
        EXPECT_EQ(outcome.status, 0) << c.path;
        EXPECT_EQ(outcome.report, c.text);
    }
}

const std::filesystem::path exrSeeds = std::filesystem::path(KELMIRO_FUZZ_CORPUS) / "OpenExrImage";

// Runs in the death test's child with an address space 512 MiB above what it
// holds: 0 when the file is refused by the size checks, 1 otherwise (read, or
// failed for another reason such as a refused allocation).
[[noreturn]] void readForgedExrUnderCap(const std::filesystem::path& path, bool fromMemory)
{
    // The bytes are loaded before the cap is set, so that they do not use up the allowance.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Exit code 4 sets a cap that could not be applied apart from a wrong result; the tests accept
    // neither.
    if (!vk::testing::capAddressSpaceGrowth(std::uint64_t{512} << 20))
        std::_Exit(4);
    ImageReaderOpenEXR reader;
    const bool read = fromMemory ? reader.readMemory(bytes.data(), bytes.size()) : reader.readFile(path);
    // The refusal is recognised by this phrase in the message, so rewording the size checks'
    // errors means changing it here too.
    const bool refusedBySize = !read && reader.errorMessage().find("OpenEXR header") != std::string::npos;
    // _Exit ends the child without running destructors or exit handlers.
    std::_Exit(refusedBySize ? 0 : 1);
}

TEST(ImageReaderOpenEXRDeathTest, ForgedSizesAreRefusedBeforeOpenEXRAllocatesThem)
{
    for (const char* name : {"attribute-size-past-end", "data-window-beyond-file", "offset-table-beyond-file",
                             "channel-list-past-its-value"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path forged = exrSeeds / name;
        // A missing seed is reported here instead of as a puzzling exit code from the child.
        ASSERT_TRUE(std::filesystem::exists(forged));
        EXPECT_EXIT(readForgedExrUnderCap(forged, true), ::testing::ExitedWithCode(0), "");
        EXPECT_EXIT(readForgedExrUnderCap(forged, false), ::testing::ExitedWithCode(0), "");
    }
}

// Files of a few hundred bytes whose headers declare gigabytes: a second part
// of 16384 x 16384 float pixels, and deep pixels, which OpenEXR sizes from
// the header alone.
TEST(ImageReaderOpenEXRDeathTest, ForgedPartsAndDeepFilesAreRefusedBeforeTheyAreAllocated)
{
    const vk::testing::StdTemporaryFolder folder;
    const vk::testing::ExrPartBytes small{"scanlineimage", 4, 4, {"R"}};
    // Four float channels of 16384 × 16384 come to 4 GiB, eight times the 512 MiB allowance.
    const vk::testing::ExrPartBytes huge{"scanlineimage", 16384, 16384, {"A", "B", "G", "R"}};
    const std::filesystem::path deep = folder.path() / "deep.exr";
    {
        // The block closes the deep file before it is cut below.
        Imf::Header header(16384, 16384);
        header.setType(Imf::DEEPSCANLINE);
        // ZIPS stores one scan line per block, so the offset table has an entry for each of the
        // 16384 lines.
        header.compression() = Imf::ZIPS_COMPRESSION;
        header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
        Imf::DeepScanLineOutputFile out(deep.c_str(), header);
    }
    // No pixels were written, so the file ends with its offset table of 16384 entries of 8 bytes.
    // All but 12 bytes of that table are cut off, while the header still declares the full size.
    std::filesystem::resize_file(deep, std::filesystem::file_size(deep) - 16384 * 8 + 12);
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"huge-first.exr", vk::testing::multiPartExrWithoutData({huge, small})},
        {"huge-second.exr", vk::testing::multiPartExrWithoutData({small, huge})},
    };
    // Each temporary stream closes at the end of its statement, so the files are complete before a
    // child opens them.
    for (const auto& c : cases)
        std::ofstream(folder.path() / c.name, std::ios::binary) << c.bytes;
    for (const auto& path : {folder.path() / "huge-first.exr", folder.path() / "huge-second.exr", deep}) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_EXIT(readForgedExrUnderCap(path, true), ::testing::ExitedWithCode(0), "");
        EXPECT_EXIT(readForgedExrUnderCap(path, false), ::testing::ExitedWithCode(0), "");
    }
}

TEST(ImageReaderOpenEXR, HandWrittenSeedReadsAsWritten)
{
    ImageReaderOpenEXR reader;
    ASSERT_TRUE(reader.readFile(exrSeeds / "rgb-half-3x2")) << reader.errorMessage();
    const auto image = reader.releaseImage();
    const auto* typed = dynamic_cast<const Image<half>*>(image.get());
    ASSERT_NE(typed, nullptr);
    ASSERT_EQ(typed->dimensions(), (ImageDimensions{{3, 2}, 1, 3}));
    // Stored B, G, R with values 0.1 (y 3 + x) + channel; read as R, G, B.
    EXPECT_NEAR(float((*typed)(2, 1, 0, 0)), 0.5f + 2.0f, 1e-2f);
    // Pixel (2, 1) has y * 3 + x = 5, hence 0.5. B was stored as channel 0 and adds nothing, while
    // R was channel 2 and adds 2; without the reordering these two values would be swapped.
    EXPECT_NEAR(float((*typed)(2, 1, 0, 2)), 0.5f, 1e-2f);
}

} // namespace
} // namespace vk
