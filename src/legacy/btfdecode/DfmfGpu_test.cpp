/*
 * Writes small DFMF files in memory, loads them back and checks what the decoder hands to a
 * renderer: half and byte textures, sampler settings, shader parameters and GLSL text. The factor
 * matrices are filled from simple formulas, so an expected texel can be worked out by hand from
 * its component, cell and texel numbers. In texture(), indices 0 to 2 select the angular matrices,
 * 3 onwards the spatial ones and 6 the synthesis map. That call fills a texture record and, for
 * byte textures, also puts the value ranges needed to undo the scaling into the parameter map.
 */
#include "legacy/btfdecode/Dfmf.h"

#include "legacy/btfdecode/Factorization.h"
#include "legacy/btfdecode/GpuExport.h"
#include "utils/testing/GlslCompile.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "legacy/testing/LoadFromBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace KELMIRO::legacy::btfdecode {
namespace {
// Named, as the unity build shares one unit with the other decoder tests.
namespace dfmf_gpu {

using legacy::testing::BlockLayout;
using legacy::testing::ByteWriter;
using legacy::testing::Direction;
using legacy::testing::DfmfLayout;
using legacy::testing::loadFromBytes;
using TS = utils::TextureStruct;

// Takes (polar angle, azimuth) in radians and builds the unit vector for stereographicPoint. The
// normal, with polar angle 0, becomes (0, 0, 1) whatever its azimuth.
std::array<float, 2> squarePoint(const Direction& direction)
{
    const float vector[3] = {std::cos(direction.second) * std::sin(direction.first),
                             std::sin(direction.second) * std::sin(direction.first), std::cos(direction.first)};
    return stereographicPoint(vector);
}

// Dfmf_test.cpp has a helper with the same name and signature, so in a unity build this one has to
// stay inside dfmf_gpu.
std::string dfmfBytes(const DfmfLayout& layout)
{
    ByteWriter out;
    writeDfmf(out, layout);
    return out.bytes();
}

// Views and lights: the normal and a ring at 60 degrees. Component k of the
// pair (v, l) is k + 1 + x(light l) + y(view v) in the stereographic square,
// which the barycentric interpolation reproduces inside the rings. Texel t
// of the spatial matrix holds 10 t + k.
DfmfLayout linearDfmf(std::uint32_t components, std::uint32_t width = 1, std::uint32_t height = 1,
                      std::string xml = "<measurement/>")
{
    // 1.0471976 is 60 degrees in radians. The same list serves as views and as lights, so one n is
    // enough to split a pair index.
    const std::vector<Direction> directions = legacy::testing::ring(6, 1.0471976f, true);
    DfmfLayout layout;
    layout.container.views = legacy::testing::sameLights(directions, directions);
    layout.container.width = width;
    layout.container.height = height;
    layout.container.xml = std::move(xml);
    layout.storedComponents = components;
    const std::uint32_t n = static_cast<std::uint32_t>(directions.size());
    for (BlockLayout& block : layout.blocks) {
        block.components = components;
        // One row per (view, light) pair, with the light running fastest: pair = view * n + light.
        // The lambda below undoes this with % n for the light and / n for the view.
        block.firstRows = n * n;
        block.secondRows = width * height;
        // The directions are captured by copy because the function is kept in the layout and runs
        // after this helper has returned.
        block.first = [directions, n](std::uint32_t pair, std::uint32_t k) {
            return static_cast<float>(k + 1) + squarePoint(directions[pair % n])[0] +
                   squarePoint(directions[pair / n])[1];
        };
        block.second = [](std::uint32_t texel, std::uint32_t k) { return static_cast<float>(10 * texel + k); };
    }
    return layout;
}

// A 4 x 4 stored texture cut into 2 x 2 tiles, 2 a row, and a 2 x 2 map.
const char* const synthesisHeader = R"(<measurement><SynthMap width="2" height="2" tilewidth="2" tileheight="2"
    numtilesX="2" numtilesY="2">0 1 2 3</SynthMap></measurement>)";

// Four components share one RGBA texel, and their groups are laid out as a square of tiles, 14
// view cells a side. 36 components make 9 groups, so 3 x 3 tiles and a side of 42. 32 components
// make 8 groups, and the square root of 8 cut to a whole number gives 2 x 2 tiles and a side of
// 28, while the spatial texture still has 8 layers.
TEST(DfmfGpu, AngularTextureSizeAndTilesFollowTheComponentCount)
{
    const struct
    {
        std::uint32_t components;
        std::uint64_t side;
        int tiles;
        std::uint64_t spatialLayers;
    } cases[] = {{36, 42, 3, 9}, {32, 28, 2, 8}, {4, 14, 1, 1}};
    for (const auto& c : cases) {
        const auto decoder = loadFromBytes<dfmf>(dfmfBytes(linearDfmf(c.components)));
        // The sizes below rest on the count in use after loading, which a quality limit can make
        // smaller than the stored one.
        ASSERT_EQ(decoder->componentCount[0], c.components);
        TS record;
        DecodeWrapper::ParameterMap parameters;
        decoder->texture(0, renderGlsl, record, parameters);
        ASSERT_EQ(record.halfLevels.size(), 1u);
        const auto& angular = record.halfLevels[0];
        EXPECT_EQ(record.name, "AngularComponentsY");
        EXPECT_EQ(angular.width(), c.side) << c.components;
        EXPECT_EQ(angular.height(), c.side) << c.components;
        // One layer per light cell, 14 x 14 = 196, whatever the component count.
        EXPECT_EQ(angular.depth(), 196u) << c.components;
        EXPECT_EQ(angular.channels(), 4u);
        // The record is reused, so halfLevels[0] must now hold the spatial texture and not the
        // angular one from index 0.
        decoder->texture(3, renderGlsl, record, parameters);
        EXPECT_EQ(record.halfLevels[0].depth(), c.spatialLayers) << c.components;
        decoder->shaderParameters(parameters, renderGlsl);
        EXPECT_EQ(boost::get<int>(parameters.at("i_num_comp_tiles_x")), c.tiles) << c.components;
        EXPECT_EQ(boost::get<int>(parameters.at("i_num_comp_tiles_y")), c.tiles) << c.components;
    }
}

// Because the first matrix is linear in the square's coordinates, interpolation between the
// measured directions has to give the same formula back at each cell centre. That makes the
// expected value exact up to half float rounding.
TEST(DfmfGpu, AngularTexelsInterpolateTheFirstMatrixOverViewAndLightCells)
{
    const auto decoder = loadFromBytes<dfmf>(dfmfBytes(linearDfmf(16)));
    utils::Texture<vk::half> plain;
    utils::Texture<vk::half> divided;
    decoder->makeAngularTexture(0, 16, false, plain);
    decoder->makeAngularTexture(0, 16, true, divided);
    // Cells along one side of the view square and of the light square. Centres sit at (cell + 0.5)
    // / 14, so cell 5 is at 0.393 and cell 8 at 0.607.
    const std::uint32_t r = 14;
    const auto centre = [r](std::uint32_t cell) { return (static_cast<float>(cell) + 0.5f) / static_cast<float>(r); };
    // Cells near the normal lie inside both rings.
    for (std::uint32_t lightRow = 5; lightRow <= 8; lightRow += 3)
        for (std::uint32_t lightCol = 5; lightCol <= 8; ++lightCol) {
            // Moves the light from the square's 0 to 1 range to the -1 to 1 range of the
            // projection disc. Cell 5 gives -0.214 and cell 8 gives 0.214, well inside the ring,
            // whose radius there is tan(30 degrees) = 0.577.
            const float lx = 2.0f * centre(lightCol) - 1.0f;
            const float ly = 2.0f * centre(lightRow) - 1.0f;
            // Inverse stereographic projection: the z of the unit vector, which is the cosine of
            // the light's polar angle. At a corner cell such as (5, 5) the squared radius is 0.092
            // and the cosine about 0.83.
            const float cosine = (1.0f - lx * lx - ly * ly) / (1.0f + lx * lx + ly * ly);
            for (std::uint32_t ty = 0; ty < 2; ++ty)
                for (std::uint32_t tx = 0; tx < 2; ++tx)
                    for (std::uint32_t viewRow = 5; viewRow <= 8; ++viewRow)
                        for (std::uint32_t viewCol = 5; viewCol <= 8; viewCol += 3)
                            for (std::uint32_t k = 0; k < 4; ++k) {
                                // Tiles are numbered row by row, four components to a tile: tile
                                // (1, 0) with k = 2 holds component 6.
                                const std::uint32_t component = 4 * (ty * 2 + tx) + k;
                                const float expected =
                                    static_cast<float>(component + 1) + centre(lightCol) + centre(viewRow);
                                // The view picks the texel inside the tile and the light picks the
                                // layer. Swapping the two would still give valid indices, but the
                                // expected value takes x from the light and y from the view, so
                                // the mix-up would show.
                                const std::uint64_t x = tx * r + viewCol;
                                const std::uint64_t y = ty * r + viewRow;
                                const std::uint64_t layer = lightRow * r + lightCol;
                                // Values reach about 17, and half floats between 16 and 32 are
                                // 1/64 apart, so one rounding can already cost almost 0.008.
                                EXPECT_NEAR(plain(x, y, layer, k), expected, 0.02f)
                                    << component << " light " << lightCol << "," << lightRow;
                                // Dividing by a cosine below 1 enlarges the error along with the
                                // value, hence the wider tolerance.
                                EXPECT_NEAR(divided(x, y, layer, k), expected / cosine, 0.03f);
                            }
        }
}

// Layer g of the spatial texture holds components 4g to 4g + 3, and texels keep their stored row
// order. A group is four channels wide, so a matrix with fewer components is refused instead of
// being padded.
TEST(DfmfGpu, SpatialTextureCopiesComponentGroupsAndRefusesFewerThanFour)
{
    const auto decoder = loadFromBytes<dfmf>(dfmfBytes(linearDfmf(8, 3, 2)));
    utils::Texture<vk::half> spatial;
    decoder->makeSpatialTexture(0, 8, spatial);
    ASSERT_EQ(spatial.depth(), 2u);
    ASSERT_EQ(spatial.width(), 3u);
    ASSERT_EQ(spatial.height(), 2u);
    // Exact comparison works because the values are whole numbers up to 57, which a half float
    // holds without rounding. For example, texel (2, 1) in group 1 with k = 3 is 50 + 7 = 57.
    for (std::uint64_t g = 0; g < 2; ++g)
        for (std::uint64_t y = 0; y < 2; ++y)
            for (std::uint64_t x = 0; x < 3; ++x)
                for (std::uint64_t k = 0; k < 4; ++k)
                    EXPECT_EQ(static_cast<float>(spatial(x, y, g, k)), 10.0f * (y * 3 + x) + 4 * g + k);
    try {
        decoder->makeSpatialTexture(0, 3, spatial);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Less than 4 components not allowed");
    }
    // An angular U block of two components cannot fill a group of four.
    auto layout = linearDfmf(8);
    // Only the block shrinks while storedComponents stays at 8. Such a file still loads, and the
    // error comes when the U texture is asked for.
    layout.blocks[1].components = 2;
    const auto shortU = loadFromBytes<dfmf>(dfmfBytes(layout));
    TS record;
    DecodeWrapper::ParameterMap parameters;
    try {
        shortU->texture(1, renderGlsl, record, parameters);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Less than 4 components not allowed");
    }
}

// With a map, the spatial texture is cut into its tiles, and the map becomes a seventh texture
// that says which tile goes where. The renderGlEs type has no map texture, so its count stays at 6
// and a warning goes to stderr.
TEST(DfmfGpu, SynthesisMapGivesTileLayersAndAMapTexture)
{
    const auto decoder = loadFromBytes<dfmf>(dfmfBytes(linearDfmf(8, 4, 4, synthesisHeader)));
    EXPECT_EQ(decoder->textureCount(renderGlsl), 7);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(decoder->textureCount(renderGlEs), 6);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "warning: Synth map not supported.\n");

