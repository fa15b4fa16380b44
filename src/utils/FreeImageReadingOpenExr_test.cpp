// OpenEXR textures read as the importers read texture maps: through OpenEXR,
// from the descriptor the header check reads.

#include "utils/FreeImageReading.h"

#include "utils/testing/CappedImageRead.h"
#include "utils/testing/FreeImageTesting.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/imageio/testing/ExrTestFiles.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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

// What a file holds at (x, y) of its data window in its channel k: exact in
// half floats for the windows here, and different for every channel.
float stored(int x, int y, std::size_t k)
{
    return 0.25f * float(x + 4) + 2.0f * float(y + 4) + 0.0625f * float(k + 1);
}

struct ExrLayout
{
    std::vector<std::string> channels;
    Imf::PixelType type = Imf::FLOAT;
    Imath::Box2i dataWindow;
    Imath::Box2i displayWindow;
    bool tiled = false;
};

// Written through OpenEXR's own API as oiiotool and Blender write them: ZIP,
// tiled files in 4 x 4 tiles of one level.
void writeExr(const std::filesystem::path& path, const ExrLayout& layout)
{
    Imf::Header header(layout.displayWindow, layout.dataWindow);
    header.compression() = Imf::ZIP_COMPRESSION;
    const Imath::Box2i& window = layout.dataWindow;
    const std::size_t width = std::size_t(window.max.x - window.min.x + 1);
    const std::size_t height = std::size_t(window.max.y - window.min.y + 1);
    const std::size_t channels = layout.channels.size();
    const std::size_t size = layout.type == Imf::HALF ? sizeof(half) : sizeof(float);
    std::vector<char> pixels(width * height * channels * size);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t k = 0; k < channels; ++k) {
                const float value = stored(window.min.x + int(x), window.min.y + int(y), k);
                const half halfValue(value);
                char* at = pixels.data() + ((y * width + x) * channels + k) * size;
                std::memcpy(at, layout.type == Imf::HALF ? static_cast<const void*>(&halfValue) : &value, size);
            }
    Imf::FrameBuffer frame;
    for (std::size_t k = 0; k < channels; ++k) {
        header.channels().insert(layout.channels[k], Imf::Channel(layout.type));
        frame.insert(layout.channels[k], Imf::Slice::Make(layout.type, pixels.data() + k * size, window,
                                                          channels * size, width * channels * size));
    }
    if (layout.tiled) {
        header.setTileDescription(Imf::TileDescription(4, 4, Imf::ONE_LEVEL));
        Imf::TiledOutputFile out(path.c_str(), header);
        out.setFrameBuffer(frame);
        out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
    } else {
        Imf::OutputFile out(path.c_str(), header);
        out.setFrameBuffer(frame);
        out.writePixels(int(height));
    }
}

struct ReadTexture
{
    std::string refusal; // empty where it was read
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 0;
    std::vector<float> values;
};

// Read in a child process, so that a read that ends the process fails the
// case instead of the test program.
ReadTexture readInChild(const std::wstring& path, bool dropAlpha, int& status)
{
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcessWithin(std::chrono::seconds(20), [&] {
        vk::Image<float> image;
        std::string refusal;
        if (!readImageIntoImageBase(path, image, dropAlpha, nullptr, &refusal))
            return "refused: " + refusal;
        std::ostringstream out;
        out << image.width() << ' ' << image.height() << ' ' << image.channels() << '\n';
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.elementCount() * sizeof(float)));
        return out.str();
    });
    status = outcome.status;
    ReadTexture read;
    if (outcome.report.rfind("refused: ", 0) == 0) {
        read.refusal = outcome.report;
        return read;
    }
    std::istringstream in(outcome.report);
    in >> read.width >> read.height >> read.channels;
    in.get();
    read.values.resize(read.width * read.height * read.channels);
    in.read(reinterpret_cast<char*>(read.values.data()), std::streamsize(read.values.size() * sizeof(float)));
    if (!in)
        read.refusal = "no image came back: " + outcome.report.substr(0, 200);
    return read;
}

// The texture holds the data window, top row first, its channels taken from
// the file's channels of the given indices.
std::uint64_t wrongValues(const ReadTexture& read, const Imath::Box2i& window, const std::vector<std::size_t>& taken)
{
    std::uint64_t wrong = 0;
    for (std::uint64_t y = 0; y < read.height; ++y)
        for (std::uint64_t x = 0; x < read.width; ++x)
            for (std::uint64_t c = 0; c < read.channels; ++c)
                wrong += read.values[(y * read.width + x) * read.channels + c]
                         != stored(window.min.x + int(x), window.min.y + int(y), taken[c]);
    return wrong;
}

