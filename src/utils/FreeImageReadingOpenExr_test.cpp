// OpenEXR textures read through FreeImage, which hands them to OpenEXR over
// a stream of its own.

#include "utils/FreeImageReading.h"

#include "utils/testing/CappedImageRead.h"
#include "utils/testing/FreeImageTesting.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/imageio/testing/ExrTestFiles.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfPartType.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::FreeImageFiles;
using KELMIRO::utils::testing::readUnderAddressSpaceCap;

class FreeImageReadingOpenExrTest : public ::testing::Test
{
protected:
    std::filesystem::path pathOf(const std::string& name) const { return files.narrowPath(name); }

    FreeImageFiles files;
};

// Flat DWA files decode to thousands of times their size; they are sound.
// The colour channels are lossy (DCT).
TEST_F(FreeImageReadingOpenExrTest, FlatDwaFilesReadWithTheirPixels)
{
    const struct
    {
        Imf::Compression compression;
        Imf::PixelType type;
        float value;
    } cases[] = {
        {Imf::DWAA_COMPRESSION, Imf::HALF, 0.5f},
        {Imf::DWAB_COMPRESSION, Imf::FLOAT, 0.5f},
        {Imf::DWAB_COMPRESSION, Imf::HALF, 0.0f},
    };
    for (const auto& c : cases) {
        const std::string why = "compression " + std::to_string(int(c.compression)) + ", type "
            + std::to_string(int(c.type)) + ", value " + std::to_string(c.value);
        vk::testing::writeFlatExr(pathOf("flat.exr"), 4096, 4096, c.type, c.compression, {"B", "G", "R"}, c.value);
        vk::Image<float> image;
        std::string refusal;
        ASSERT_TRUE(readImageIntoImageBase(files.path("flat.exr"), image, false, nullptr, &refusal))
            << why << ": " << refusal;
        ASSERT_EQ(image.width(), 4096u) << why;
        ASSERT_EQ(image.height(), 4096u) << why;
        ASSERT_EQ(image.channels(), 3u) << why;
        std::uint64_t wrong = 0;
        for (unsigned y = 0; y < 4096; ++y)
            for (unsigned x = 0; x < 4096; ++x)
                for (unsigned ch = 0; ch < 3; ++ch)
                    wrong += std::abs(image(x, y, 0, ch) - c.value) > 1e-3f;
        EXPECT_EQ(wrong, 0u) << why;
    }
}

// Each runs in a child with its address space capped and its time bounded:
// a forged header must neither cost gigabytes nor hold the read.
TEST_F(FreeImageReadingOpenExrTest, ForgedAndCutOffFilesAreRefusedSayingWhy)
{
    const vk::testing::ExrPartBytes small{"scanlineimage", 4, 4, {"R"}};
    const vk::testing::ExrPartBytes huge{"scanlineimage", 16384, 16384, {"A", "B", "G", "R"}};
    files.write("huge-first.exr", vk::testing::multiPartExrWithoutData({huge, small}));
    files.write("huge-second.exr", vk::testing::multiPartExrWithoutData({small, huge}));
    {
        Imf::Header header(16384, 16384);
        header.setType(Imf::DEEPSCANLINE);
        header.compression() = Imf::ZIPS_COMPRESSION;
        header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
        Imf::DeepScanLineOutputFile out(pathOf("deep.exr").c_str(), header);
    }
    // The header and the first offsets of its table.
    std::filesystem::resize_file(pathOf("deep.exr"), std::filesystem::file_size(pathOf("deep.exr")) - 16384 * 8 + 12);
    vk::testing::writeFlatExr(pathOf("cut.exr"), 2048, 2048, Imf::HALF, Imf::DWAB_COMPRESSION, {"B", "G", "R"}, 0.5f);
    std::filesystem::resize_file(pathOf("cut.exr"), std::filesystem::file_size(pathOf("cut.exr")) / 2);

    const struct
    {
        const char* name;
        std::string reason;
        // What OpenEXR's own text says, where the reason is its text.
        std::string library;
    } cases[] = {
        {"huge-first.exr",
         "OpenEXR header: the data window of part 0 needs more memory than the file can fill", ""},
        {"huge-second.exr",
         "OpenEXR header: the data window of part 1 needs more memory than the file can fill", ""},
        {"deep.exr", "OpenEXR header: the file holds deep pixels, which are no image", ""},
        {"cut.exr", "OpenEXR: ", "Early end of file"},
    };
    for (const auto& c : cases) {
        const vk::testing::ChildOutcome outcome
            = readUnderAddressSpaceCap(files.path(c.name), std::uint64_t{256} << 20, std::chrono::seconds(20));
        EXPECT_EQ(outcome.status, 0) << c.name << ": " << outcome.report;
        EXPECT_THAT(outcome.report, ::testing::StartsWith("refused: " + c.reason)) << c.name;
        EXPECT_THAT(outcome.report, ::testing::HasSubstr(c.library)) << c.name;
    }
}

} // namespace