    utils::Texture<vk::half> spatial;
    decoder->makeSpatialTexture(0, 8, spatial);
    ASSERT_EQ(spatial.width(), 2u);
    ASSERT_EQ(spatial.height(), 2u);
    ASSERT_EQ(spatial.depth(), 8u); // 2 groups of 4 tiles
    // Layers run over the groups of one tile before the next tile starts: layer = tile * 2 + g.
    // Tile 3, group 1, texel (1, 0) is layer 7 and comes from stored (3, 2), which is texel 11, so
    // channel 1 holds 110 + 4 + 1 = 115.
    for (std::uint64_t tile = 0; tile < 4; ++tile)
        for (std::uint64_t g = 0; g < 2; ++g)
            for (std::uint64_t y = 0; y < 2; ++y)
                for (std::uint64_t x = 0; x < 2; ++x) {
                    const std::uint64_t storedX = (tile % 2) * 2 + x;
                    const std::uint64_t storedY = (tile / 2) * 2 + y;
                    EXPECT_EQ(static_cast<float>(spatial(x, y, tile * 2 + g, 1)),
                              10.0f * (storedY * 4 + storedX) + 4 * g + 1);
                }

    TS record;
    DecodeWrapper::ParameterMap parameters;
    decoder->texture(6, renderGlsl, record, parameters);
    EXPECT_EQ(record.name, "SynthMap");
    // The texels are tile numbers, so filtering must not blend them: halfway between 0 and 2 would
    // name tile 1.
    EXPECT_EQ(record.minFilter, TS::glNearest);
    EXPECT_EQ(record.magFilter, TS::glNearest);
    EXPECT_EQ(record.wrapS, TS::glRepeat);
    const auto& map = record.halfLevels.at(0);
    ASSERT_EQ(map.width(), 2u);
    ASSERT_EQ(map.channels(), 1u);
    // The map text is read row by row, so the third number, 2, lands at x = 0, y = 1.
    EXPECT_EQ(static_cast<float>(map(0, 0, 0, 0)), 0.0f);
    EXPECT_EQ(static_cast<float>(map(1, 0, 0, 0)), 1.0f);
    EXPECT_EQ(static_cast<float>(map(0, 1, 0, 0)), 2.0f);
    EXPECT_EQ(static_cast<float>(map(1, 1, 0, 0)), 3.0f);

