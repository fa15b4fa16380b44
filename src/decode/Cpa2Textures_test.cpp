/*
 * Checks the texture and shader export of car paints end to end: a small synthetic paint is built
 * in memory, written into a material, and read back through a decoder whose textures, uniforms and
 * shader text are then compared with known values. Because the flake patches are constant and
 * differ by row and slice, a texel's value tells which patch it came from. The cases cover the
 * flake row limit, a paint with no flakes, the mip chain, the choice of target system, spectral
 * output and loading from an item.
 */
#include "decode/Cpa2Textures.h"

#include "carpaint/cpa2/CarPaintData.h"
#include "decode/testing/DecoderTesting.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/color/MatrixColorTransform.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/make_shared.hpp>
#include <boost/variant/get.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {
// Its own namespace: the area's tests share unity batches.
namespace cpa2textures {

using KELMIRO::cpa2::CarPaintData;
using KELMIRO::decode::Cpa2Textures;
using ::testing::HasSubstr;
using ymf::node_testing::SmallMaterial;

// One Cook-Torrance lobe over a 4 × 2 table, no coat; `thetaIRows` flake
// rows of `slices` θf slices each, patches of width × height, slice s of
// row r holding 0.25 + r / 8 + s / 16 everywhere (exact in half floats).
std::unique_ptr<CarPaintData> paint(std::uint64_t thetaIRows, std::uint64_t slices = 1, std::uint64_t width = 4,
                                    std::uint64_t height = 4)
{
    auto data = std::make_unique<CarPaintData>();
    // Model 0 with a single lobe is what yields the MODEL_CT and NUM_LOBES 1 defines that the
    // shader checks look for, so changing either value here breaks them.
    data->model = 0;
    data->diffuse = 0.2f;
    data->numLobes = 1;
    data->lobes[0] = {0.5f, 0.2f, 0.04f};
    data->colorTable.resize(4, 2, 1, 3);
    // The 4 × 2 × 1 × 3 table has 24 elements, which cycle through 0.5, 0.6 and 0.7.
    for (std::uint64_t i = 0; i < data->colorTable.elementCount(); ++i)
        data->colorTable.data()[i] = 0.5f + 0.1f * static_cast<float>(i % 3);
    data->colorTable.colorSpec = ymf::resource::colorSpecSRGB_E();
    // With zero rows the flake data is never initialised, which is how a test asks for a paint
    // without flakes.
    if (thetaIRows > 0) {
        // The bin count must cover the larger of the two directions: two rows of three slices get
        // 3 bins, 64 rows of one slice get 64.
        const std::uint64_t bins = std::max<std::uint64_t>(thetaIRows, slices);
        data->flakes.initialize(width, height, 10.0f, bins, bins, slices, thetaIRows,
                                ymf::resource::colorSpecSRGB_E());
        vk::Image<vk::half> patch(width, height, 1, 3);
        for (std::uint64_t r = 0; r < thetaIRows; ++r)
            for (std::uint64_t s = 0; s < slices; ++s) {
                std::fill_n(patch.data(), patch.elementCount(),
                            vk::half(0.25f + 0.125f * static_cast<float>(r) + 0.0625f * static_cast<float>(s)));
                // The slice index comes before the row index here, the reverse of the loop
                // nesting.
                data->flakes.setPatch(s, r, patch);
            }
    }
    return data;
}

// Writes a paint into a material it owns, so decoders read the stored form. Keep the object alive
// while its node is in use.
struct StoredPaint
{
    explicit StoredPaint(std::unique_ptr<CarPaintData> data)
    {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // write throws and ends the test.
        if (data->writeToYmf(&file.materialNode(), "", nullptr) == nullptr)
            throw std::runtime_error("paint not written");
    }
    ymf::YmfRepresentationNode* node() { return file.materialNode().getRepresentation(0); }
    bool load(Cpa2Textures& decoder, std::int32_t targetSystem)
    {
        return decoder.initFromNode(node(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::BOTTOM_LEFT,
                                    targetSystem, nullptr);
    }
    SmallMaterial file;
};

using DecodeLog = KELMIRO::decode::decoder_testing::DecodeLog;

// Looks up one exported uniform by name. T must be the exact type held in the variant, such as int
// or std::vector<int>: boost::get throws on a mismatch, and a missing name throws too, so either
// one fails the test.
template <class T>
T uniform(const Cpa2Textures& decoder, const std::string& name)
{
    ymf::decoding::v1_9::detail::UniformMap values;
    decoder.getUniforms(values);
    const auto found = values.find(name);
    if (found == values.end())
        throw std::runtime_error("no uniform " + name);
    return boost::get<T>(found->second);
}

TEST(Cpa2Textures, SliceTableHoldsAtMost63FlakeRows)
{
    {
        StoredPaint stored(paint(63));
        Cpa2Textures decoder;
        ASSERT_TRUE(stored.load(decoder, 1));
        // The table holds running layer offsets, with the total at the end, so n rows need n + 1
        // entries. With 63 rows of one slice, entry j is j and entry 63 is the layer count, which
        // fills all 64 places.
        const auto table = uniform<std::vector<int>>(decoder, "thetaFI_sliceLUT");
        ASSERT_EQ(table.size(), 64u);
        for (int j = 0; j < 64; ++j)
            EXPECT_EQ(table[static_cast<std::size_t>(j)], j) << "one slice per row";
        EXPECT_EQ(uniform<int>(decoder, "max_thetaI"), 63);
        EXPECT_EQ(decoder.texture(1).halfLevels.front().depth(), 63u);
    }
    // One more row would need a 65th entry, and the load must then fail as a whole instead of
    // dropping a row.
    StoredPaint stored(paint(64));
    DecodeLog log;
    Cpa2Textures decoder;
    EXPECT_FALSE(stored.load(decoder, 1));
    EXPECT_THAT(log.text(), HasSubstr("Internal shader uniform too small"));
}

TEST(Cpa2Textures, PaintWithoutFlakesExportsOneBlackTexel)
{
    StoredPaint stored(paint(0));
    Cpa2Textures decoder;
    ASSERT_TRUE(stored.load(decoder, 1));
    EXPECT_FALSE(decoder.hasFlakes());
    ASSERT_EQ(decoder.textureCount(), 2) << "no coat normal map";
    EXPECT_EQ(decoder.texture(0).name, "BRDFcolors");
    // The flake texture keeps index 1 even when the paint has no flakes.
    const auto& flakes = decoder.texture(1);
    EXPECT_EQ(flakes.name, "BTFflakes");
    EXPECT_TRUE(flakes.isArray);
    ASSERT_EQ(flakes.halfLevels.size(), 1u);
    const auto& level = flakes.halfLevels.front();
    EXPECT_EQ(std::vector<std::uint64_t>({level.width(), level.height(), level.depth()}),
              std::vector<std::uint64_t>({1, 1, 1}));
    for (std::uint64_t i = 0; i < level.elementCount(); ++i)
        EXPECT_EQ(static_cast<float>(level.data()[i]), 0.0f);

    const std::string shader = decoder.fragmentShader();
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // shader begins with exactly these defines, in this order.
    EXPECT_EQ(shader.rfind("#define NUM_LOBES 1\n#define NO_FLAKES\n#define THETA_FI_SLICE_LUT_SIZE 64\n"
                           "#define MODEL_CT\n#line 1 2\n",
                           0),
              0u)
        << shader.substr(0, 200);
    ymf::decoding::v1_9::detail::UniformMap values;
    decoder.getUniforms(values);
    // The coat's scale is left out when there is no coat, while the flake scale is exported even
    // without flakes.
    EXPECT_EQ(values.count("cc_uv_scale"), 0u);
    EXPECT_EQ(values.count("flakes_uv_scale"), 1u);
}

TEST(Cpa2Textures, FlakeMipChainEndsAtTheLevelOfTheSmallerSide)
{
    StoredPaint stored(paint(2, 3, 300, 200));
    Cpa2Textures decoder;
    ASSERT_TRUE(stored.load(decoder, 1));
    EXPECT_TRUE(decoder.hasFlakes());
    const auto& levels = decoder.texture(1).halfLevels;
    // Sides halve rounding down: 300 becomes 150, 75, 37, 18, 9, 4 and 200 becomes 100, 50, 25,
    // 12, 6, 3. That makes seven levels with the full size, and the chain stops at 4 × 3, short of
    // a single texel.
    ASSERT_EQ(levels.size(), 7u) << "floor(log2 200)";
    EXPECT_EQ(levels.back().width(), 4u);
    EXPECT_EQ(levels.back().height(), 3u);
    EXPECT_EQ(levels.back().depth(), 6u) << "two rows of three slices";
    // Layer 3 f + s holds slice s of row f; a constant patch stays constant
    // through the normalised kernel down to the last level.
    for (std::uint64_t layer = 0; layer < 6; ++layer) {
        // Layer 5, for instance, is row 1, slice 2: 0.25 + 0.125 + 0.125 = 0.5.
        const float value = 0.25f + 0.125f * static_cast<float>(layer / 3) + 0.0625f * static_cast<float>(layer % 3);
        EXPECT_EQ(static_cast<float>(levels.front()(299, 199, layer, 2)), value) << layer;
        EXPECT_NEAR(static_cast<float>(levels.back()(3, 2, layer, 0)), value, 1e-3f) << layer;
    }
    // Entry 2 follows the last of the two rows, so it holds the total of 2 × 3 layers.
    EXPECT_EQ(uniform<std::vector<int>>(decoder, "thetaFI_sliceLUT")[2], 6);
    EXPECT_EQ(decoder.widthPixels(), 300);
    EXPECT_EQ(decoder.heightPixels(), 200);
}

TEST(Cpa2Textures, ServesOnlyTargetSystemsZeroAndOne)
{
    struct Case
    {
        std::int32_t system;
        bool loads;
        // An empty string is found in any text, so the rows that load put no condition on the log.
        const char* logged;
    };
    const Case cases[] = {
        {0, true, ""},
        {1, true, ""},
        {2, false, "TargetSystem not supported"},
        {3, false, "TargetSystem not supported"},
        {4, false, "Not implemented yet"},
    };
    StoredPaint stored(paint(1));
    for (const Case& c : cases) {
        // The log must exist before the load so that it can catch the message.
        DecodeLog log;
        Cpa2Textures decoder;
        EXPECT_EQ(stored.load(decoder, c.system), c.loads) << c.system;
        EXPECT_THAT(log.text(), HasSubstr(c.logged)) << c.system;
        // The two accepted systems return different shader text: for system 0 it has a fixed
        // length and contains no define to search for.
        if (c.system == 0 && c.loads) {
            EXPECT_EQ(decoder.fragmentShader().size(), 512u);
            EXPECT_EQ(decoder.fragmentShader().find("#define"), std::string::npos);
        }
    }
}

TEST(Cpa2Textures, SpectralTargetLeavesTheFlakeMatrixToTheRenderer)
{
    StoredPaint stored(paint(2));
    std::vector<float> wavelengths;
    // 31 samples from 400 to 700 in steps of 10 give the 31 channels expected below.
    for (int i = 0; i < 31; ++i)
        wavelengths.push_back(400.0f + 10.0f * static_cast<float>(i));
    const auto spectral = boost::make_shared<const ymf::resource::SpectralColorSpec>("spectral", wavelengths);
    Cpa2Textures decoder;
    ASSERT_TRUE(decoder.initFromNode(stored.node(), spectral, ymf::TextureOrigin::BOTTOM_LEFT, 1, nullptr));
    EXPECT_EQ(decoder.texture(0).halfLevels.front().channels(), 31u) << "the colour table is transformed";
    EXPECT_EQ(decoder.texture(1).halfLevels.front().channels(), 3u) << "the flakes are not";
    const auto matrix = decoder.colorTransform(1);
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->inputChannels(), 3u);
    EXPECT_EQ(matrix->outputChannels(), 31u);
    // The colour table already has its 31 channels, so a matrix returned for index 0 would make a
    // renderer transform it twice.
    EXPECT_EQ(decoder.colorTransform(0), nullptr);

    // The same stored paint with a three-channel target gains no channels from the transform, so
    // no matrix is left over for the renderer.
    Cpa2Textures rgb;
    ASSERT_TRUE(stored.load(rgb, 1));
    EXPECT_EQ(rgb.colorTransform(1), nullptr);
}

TEST(Cpa2Textures, LoadsFromTheItemOfAStoredPaint)
{
    StoredPaint stored(paint(1));
    ymf::resource::YmfRepresentationItem item(stored.node());
    Cpa2Textures fromItem;
    EXPECT_TRUE(fromItem.initFromItem(&item, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::BOTTOM_LEFT, 1,
                                      nullptr));
    EXPECT_EQ(fromItem.textureCount(), 2);
    EXPECT_NE(fromItem.fragmentShader().find("#define MODEL_CT\n"), std::string::npos);

    // A null item must be reported as a failed load, not dereferenced.
    Cpa2Textures none;
    EXPECT_FALSE(none.initFromItem(nullptr, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::BOTTOM_LEFT, 1,
                                   nullptr));
}

} // namespace cpa2textures
} // namespace
