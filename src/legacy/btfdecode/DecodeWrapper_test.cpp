/*
 * Runs the dfmf, bwf and pvf decoders through their common interface. Each test writes small files
 * into a temporary folder, because load takes a path, and then checks what the loaded decoder
 * reports, evaluates or refuses. One helper tries the decoders in a fixed order, which shows that
 * a file is turned down by those before its own.
 */
#include "legacy/btfdecode/DecodeWrapper.h"

#include "legacy/btfdecode/Bwf.h"
#include "legacy/btfdecode/DecoderT.h"
#include "legacy/btfdecode/Dfmf.h"
#include "legacy/btfdecode/Pvf.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "utils/sampling/FactorizedBRDFSampler.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace KELMIRO::legacy::btfdecode {
namespace {

using legacy::testing::ByteWriter;

class DecodeWrapperTest : public ::testing::Test
{
protected:
    std::wstring write(const std::string& name, const std::string& bytes) const
    {
        const std::filesystem::path path = folder / name;
        // The unnamed stream is destroyed at the end of its statement, which closes the file, so
        // the bytes are written out before the path is returned for loading.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.wstring();
    }

    // Members are initialized in declaration order and folder takes its path from this one, so it
    // has to stay first.
    const vk::testing::StdTemporaryFolder temporary;
    std::filesystem::path folder = temporary.path();
};

// Loads with each decoder kind in the order files are tried; the index of
// the first that opens the file, or -1.
int firstDecoderThatOpens(const std::wstring& path)
{
    // New decoders for each file, since a failed load leaves its decoder partly filled and not fit
    // for another try.
    std::unique_ptr<DecodeWrapper> decoders[] = {std::make_unique<DecoderT<dfmf>>(),
                                                 std::make_unique<DecoderT<bwf>>(),
                                                 std::make_unique<DecoderT<pvf>>()};
    for (int i = 0; i < 3; ++i) {
        if (decoders[i]->load(path, 0, nullptr))
            return i;
    }
    return -1;
}

TEST_F(DecodeWrapperTest, EachFileOpensOnlyWithItsOwnDecoder)
{
    EXPECT_EQ(firstDecoderThatOpens(write("a.dfmf", legacy::testing::smallDfmf().bytes())), 0);
    EXPECT_EQ(firstDecoderThatOpens(write("a.bwf", legacy::testing::smallBwf().bytes())), 1);
    // A DPVF opens on the third try.
    EXPECT_EQ(firstDecoderThatOpens(write("a.dpvf", legacy::testing::smallDpvf().bytes())), 2);
    // A damaged BWF opens with none.
    const std::string bwfBytes = legacy::testing::smallBwf().bytes();
    // One missing byte is enough to make load give false, here with all three decoders; a path
    // that does not exist ends the same way.
    EXPECT_EQ(firstDecoderThatOpens(write("cut.bwf", bwfBytes.substr(0, bwfBytes.size() - 1))), -1);
    EXPECT_EQ(firstDecoderThatOpens((folder / "missing.bwf").wstring()), -1);
}

TEST_F(DecodeWrapperTest, ReportsSizesDirectionsAndTheSourceFolder)
{
    DecoderT<pvf> decoder;
    const std::wstring path = write("a.dpvf", legacy::testing::smallDpvf().bytes());
    ASSERT_TRUE(decoder.load(path, 0, nullptr));
    EXPECT_EQ(decoder.width(), 2u);
    EXPECT_EQ(decoder.height(), 2u);
    // Two texels of the description's pixel size: 2 x 0.05615234375 = 0.1123046875 millimetres.
    EXPECT_FLOAT_EQ(decoder.physicalWidth(), 2.0f * 0.05615234375f);
    std::uint32_t counts[3];
    EXPECT_EQ(decoder.componentCounts(counts), 2u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(decoder.viewDirections().size(), 1u);
    EXPECT_EQ(decoder.lightDirections().size(), 3u);
    EXPECT_EQ(decoder.headerText(), legacy::testing::renderQualityHeader(1));
    EXPECT_EQ(decoder.description().renderQuality, 1);
    EXPECT_EQ(decoder.description().sourceDirectory, folder.string());
    EXPECT_EQ(decoder.textureCount(renderGlsl), 7);
    DecodeWrapper::Vector3 light;
    EXPECT_EQ(decoder.sampleDirection(0.1f, 0.2f, 0.3f, DecodeWrapper::Vector3(0, 0, 1), 0, 0, light), 0.0f);
}

TEST_F(DecodeWrapperTest, BwfHasNoGpuExport)
{
    DecoderT<bwf> decoder;
    ASSERT_TRUE(decoder.load(write("a.bwf", legacy::testing::smallBwf().bytes()), 0, nullptr));
    DecodeWrapper::ParameterMap parameters;
    // Each call is tried by itself, so one that returns is reported and the next still runs. An
    // exception of another type is not caught here and fails the test.
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { decoder.textureCount(renderGlsl); },
             [&] { decoder.shaderParameters(parameters, renderGlsl); },
             [&] { decoder.shaderText(renderGlsl); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "not implemented");
        }
    }
}