    decoder->shaderParameters(parameters, renderGlsl);
    EXPECT_EQ(boost::get<int>(parameters.at("i_size_synth_map")), 2);
    EXPECT_EQ(boost::get<int>(parameters.at("i_num_synth_tiles")), 4);
}

// Checks one record per kind of matrix and render type. The filter and wrap mode depend on both:
// spatial textures repeat and use mipmaps for renderGlsl, but are clamped and unfiltered for
// renderGlEs.
TEST(DfmfGpu, TextureRecordsCarryNamesAndSamplerSettings)
{
    const auto decoder = loadFromBytes<dfmf>(dfmfBytes(linearDfmf(8, 2, 2)));
    EXPECT_EQ(decoder->textureCount(renderGlsl), 6);
    const struct
    {
        int index;
        int renderType;
        const char* name;
        std::uint32_t minFilter;
        std::uint32_t wrapS;
        bool isArray;
    } cases[] = {
        {0, renderGlsl, "AngularComponentsY", TS::glLinear, TS::glClampToEdge, false},
        {0, renderCgFx, "AngularComponentsYSampler", TS::glLinear, TS::glClampToEdge, false},
        {2, renderGlsl, "AngularComponentsV", TS::glLinear, TS::glClampToEdge, false},
        {3, renderGlsl, "SpatialComponentsY", TS::glLinearMipmapLinear, TS::glRepeat, true},
        {4, renderGlsl, "SpatialComponentsU", TS::glLinearMipmapLinear, TS::glRepeat, false},
        {3, renderGlEs, "SpatialComponentsY", TS::glNearest, TS::glClampToEdge, true},
    };
    for (const auto& c : cases) {
        TS record;
        // Puts stale levels into the record, which texture() must drop so that a reused record
        // does not carry data of another format.
        record.floatLevels.resize(2);
        DecodeWrapper::ParameterMap parameters;
        decoder->texture(c.index, c.renderType, record, parameters);
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.minFilter, c.minFilter) << c.name;
        EXPECT_EQ(record.wrapS, c.wrapS) << c.name;
        EXPECT_EQ(record.isArray, c.isArray) << c.name;
        EXPECT_TRUE(record.floatLevels.empty());
    }

    TS record;
    record.name = "kept";
    DecodeWrapper::ParameterMap parameters;
    // An index with no texture behind it leaves the name alone but still leaves one empty half
    // level.
    decoder->texture(7, renderGlsl, record, parameters);
    EXPECT_EQ(record.name, "kept");
    ASSERT_EQ(record.halfLevels.size(), 1u);
    EXPECT_TRUE(record.halfLevels[0].isEmpty());

    // Index 8 is refused only when the description asks for a perturbation, so the same call has
    // to pass before the field is set and throw afterwards.
    decoder->texture(8, renderGlsl, record, parameters);
    decoder->description.perturbationSize = 1;
    try {
        decoder->texture(8, renderGlsl, record, parameters);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "QUENTA_DFMF_TEXID_NORMAL_MAP not supported");
    }
}

