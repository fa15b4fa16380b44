/*
 * Builds small synthetic DPVF files in memory, loads them through the decoder and checks what it
 * hands to a renderer: lookup, angular and spatial textures, sampler records, shader parameters
 * and shader text. The factor matrices follow simple formulas of view, light, texel and component,
 * so the expected value of a texture cell can be computed in the test. linearDpvf makes the
 * layout, dpvfBytes serialises it, and loadFromBytes gives the decoder on which a test calls the
 * export methods. The last test hands the GLSL to an external compiler and is skipped where that
 * is not installed.
 */
#include "legacy/btfdecode/Pvf.h"

#include "decode/common/LerpLUT.h"
#include "legacy/btfdecode/Factorization.h"
#include "legacy/btfdecode/GpuExport.h"
#include "utils/testing/GlslCompile.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "legacy/testing/LoadFromBytes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace KELMIRO::legacy::btfdecode {
namespace {
// Named, as the unity build shares one unit with the other decoder tests.
namespace pvf_gpu {

using legacy::testing::BlockLayout;
using legacy::testing::ByteWriter;
using legacy::testing::Direction;
using legacy::testing::DpvfLayout;
using legacy::testing::loadFromBytes;
using TS = utils::TextureStruct;

// A direction is a polar angle and an azimuth in radians. It becomes a unit vector first, as
// stereographicPoint works on vectors; the normal lands on (0.5, 0.5).
std::array<float, 2> squarePoint(const Direction& direction)
{
    const float vector[3] = {std::cos(direction.second) * std::sin(direction.first),
                             std::sin(direction.second) * std::sin(direction.first), std::cos(direction.first)};
    return stereographicPoint(vector);
}

// The normal and a ring of `ringCount` directions at 60 degrees as views and
// lights, a 2 x 1 texture, render quality 2. In view v, component k of light l is
// k + 1 + x(light l) + v, and of texel t 100 v + 10 t + k.
DpvfLayout linearDpvf(std::uint32_t components, int ringCount = 4)
{
    // The last argument adds the normal to the ring, so a ringCount of 4 gives 5 directions and 9
    // gives 10.
    const std::vector<Direction> directions = legacy::testing::ring(ringCount, 1.0471976f, true);
    DpvfLayout layout;
    layout.container.views = legacy::testing::sameLights(directions, directions);
    layout.container.width = 2;
    layout.container.height = 1;
    // Quality 2 allows up to five components in the second and third bands. Quality 0 would leave
    // three, fewer than the four that the texture makers accept.
    layout.container.xml = legacy::testing::renderQualityHeader(2);
    layout.storedComponents = components;
    for (auto& band : layout.blocks) {
        for (std::uint32_t v = 0; v < directions.size(); ++v) {
            BlockLayout block;
            block.components = components;
            // The first factor needs a row per texel, here 2 x 1, and the second a row per light
            // of the view.
            block.firstRows = 2;
            block.secondRows = static_cast<std::uint32_t>(directions.size());
            block.first = [v](std::uint32_t t, std::uint32_t k) { return static_cast<float>(100 * v + 10 * t + k); };
            // The directions are captured by value, because the lambda is stored in the returned
            // layout and runs after the local vector is gone. For view 2, the normal as light and
            // component 3 the value is 3 + 1 + 2 + 0.5 = 6.5.
            block.second = [directions, v](std::uint32_t l, std::uint32_t k) {
                return static_cast<float>(k + 1 + v) + squarePoint(directions[l])[0];
            };
            band.push_back(block);
        }
    }
    return layout;
}

std::string dpvfBytes(const DpvfLayout& layout)
{
    ByteWriter out;
    writeDpvf(out, layout);
    return out.bytes();
}

// The table stacks two 512 x 512 halves: rows 0 to 511 hold the three view indices of a cell, the
// rows from 512 on their weights. An index is stored as (index + 0.5) / views, the centre of that
// view's slot in the unit range.
TEST(PvfGpu, LookupWeightsTextureHoldsViewIndicesAboveWeights)
{
    const auto decoder = loadFromBytes<pvf>(dpvfBytes(linearDpvf(4, 9))); // 10 views
    utils::Texture<vk::half> table;
    decoder->makeLookupWeightsTexture(table);
    ASSERT_EQ(table.width(), 512u);
    ASSERT_EQ(table.height(), 1024u);
    ASSERT_EQ(table.depth(), 1u);
    ASSERT_EQ(table.channels(), 3u);
    bool sawViewThree = false;
    // A step of 7 thins the comparison to 74 cells per axis and still reaches the last one, as 511
    // is 7 x 73.
    for (std::uint64_t y = 0; y < 512; y += 7)
        for (std::uint64_t x = 0; x < 512; x += 7) {
            // This has to stay a reference: a miss is recognised below by the address of
            // defaultEntry, which a copy would not share.
            const auto& entry = decode::lerp_lut::lookup(decoder->viewTable, (x + 0.5f) / 512.0f, (y + 0.5f) / 512.0f);
            const bool onTable = &entry != &decoder->viewTable.defaultEntry;
            for (std::uint64_t k = 0; k < 3; ++k) {
                const float index = onTable ? static_cast<float>(entry.indices[k]) : 0.0f;
                const float weight = onTable ? entry.weights[k] : 0.0f;
                // A miss is written as index 0 with weight 0, so it reads 0.05 here with 10 views.
                // Half floats just below 1 are about 0.0005 apart, which the tolerance covers.
                EXPECT_NEAR(table(x, y, 0, k), (index + 0.5f) / 10.0f, 1e-3f) << x << "," << y;
                EXPECT_NEAR(table(x, 512 + y, 0, k), weight, 1e-3f) << x << "," << y;
            }
            // A literal check beside the formula: view 3 of 10 gives 3.5 / 10 = 0.35. The flag
            // makes the test fail if no sampled cell has view 3 in its first slot.
            if (onTable && entry.indices[0] == 3) {
                sawViewThree = true;
                EXPECT_NEAR(table(x, y, 0, 0), 0.35f, 1e-3f);
            }
        }
    EXPECT_TRUE(sawViewThree);

    // View 256 would alias view 0 in the table's byte indices.
    const auto manyViews = loadFromBytes<pvf>(dpvfBytes(linearDpvf(4, 256)));
    // The normal plus 256 ring directions is the smallest count whose last index, 256, no longer
    // fits a byte.
    ASSERT_EQ(manyViews->viewDirections().size(), 257u);
    EXPECT_THROW(manyViews->makeLookupWeightsTexture(table), std::runtime_error);
}

// Layer v * 2 + g holds components 4g to 4g + 3 of view v. The light factor is linear in the
// stereographic x, so interpolation between the lights must give the same formula at the cell's
// own x. The third argument of makeAngularTexture selects division by the cosine of the light.
TEST(PvfGpu, AngularTextureInterpolatesEachViewsLightMatrix)
{
    const auto decoder = loadFromBytes<pvf>(dpvfBytes(linearDpvf(8)));
    utils::Texture<vk::half> plain;
    utils::Texture<vk::half> divided;
    decoder->makeAngularTexture(0, 8, false, plain);
    decoder->makeAngularTexture(0, 8, true, divided);
    ASSERT_EQ(plain.width(), 14u);
    ASSERT_EQ(plain.height(), 14u);
    ASSERT_EQ(plain.depth(), 10u); // 5 views, 2 groups
    const auto centre = [](std::uint64_t cell) { return (static_cast<float>(cell) + 0.5f) / 14.0f; };
    // The middle four of the 14 x 14 cells lie well inside the ring of lights, where each value is
    // interpolated between real lights.
    for (std::uint64_t y = 6; y <= 7; ++y)
        for (std::uint64_t x = 6; x <= 7; ++x) {
            const float px = 2.0f * centre(x) - 1.0f;
            const float py = 2.0f * centre(y) - 1.0f;
            // The inverse stereographic projection gives z = (1 - r^2) / (1 + r^2). For cell (6,
            // 6) both coordinates are -0.0714, so the cosine is about 0.98.
            const float cosine = (1.0f - px * px - py * py) / (1.0f + px * px + py * py);
            for (std::uint64_t v = 0; v < 5; ++v)
                for (std::uint64_t g = 0; g < 2; ++g)
                    for (std::uint64_t k = 0; k < 4; ++k) {
                        // For view 2, group 1, channel 3 and x = 6 this is 4 + 3 + 1 + 2 + 0.464 =
                        // 10.464. Half floats between 8 and 16 are 1/128 apart, hence the wide
                        // tolerances.
                        const float expected = static_cast<float>(4 * g + k + 1 + v) + centre(x);
                        EXPECT_NEAR(plain(x, y, v * 2 + g, k), expected, 0.01f) << v << " " << g;
                        EXPECT_NEAR(divided(x, y, v * 2 + g, k), expected / cosine, 0.02f);
                    }
        }
}

TEST(PvfGpu, SpatialTextureHasOneSetOfGroupsPerView)
{
    // Only full groups of four components are exported: 7 requested components give one group for
    // each of the 5 views, 12 give three.
    const struct
    {
        std::uint32_t stored;
        std::uint32_t requested;
        std::uint64_t layers;
    } cases[] = {{4, 4, 5}, {12, 12, 15}, {12, 7, 5}};
    for (const auto& c : cases) {
        const auto decoder = loadFromBytes<pvf>(dpvfBytes(linearDpvf(c.stored)));
        utils::Texture<vk::half> spatial;
        decoder->makeSpatialTexture(0, c.requested, spatial);
        ASSERT_EQ(spatial.depth(), c.layers) << c.stored << " " << c.requested;
        const std::uint64_t groups = c.layers / 5;
        // Channel 2 of group g is component 4g + 2. With three groups, view 2, group 1 and texel 1
        // are found in layer 7 as 200 + 10 + 6 = 216. Integers up to 2048 are exact in half
        // floats, so the comparison can be exact.
        for (std::uint64_t v = 0; v < 5; ++v)
            for (std::uint64_t g = 0; g < groups; ++g)
                for (std::uint64_t t = 0; t < 2; ++t)
                    EXPECT_EQ(static_cast<float>(spatial(t, 0, v * groups + g, 2)), 100.0f * v + 10.0f * t + 4 * g + 2);
    }
    const auto decoder = loadFromBytes<pvf>(dpvfBytes(linearDpvf(8)));
    utils::Texture<vk::half> image;
    // Both texture makers must refuse fewer than four components with the same message.
    // ADD_FAILURE does not leave the test, so the second maker is still tried if the first one
    // fails to throw.
    for (int angular = 0; angular < 2; ++angular) {
        try {
            if (angular)
                decoder->makeAngularTexture(1, 3, false, image);
            else
                decoder->makeSpatialTexture(1, 3, image);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Less than 4 components not allowed");
        }
    }
}

TEST(PvfGpu, TextureRecordsCarryNamesAndSamplerSettings)
{
    const auto layout = linearDpvf(8);
    const auto decoder = loadFromBytes<pvf>(dpvfBytes(layout));
    // One lookup table, then three angular textures at 1 to 3 and three spatial ones at 4 to 6.
    EXPECT_EQ(decoder->textureCount(renderWebGl), 7);
    const struct
    {
        int index;
        int renderType;
        const char* name;
        std::uint32_t minFilter;
        std::uint32_t magFilter;
        std::uint32_t wrapS;
        bool isArray;
        std::uint64_t layers;
    } cases[] = {
        {0, renderGlsl, "AngularIplLookupWeights", TS::glNearest, TS::glNearest, TS::glClampToEdge, false, 1},
        {1, renderGlsl, "AngularComponentsY", TS::glLinear, TS::glLinear, TS::glClampToEdge, true, 10},
        {3, renderWebGl, "AngularComponentsV", TS::glLinear, TS::glLinear, TS::glClampToEdge, true, 5},
        {4, renderCgFx, "SpatialComponentsYSampler", TS::glLinearMipmapLinear, TS::glLinear, TS::glRepeat, true, 10},
        {6, renderGlEs, "SpatialComponentsV", TS::glLinearMipmapLinear, TS::glLinear, TS::glRepeat, true, 5},
    };
    for (const auto& c : cases) {
        TS record;
        // The record starts with a stale byte level, so the check further down proves that
        // texture() clears what an earlier use left behind.
        record.byteLevels.resize(1);
        DecodeWrapper::ParameterMap parameters;
        decoder->texture(c.index, c.renderType, record, parameters);
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.minFilter, c.minFilter) << c.name;
        EXPECT_EQ(record.magFilter, c.magFilter) << c.name;
        EXPECT_EQ(record.wrapS, c.wrapS) << c.name;
        EXPECT_EQ(record.isArray, c.isArray) << c.name;
        EXPECT_TRUE(record.byteLevels.empty());
        ASSERT_EQ(record.halfLevels.size(), 1u);
        // The first band keeps 8 components, two groups for 5 views and thus 10 layers. The third
        // is cut to 5 components, which leaves one group and 5 layers.
        EXPECT_EQ(record.halfLevels[0].depth(), c.layers) << c.name;
        EXPECT_TRUE(parameters.empty());
    }
    TS record;
    record.name = "kept";
    record.wrapS = TS::glRepeat;
    DecodeWrapper::ParameterMap parameters;
    // An index past the last texture keeps the name and sampler settings, but the record still
    // receives one empty half level.
    decoder->texture(9, renderGlsl, record, parameters);
    EXPECT_EQ(record.name, "kept");
    EXPECT_EQ(record.wrapS, TS::glRepeat);
    EXPECT_TRUE(record.halfLevels.at(0).isEmpty());
}

TEST(PvfGpu, ShaderParametersAndTextByRenderType)
{
    auto layout = linearDpvf(8);
    layout.decorrelation = 3;
    const auto decoder = loadFromBytes<pvf>(dpvfBytes(layout));
    DecodeWrapper::ParameterMap parameters;
    decoder->shaderParameters(parameters, renderQualityOnly);
    EXPECT_EQ(parameters.size(), 3u);
    // boost::get throws if the variant holds another type, so these lines also pin the parameters
    // to int.
    EXPECT_EQ(boost::get<int>(parameters.at("i_num_components")), 8);
    EXPECT_EQ(boost::get<int>(parameters.at("i_num_view_factors")), 5);
    EXPECT_EQ(boost::get<int>(parameters.at("i_decorrelation")), 3);

    try {
        static_cast<void>(decoder->shaderText(renderCgFx));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "RENDER_CGFX not supported");
    }
    // These render types return a fixed filler of 512 letters instead of throwing as renderCgFx
    // does.
    for (int renderType : {2, 3, 4, 5})
        EXPECT_EQ(decoder->shaderText(renderType), std::string(512, 'X'));
    const std::string text = decoder->shaderText(renderGlsl);
    EXPECT_EQ(text.find(commonShaderHead()), 0u);
    // The last occurrence of the tail must start exactly its own length before the end, so nothing
    // may follow it.
    EXPECT_EQ(text.rfind(commonShaderTail()), text.size() - commonShaderTail().size());
}