// Overscan renders and shifted origins (oiiotool --origin), scan lines and
// tiles, one to four channels, half and float; single passes and split maps
// of one or two channels of any name. Each must read with its data window's
// pixels, as OpenImageIO reads them.
TEST_F(FreeImageReadingOpenExrTest, DataWindowsAndChannelLayoutsReadWithTheirPixels)
{
    const Imath::Box2i display({0, 0}, {5, 3});
    const Imath::Box2i overscan({-2, -3}, {7, 4});
    struct Case
    {
        std::string name;
        ExrLayout layout;
        bool dropAlpha;
        // The file's channels (in OpenEXR's order, by name) that make the
        // texture's channels.
        std::vector<std::size_t> taken;
    };
    std::vector<Case> cases;
    const struct
    {
        std::vector<std::string> channels;
        std::vector<std::size_t> taken;
    } models[] = {
        {{"Y"}, {0}},
        {{"G", "R"}, {1, 0}},
        {{"B", "G", "R"}, {2, 1, 0}},
        {{"A", "B", "G", "R"}, {3, 2, 1, 0}},
    };
    for (const bool tiled : {false, true})
        for (const Imf::PixelType type : {Imf::HALF, Imf::FLOAT})
            for (const auto& model : models)
                cases.push_back({std::string(tiled ? "tiled " : "scan-line ") + (type == Imf::HALF ? "half " : "float ")
                                     + std::to_string(model.channels.size()) + " channels, overscan",
                                 {model.channels, type, overscan, display, tiled}, false, model.taken});
    const auto plain = [&](std::vector<std::string> channels, Imath::Box2i window) {
        return ExrLayout{std::move(channels), Imf::FLOAT, window, display, false};
    };
    const std::vector<Case> more = {
        {"origin one line up (oiiotool --origin +0-1)", plain({"B", "G", "R"}, {{0, -1}, {5, 2}}), false, {2, 1, 0}},
        {"tiled, origin one line up", {{"B", "G", "R"}, Imf::HALF, {{0, -1}, {5, 2}}, display, true}, false, {2, 1, 0}},
        {"negative x origin", plain({"B", "G", "R"}, {{-3, 0}, {2, 3}}), false, {2, 1, 0}},
        {"positive origin", plain({"B", "G", "R"}, {{2, 1}, {7, 4}}), false, {2, 1, 0}},
        {"window inside the display window", plain({"B", "G", "R"}, {{1, 1}, {3, 2}}), false, {2, 1, 0}},
        {"one channel R", plain({"R"}, display), false, {0}},
        {"one channel Z", plain({"Z"}, display), false, {0}},
        {"one channel A", plain({"A"}, display), false, {0}},
        {"one channel of a layer", plain({"depth.V"}, display), false, {0}},
        {"B and R, R first", plain({"B", "R"}, display), false, {1, 0}},
        {"U and V", plain({"U", "V"}, display), false, {0, 1}},
        {"grey with alpha: grey", plain({"A", "Y"}, display), false, {1}},
        {"RGBA without alpha", plain({"A", "B", "G", "R"}, display), true, {3, 2, 1}},
        {"RGB and depth: RGB", plain({"B", "G", "R", "Z"}, display), false, {2, 1, 0}},
    };
    cases.insert(cases.end(), more.begin(), more.end());

    for (const Case& c : cases) {
        writeExr(pathOf("case.exr"), c.layout);
        int status = 0;
        const ReadTexture read = readInChild(files.path("case.exr"), c.dropAlpha, status);
        const Imath::Box2i& window = c.layout.dataWindow;
        if (status != 0 || !read.refusal.empty() || read.channels != c.taken.size()) {
            ADD_FAILURE() << c.name << ": status " << status << ", " << read.channels << " channels " << read.refusal;
            continue;
        }
        EXPECT_EQ(read.width, std::uint64_t(window.max.x - window.min.x + 1)) << c.name;
        EXPECT_EQ(read.height, std::uint64_t(window.max.y - window.min.y + 1)) << c.name;
        EXPECT_EQ(wrongValues(read, window, c.taken), 0u) << c.name;
    }
}