// Byte textures have no layers, so everything is spread out in one plane and scaled to 0 to 255
// tile by tile. The parameters carry a (minimum, extent) pair per tile, from which the values can
// be restored.
TEST(DfmfGpu, ByteTexturesKeepARangePerTileAndWebGlFlipsThem)
{
    const auto decoder = loadFromBytes<dfmf>(dfmfBytes(linearDfmf(16, 3, 2)));
    TS es;
    TS web;
    DecodeWrapper::ParameterMap parameters;
    decoder->texture(0, renderGlEs, es, parameters);
    EXPECT_TRUE(es.halfLevels.empty());
    ASSERT_EQ(es.byteLevels.size(), 1u);
    const auto& bytes = es.byteLevels[0];
    // 16 components give 2 x 2 tiles, and 14 view cells times 14 light cells make a tile 196
    // texels wide.
    EXPECT_EQ(bytes.width(), 2u * 196u);
    EXPECT_EQ(bytes.height(), 2u * 196u);
    EXPECT_EQ(bytes.depth(), 1u);
    const auto factors = boost::get<std::vector<float>>(parameters.at("af2_angular_Y_factors"));
    ASSERT_EQ(factors.size(), 8u);
    // Tile g holds components 4g to 4g + 3 and 0 off the direction hulls, so
    // its range rises with g.
    for (std::size_t g = 0; g < 4; ++g) {
        EXPECT_EQ(factors[2 * g], 0.0f) << g;
        if (g > 0) {
            // The peak of a tile is 4 above that of the tile before it, as its components are 4
            // higher. The bound of 3.5 leaves room for rounding.
            EXPECT_GT(factors[2 * g + 1], factors[2 * g - 1] + 3.5f) << g;
        }
    }

    decoder->texture(0, renderWebGl, web, parameters);
    // Works on a copy. Flipping twice restores the image, so flipping the WebGL bytes must give
    // the renderGlEs bytes.
    auto flipped = web.byteLevels.at(0);
    flipBytesVertically(flipped);
    EXPECT_TRUE(std::equal(flipped.data(), flipped.data() + flipped.elementCount(), bytes.data()));

    decoder->texture(3, renderGlEs, es, parameters);
    const auto spatialFactors = boost::get<std::vector<float>>(parameters.at("af2_spatial_Y_factors"));
    ASSERT_EQ(spatialFactors.size(), 8u);
    // Group 1 of texel 0 is (4, 5, 6, 7); the group's values run from 4 to 57.
    EXPECT_FLOAT_EQ(spatialFactors[2], 4.0f);
    EXPECT_FLOAT_EQ(spatialFactors[3], 53.0f);
    // Four groups of 3 x 2 texels are placed 2 x 2, giving 6 x 4. Group 1 starts at x = 3, where
    // its smallest value, 4, becomes byte 0 and its largest, 57, becomes 255.
    EXPECT_EQ(es.byteLevels.at(0).width(), 6u);
    EXPECT_EQ(es.byteLevels.at(0).height(), 4u);
    EXPECT_EQ(es.byteLevels.at(0)(3, 0, 0, 0), 0); // texel 0 of group 1
    EXPECT_EQ(es.byteLevels.at(0)(5, 1, 0, 3), 255); // texel 5 of group 1, component 7

    // U uses a single group here, so there is one tile of 3 x 2, one factor pair, and a parameter
    // prefix of f2 instead of af2.
    decoder->texture(4, renderGlEs, es, parameters);
    EXPECT_EQ(es.byteLevels.at(0).width(), 3u);
    EXPECT_EQ(es.byteLevels.at(0).depth(), 1u);
    EXPECT_EQ(boost::get<std::vector<float>>(parameters.at("f2_spatial_U_factors")).size(), 2u);
}