TEST(PvfGpu, GlslCompilesWithHostMacros)
{
    if (!utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    const auto decoder = loadFromBytes<pvf>(dpvfBytes(linearDpvf(8)));
    const std::string entry = "\nvoid main()\n{\n    FragColor = shade_btf();\n}\n";
    // Each light count is zero in at least one host. That would expose an array declared with such
    // a count, as GLSL forbids arrays of length zero.
    const char* const hosts[] = {
        "#version 330\n#define NUM_DIR_LIGHTS 2\n#define NUM_POINT_LIGHTS 3\n#define NUM_SH_LEVELS 3\n",
        "#version 330\n#define NUM_DIR_LIGHTS 1\n#define NUM_POINT_LIGHTS 0\n#define NUM_SH_LEVELS 0\n"
        "#define SPECTRAL_CALC\n#define USE_CUBE_MAP\n",
        "#version 400\n#define NUM_DIR_LIGHTS 0\n#define NUM_POINT_LIGHTS 1\n#define NUM_SH_LEVELS 2\n"
        "#define USE_HUE_SHIFT\n",
    };
    for (const char* host : hosts) {
        const auto failure =
            utils::testing::compileFragmentShader(host, decoder->shaderText(renderGlsl), entry, "dpvf-shader");
        // The message operands are evaluated only when the expectation fails, so failure is
        // dereferenced only when it holds a value.
        EXPECT_FALSE(failure) << host << *failure;
    }
}

} // namespace pvf_gpu
} // namespace
} // namespace KELMIRO::legacy::btfdecode