TEST_F(DecodeWrapperTest, RenderImageEvaluatesEveryTexelOnce)
{
    // 4 x 2 texels whose Y is the texel index y * 4 + x.
    legacy::testing::DfmfLayout layout;
    layout.container.views = legacy::testing::sameLights({{0.0f, 0.0f}}, {{0.0f, 0.0f}});
    // 4 x 2 = 8 texels, so every block below gets 8 second rows, one for each texel; the two
    // numbers have to change together.
    layout.container.width = 4;
    layout.container.height = 2;
    for (auto& block : layout.blocks)
        block.secondRows = 8;
    // Row r holds the value r, so an evaluated texel names the row it was read from.
    layout.blocks[0].second = [](std::uint32_t r, std::uint32_t) { return static_cast<float>(r); };
    ByteWriter out;
    writeDfmf(out, layout);
    DecoderT<dfmf> decoder;
    ASSERT_TRUE(decoder.load(write("a.dfmf", out.bytes()), 0, nullptr));

    utils::Texture<float> image;
    const float angles[2] = {0.0f, 0.0f};
    decoder.renderImage(angles, angles, image);
    ASSERT_EQ(image.width(), 4u);
    ASSERT_EQ(image.height(), 2u);
    ASSERT_EQ(image.channels(), 3u);
    // For i = 0 the expected texel row is (2 - 0) mod 2 = 0 and for i = 1 it is 1, so at j = 2 the
    // values are 2 and 6.
    for (std::uint32_t i = 0; i < 2; ++i) {
        for (std::uint32_t j = 0; j < 4; ++j) {
            // Position (j / 4, i / 2); v runs downwards, so row i is texel row (2 - i) mod 2.
            EXPECT_EQ(image(j, i, 0, 0), static_cast<float>(((2 - i) % 2) * 4 + j)) << j << ", " << i;
            EXPECT_EQ(image(j, i, 0, 1), 1.0f);
        }
    }
}

TEST_F(DecodeWrapperTest, NewHeaderTextDropsTheBrdfSampler)
{
    DecoderT<dfmf> decoder;
    ASSERT_TRUE(decoder.load(write("a.dfmf", legacy::testing::smallDfmf().bytes()), 0, nullptr));
    decoder.setBrdfSampler(std::make_shared<utils::FactorizedBRDFSampler>());
    // The sampler has to be there first, or its absence after the new text would show nothing.
    EXPECT_NE(decoder.brdfSampler(), nullptr);
    decoder.setHeaderText(legacy::testing::renderQualityHeader(2));
    EXPECT_EQ(decoder.brdfSampler(), nullptr);
    EXPECT_EQ(decoder.headerText(), legacy::testing::renderQualityHeader(2));
    EXPECT_EQ(decoder.description().renderQuality, 2);
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