TEST(DfmfGpu, ShaderParametersByRenderType)
{
    // Stores more components than quality level 0 lets through, so i_num_components shows the
    // limited count of 36 and not the stored 40.
    auto layout = linearDfmf(40);
    layout.container.xml = legacy::testing::renderQualityHeader(0);
    const auto decoder = loadFromBytes<dfmf>(dfmfBytes(layout));
    DecodeWrapper::ParameterMap parameters;
    decoder->shaderParameters(parameters, renderQualityOnly);
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_FLOAT_EQ(boost::get<float>(parameters.at("quality")), 0.9f);

    parameters.clear();
    decoder->shaderParameters(parameters, renderGlsl);
    EXPECT_EQ(boost::get<int>(parameters.at("i_num_components")), 36);
    EXPECT_EQ(boost::get<int>(parameters.at("i_pmap_resolution")), 14);
    EXPECT_EQ(boost::get<int>(parameters.at("i_decorrelation")), 0);
    EXPECT_EQ(parameters.count("f_pmap_resolution"), 0u);
    EXPECT_EQ(parameters.count("i_size_synth_map"), 0u);

    // Without the clear, the i_pmap_resolution left by the previous call would make the count
    // below 1.
    parameters.clear();
    decoder->shaderParameters(parameters, renderWebGl);
    EXPECT_FLOAT_EQ(boost::get<float>(parameters.at("f_pmap_resolution")), 14.0f);
    EXPECT_EQ(parameters.count("i_pmap_resolution"), 0u);
}