// Luminance and chroma are converted by OpenEXR, which stores chroma at
// reduced precision; a flat colour comes back within 1 %, also from an
// overscan window.
TEST_F(FreeImageReadingOpenExrTest, LuminanceChromaFilesReadAsRgb)
{
    const Imath::Box2i display({0, 0}, {7, 7});
    const Imath::Box2i overscan({-2, -2}, {9, 9});
    const Imf::Rgba colour(0.5f, 0.25f, 0.125f, 1.0f);
    std::vector<Imf::Rgba> pixels(12 * 12, colour);
    {
        Imf::RgbaOutputFile out(pathOf("yc.exr").c_str(), display, overscan, Imf::WRITE_YC);
        out.setFrameBuffer(pixels.data() + 2 + 2 * 12, 1, 12);
        out.writePixels(12);
    }
    int status = 0;
    const ReadTexture read = readInChild(files.path("yc.exr"), false, status);
    ASSERT_EQ(status, 0) << read.refusal;
    ASSERT_EQ(read.refusal, "");
    ASSERT_EQ(read.width, 12u);
    ASSERT_EQ(read.height, 12u);
    ASSERT_EQ(read.channels, 3u);
    const float expected[] = {0.5f, 0.25f, 0.125f};
    std::uint64_t wrong = 0;
    for (std::size_t i = 0; i < read.values.size(); ++i)
        wrong += std::abs(read.values[i] - expected[i % 3]) > 0.01f * expected[i % 3];
    EXPECT_EQ(wrong, 0u);
}

// Multi-layer renders, channels of no image model and integer channels are
// refused saying so, never read as zeros.
TEST_F(FreeImageReadingOpenExrTest, ChannelLayoutsThatAreNotReadAreRefusedSayingWhy)
{
    const Imath::Box2i window({0, 0}, {3, 2});
    const auto plain = [&](std::vector<std::string> channels) {
        return ExrLayout{std::move(channels), Imf::HALF, window, window, false};
    };
    const std::string noModel = "refused: its OpenEXR channels (";
    const struct
    {
        const char* name;
        ExrLayout layout;
        std::string refusal;
    } cases[] = {
        {"render layer", plain({"diffuse.B", "diffuse.G", "diffuse.R"}),
         noModel + "diffuse.B, diffuse.G, diffuse.R) are no RGB, luminance-chroma, one- or two-channel image; the "
                   "layers of a multi-layer file are not read"},
        {"two layers of one channel", plain({"diffuse.R", "specular.R"}), noModel + "diffuse.R, specular.R) are no"},
        {"three channels of no colour model", plain({"X", "Y", "Z"}), noModel + "X, Y, Z) are no"},
        {"integers", {{"id"}, Imf::UINT, window, window, false},
         "refused: its OpenEXR channel id holds 32-bit unsigned integers, which are not read"},
    };
    for (const auto& c : cases) {
        writeExr(pathOf("case.exr"), c.layout);
        int status = 0;
        const ReadTexture read = readInChild(files.path("case.exr"), false, status);
        EXPECT_EQ(status, 0) << c.name;
        EXPECT_THAT(read.refusal, ::testing::StartsWith(c.refusal)) << c.name;
    }

    // Float pixels make no 8-bit texture.
    writeExr(pathOf("rgb.exr"), plain({"B", "G", "R"}));
    TextureHolder bytes;
    getTexture<unsigned char>(bytes);
    std::string refusal;
    EXPECT_FALSE(readFreeImage(files.path("rgb.exr"), bytes, false, nullptr, &refusal));
    EXPECT_EQ(refusal, "it holds floating-point pixels, which a texture of the element type asked for does not take");
}

// A header of a million parts, or of a million attributes, takes OpenEXR
// gigabytes for a few megabytes of file: refused by the header check, in a
// few tens of MiB.
TEST_F(FreeImageReadingOpenExrTest, HeadersOfMillionsOfPartsOrAttributesAreRefusedInLittleMemory)
{
    files.write("parts.exr", vk::testing::exrOfEmptyParts(1000000));
    files.write("attributes.exr", vk::testing::exrWithEmptyAttributes(1000000));
    for (const char* name : {"parts.exr", "attributes.exr"}) {
        const vk::testing::ChildOutcome outcome
            = readUnderAddressSpaceCap(files.path(name), std::uint64_t{48} << 20, std::chrono::seconds(20));
        EXPECT_EQ(outcome.status, 0) << name << ": " << outcome.report;
        EXPECT_THAT(outcome.report,
                    ::testing::StartsWith("refused: OpenEXR header: the headers hold more parts and attributes"))
            << name;
    }
}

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
