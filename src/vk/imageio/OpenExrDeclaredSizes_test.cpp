#include "vk/imageio/OpenExrDeclaredSizes.h"

#include "vk/base/testing/TemporaryFolder.h"
#include "vk/imageio/testing/ExrTestFiles.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfDeepTiledOutputFile.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfTileDescription.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace vk {
namespace {

std::string bytesOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The check's refusal, or "passed".
std::string checked(const std::string& bytes)
{
    try {
        checkExrDeclaredSizes(bytes.data(), bytes.size());
        return "passed";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// Flat images are the densest each codec codes (run-length, deflate, PIZ and
// PXR24 come within 15 % of their bounds here); DWA shrinks them far beyond
// deflate. Each must pass, just larger than what any stream may declare.
TEST(OpenExrDeclaredSizes, SoundFlatFilesOfEveryCompressionPass)
{
    const vk::testing::StdTemporaryFolder folder;
    const Imf::Compression compressions[] = {
        Imf::NO_COMPRESSION,   Imf::RLE_COMPRESSION,   Imf::ZIPS_COMPRESSION, Imf::ZIP_COMPRESSION,
        Imf::PIZ_COMPRESSION,  Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION,  Imf::B44A_COMPRESSION,
        Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION,
    };
    for (const Imf::Compression compression : compressions)
        for (const Imf::PixelType type : {Imf::HALF, Imf::FLOAT}) {
            // Just past the size every stream may declare; zeros throughout.
            const std::filesystem::path path = folder.path() / "flat.exr";
            vk::testing::writeFlatExr(path, 4096, 1100, type, compression, {"A", "R"}, 0.0f);
            const std::string bytes = bytesOf(path);
            const double ratio = 4096.0 * 1100 * 2 * (type == Imf::HALF ? 2 : 4) / double(bytes.size());
            EXPECT_EQ(checked(bytes), "passed")
                << "compression " << int(compression) << ", type " << int(type) << ", ratio " << ratio;
        }
}

// Wide flat DWA files, beyond what 4096 x 4096 shows.
TEST(OpenExrDeclaredSizes, LargeFlatDwaFilesPass)
{
    const vk::testing::StdTemporaryFolder folder;
    for (const Imf::Compression compression : {Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION}) {
        const std::filesystem::path path = folder.path() / "wide.exr";
        vk::testing::writeFlatExr(path, 16384, 2048, Imf::FLOAT, compression, {"A", "B", "G", "R"}, 0.0f);
        EXPECT_EQ(checked(bytesOf(path)), "passed") << int(compression);
    }
}

// Deep pixels are lists of samples per pixel: no image reader here takes
// them, whatever they declare.
TEST(OpenExrDeclaredSizes, DeepFilesAndDeepPartsAreRefused)
{
    const vk::testing::StdTemporaryFolder folder;
    const std::filesystem::path scanLines = folder.path() / "deep-scanline.exr";
    {
        Imf::Header header(64, 64);
        header.setType(Imf::DEEPSCANLINE);
        header.compression() = Imf::ZIPS_COMPRESSION;
        header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
        Imf::DeepScanLineOutputFile out(scanLines.c_str(), header);
    }
    const std::filesystem::path tiles = folder.path() / "deep-tiled.exr";
    {
        Imf::Header header(64, 64);
        header.setType(Imf::DEEPTILE);
        header.setTileDescription(Imf::TileDescription(16, 16));
        header.compression() = Imf::ZIPS_COMPRESSION;
        header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
        Imf::DeepTiledOutputFile out(tiles.c_str(), header);
    }
    const std::string scanLineBytes = bytesOf(scanLines);
    const struct
    {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"deep scan lines", scanLineBytes, "the file holds deep pixels"},
        {"deep tiles", bytesOf(tiles), "the file holds deep pixels"},
        {"only the deep header", scanLineBytes.substr(0, scanLineBytes.size() - 64 * 8 + 12),
         "the file holds deep pixels"},
        {"a deep second part",
         vk::testing::multiPartExrWithoutData({{"scanlineimage", 4, 4, {"R"}}, {"deepscanline", 4, 4, {"Z"}}}),
         "part 1 holds deep pixels"},
    };
    for (const auto& c : cases)
        EXPECT_THAT(checked(c.bytes), ::testing::HasSubstr(c.reason)) << c.name;
}

TEST(OpenExrDeclaredSizes, EveryPartIsBoundedNotOnlyTheFirst)
{
    const vk::testing::ExrPartBytes small{"scanlineimage", 4, 4, {"R"}};
    const vk::testing::ExrPartBytes huge{"scanlineimage", 16384, 16384, {"A", "B", "G", "R"}};
    EXPECT_EQ(checked(vk::testing::multiPartExrWithoutData({small, small})), "passed");
    EXPECT_EQ(checked(vk::testing::multiPartExrWithoutData({huge, small})),
              "OpenEXR header: the data window of part 0 needs more memory than the file can fill");
    EXPECT_EQ(checked(vk::testing::multiPartExrWithoutData({small, huge})),
              "OpenEXR header: the data window of part 1 needs more memory than the file can fill");

    // Both tables are stored whole before the chunks.
    std::string cut = vk::testing::multiPartExrWithoutData({small, small});
    cut.resize(cut.size() - 8);
    EXPECT_EQ(checked(cut), "OpenEXR header: the offset table is larger than the file");
}

// OpenEXR builds a header for each part and a map entry for each attribute
// before it reads a pixel: a few bytes each in the file, hundreds in memory.
// Sound files with many parts and attributes pass.
TEST(OpenExrDeclaredSizes, PartsAndAttributesBeyondWhatTheFileBacksAreRefused)
{
    const vk::testing::StdTemporaryFolder folder;
    const std::filesystem::path annotated = folder.path() / "annotated.exr";
    {
        Imf::Header header(64, 64);
        header.channels().insert("R", Imf::Channel(Imf::HALF));
        for (std::size_t i = 0; i < 2000; ++i)
            header.insert(vk::testing::exrNumberedName(i), Imf::StringAttribute("note"));
        Imf::OutputFile(annotated.c_str(), header);
    }
    std::vector<vk::testing::ExrPartBytes> parts(500, vk::testing::ExrPartBytes{"scanlineimage", 4, 4, {"R"}});
    // A value of its own bytes costs no more than the file holds.
    const std::filesystem::path longNote = folder.path() / "long-note.exr";
    {
        Imf::Header header(8, 8);
        header.channels().insert("R", Imf::Channel(Imf::HALF));
        header.insert("note", Imf::StringAttribute(std::string(17u << 20, 'n')));
        Imf::OutputFile(longNote.c_str(), header);
    }
    // Two million empty strings in 8 MB, a string object each.
    const std::filesystem::path strings = folder.path() / "strings.exr";
    {
        Imf::Header header(8, 8);
        header.channels().insert("R", Imf::Channel(Imf::HALF));
        header.insert("notes", Imf::StringVectorAttribute(std::vector<std::string>(2000000)));
        Imf::OutputFile(strings.c_str(), header);
    }
    // Half a million channels in 12 MB, a list entry each.
    vk::testing::ExrPartBytes channels{"scanlineimage", 1, 1, {}};
    for (std::size_t i = 0; i < 500000; ++i)
        channels.floatChannels.push_back(vk::testing::exrNumberedName(i));

    const std::string refused = "OpenEXR header: the headers hold more parts and attributes than a file of ";
    const struct
    {
        const char* name;
        std::string bytes;
        std::string result;
    } cases[] = {
        {"2000 attributes", bytesOf(annotated), "passed"},
        {"500 parts", vk::testing::multiPartExrWithoutData(parts), "passed"},
        {"a million empty parts", vk::testing::exrOfEmptyParts(1000000), refused},
        {"a million empty attributes", vk::testing::exrWithEmptyAttributes(1000000), refused},
        {"a 17 MiB note", bytesOf(longNote), "passed"},
        {"two million empty strings", bytesOf(strings), refused},
        {"half a million channels", vk::testing::multiPartExrWithoutData({channels}), refused},
    };
    for (const auto& c : cases)
        EXPECT_THAT(checked(c.bytes), ::testing::StartsWith(c.result)) << c.name;
    // The same header with few attributes is sound.
    EXPECT_EQ(checked(vk::testing::exrWithEmptyAttributes(10)), "passed");
}

} // namespace
} // namespace vk