TEST(DfmfGpu, ShaderTextByRenderType)
{
    const auto decoder = loadFromBytes<dfmf>(dfmfBytes(linearDfmf(8)));
    const struct
    {
        int renderType;
        const char* error;
    } refused[] = {{renderCgFx, "RENDER_CGFX not supported"}, {renderWebGl, "RENDER_WEBGL not supported"}};
    for (const auto& c : refused) {
        try {
            static_cast<void>(decoder->shaderText(c.renderType));
            // ADD_FAILURE lets the loop go on to the next render type, where FAIL would leave the
            // test.
            ADD_FAILURE() << c.renderType;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    for (int renderType : {3, 4, 5})
        EXPECT_EQ(decoder->shaderText(renderType), std::string(512, 'X'));
    const std::string text = decoder->shaderText(renderGlsl);
    // Together the two searches pin the common head to the very start and the common tail to the
    // very end, with the decoder's own code in between.
    EXPECT_EQ(text.find(commonShaderHead()), 0u);
    EXPECT_EQ(text.rfind(commonShaderTail()), text.size() - commonShaderTail().size());
}

// Compiles the generated text with and without a synthesis map, since the map changes what the
// shader has to read. The entry function relies on shade_btf and FragColor, so the text fails to
// compile if either is not declared.
TEST(DfmfGpu, GlslCompilesWithHostMacros)
{
    if (!utils::testing::glslangAvailable())
        GTEST_SKIP() << "glslangValidator is not installed";
    const auto plain = loadFromBytes<dfmf>(dfmfBytes(linearDfmf(8)));
    const auto synthesis = loadFromBytes<dfmf>(dfmfBytes(linearDfmf(8, 4, 4, synthesisHeader)));
    const std::string entry = "\nvoid main()\n{\n    FragColor = shade_btf();\n}\n";
    // Each of the three counts is zero in one host and positive in the others, so both the empty
    // and the filled case of the light code get compiled.
    const char* const hosts[] = {
        "#version 330\n#define NUM_DIR_LIGHTS 2\n#define NUM_POINT_LIGHTS 3\n#define NUM_SH_LEVELS 3\n",
        "#version 330\n#define NUM_DIR_LIGHTS 1\n#define NUM_POINT_LIGHTS 0\n#define NUM_SH_LEVELS 0\n"
        "#define SPECTRAL_CALC\n#define USE_CUBE_MAP\n",
        "#version 400\n#define NUM_DIR_LIGHTS 0\n#define NUM_POINT_LIGHTS 1\n#define NUM_SH_LEVELS 2\n"
        "#define USE_HUE_SHIFT\n",
    };
    for (const char* host : hosts) {
        for (const dfmf* decoder : {plain.get(), synthesis.get()}) {
            const auto failure =
                utils::testing::compileFragmentShader(host, decoder->shaderText(renderGlsl), entry, "dfmf-shader");
            // The streamed part runs only when the expectation fails, so failure is dereferenced
            // only when it holds a message.
            EXPECT_FALSE(failure) << host << *failure;
        }
    }
}

} // namespace dfmf_gpu
} // namespace
} // namespace KELMIRO::legacy::btfdecode
