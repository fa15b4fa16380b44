/*
 * Checks the GPU textures of factorised BTFs by rebuilding in plain C++ what a shader would read
 * from them and comparing it with the CPU decoder. Each test builds a small BTF in memory from
 * fill functions, loads it for one target system, and reads back texture names, sizes, texels,
 * uniforms and shader text. The comparison tests load a CPU decoder from the same file first and
 * hand it to the texture decoder, so both sides work on the same matrices. The remaining tests
 * feed broken synthesis data, wrong component or view counts and the wrong class, and expect
 * loading to fail, mostly with a given log line.
 */
#include "decode/DfmfTextures.h"

#include "decode/DecoderRegistry.h"
#include "decode/DfmfCPU.h"
#include "decode/testing/FactorizedBtfFile.h"
#include "utils/logging/testing/LogCapture.h"
#include "utils/testing/ProgressTesting.h"

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace KELMIRO::decode {
namespace {

using namespace factorized_testing;
using HalfImage = utils::Texture<vk::half>;

// Cells along each side of the parabolic map. The textures lay out all light cells as layers, so
// an angular texture is R * R = 196 layers deep.
constexpr std::uint64_t R = 14;

// Component k of angular row r and of spatial row p: positive values, all
// different, the spatial ones exact in half precision.
Fill angularFill(float scale)
{
    // Row 9, component 13 gives 0.25 + 0.2 + 0.39 = 0.84. Half precision can't hold such values
    // exactly, so tests round the expected value through vk::half before comparing.
    return [scale](std::uint64_t r, std::uint64_t k) {
        return scale * (0.25f + 0.1f * static_cast<float>(r % 7) + 0.03f * static_cast<float>(k));
    };
}
Fill spatialFill(float scale)
{
    // Every term is a multiple of 1/16: row 5, component 18 gives 0.5 + 0 + 0.125 = 0.625. Tests
    // can therefore compare stored spatial texels for equality.
    return [scale](std::uint64_t p, std::uint64_t k) {
        return scale * (0.5f + 0.125f * static_cast<float>(p % 5) + 0.0625f * static_cast<float>(k % 4));
    };
}

// Y, U and V in that order, each with its component count, angular fill and spatial fill. The
// scales are powers of two, so the scaled spatial values stay exact in half precision. The default
// of four U and V components fills one texel of four channels.
std::array<ChannelData, 3> channels(std::uint64_t yComponents, std::uint64_t uvComponents = 4)
{
    return {{{yComponents, angularFill(1.0f), spatialFill(1.0f)},
             {uvComponents, angularFill(0.5f), spatialFill(0.25f)},
             {uvComponents, angularFill(0.25f), spatialFill(0.5f)}}};
}

// Loads without a progress listener and with one fixed colour spec; the tests vary the target
// system and, for synthesis, the origin.
bool loadFor(std::int32_t targetSystem, TextureDecoder& decoder, ymf::YmfRepresentationNode* node,
             const ymf::TextureOrigin& origin = ymf::TextureOrigin::TOP_LEFT)
{
    return decoder.initFromNode(node, ymf::resource::nonSpectralColorSpecXYZ_E(), origin, targetSystem, nullptr);
}

// Throws on an unknown name, so a missing texture ends the test with that name in the message.
const utils::TextureStruct& textureNamed(const TextureDecoder& decoder, const std::string& name)
{
    for (std::int32_t i = 0; i < decoder.textureCount(); ++i)
        if (decoder.texture(i).name == name)
            return decoder.texture(i);
    throw std::runtime_error("no texture " + name);
}

// Also checks that the texture has exactly one level and that it is stored as half floats. These
// are EXPECT checks because ASSERT needs a function returning void; with no level at all, at(0)
// throws.
const HalfImage& imageNamed(const TextureDecoder& decoder, const std::string& name)
{
    const utils::TextureStruct& entry = textureNamed(decoder, name);
    EXPECT_EQ(entry.halfLevels.size(), 1u) << name;
    EXPECT_TRUE(entry.floatLevels.empty() && entry.byteLevels.empty()) << name;
    return entry.halfLevels.at(0);
}

std::vector<std::string> textureNames(const TextureDecoder& decoder)
{
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < decoder.textureCount(); ++i)
        names.push_back(decoder.texture(i).name);
    return names;
}

v1_9::UniformMap uniformsOf(const TextureDecoder& decoder)
{
    v1_9::UniformMap map;
    decoder.getUniforms(map);
    return map;
}

// Width, height, depth and channels, the order in which the tests list expected sizes.
std::array<std::uint64_t, 4> dims(const HalfImage& image)
{
    return {image.width(), image.height(), image.depth(), image.channels()};
}

// The unit direction whose parabolic-map position is (u, v).
std::array<float, 3> directionAt(float u, float v)
{
    // Inverse of the mapping u = 0.5 * x / (1 + z) + 0.5. The centre (0.5, 0.5) gives (0, 0, 1),
    // the surface normal; a * a + b * b = 1 gives z = 0, the horizon, and larger sums point below
    // the surface.
    const float a = 2.0f * (u - 0.5f);
    const float b = 2.0f * (v - 0.5f);
    const float s = 1.0f + a * a + b * b;
    return {2.0f * a / s, 2.0f * b / s, (1.0f - a * a - b * b) / s};
}

// Tests the cell centre and stops at 0.95, short of the horizon at 1. Cell (0, 7) gives 0.862 +
// 0.005 and passes; the corner cell (0, 0) gives 1.72 and lies outside the disc.
bool cellOnHemisphere(std::uint64_t column, std::uint64_t row)
{
    const float a = 2.0f * ((static_cast<float>(column) + 0.5f) / R - 0.5f);
    const float b = 2.0f * ((static_cast<float>(row) + 0.5f) / R - 0.5f);
    return a * a + b * b < 0.95f;
}

// One step of the factorised product: a texel of four angular components times the spatial texel
// with the same four components. The caller must pass positions that hold the same group of
// components.
float dot4(const HalfImage& a, std::uint64_t ax, std::uint64_t ay, std::uint64_t az, const HalfImage& b,
           std::uint64_t bx, std::uint64_t by, std::uint64_t bz)
{
    float sum = 0.0f;
    for (std::uint64_t c = 0; c < 4; ++c)
        sum += static_cast<float>(a(ax, ay, az, c)) * static_cast<float>(b(bx, by, bz, c));
    return sum;
}

// The matrix is stored by columns: m[0] to m[2] are the contribution of Y to the three outputs,
// m[3] to m[5] that of U and m[6] to m[8] that of V.
std::array<float, 3> toTarget(const v1_9::UniformMap& uniforms, const std::array<float, 3>& yuv)
{
    const auto& m = boost::get<std::vector<float>>(uniforms.at("m33_yuv2rgb"));
    std::array<float, 3> out{};
    for (int i = 0; i < 3; ++i)
        out[i] = m[i] * yuv[0] + m[3 + i] * yuv[1] + m[6 + i] * yuv[2];
    return out;
}

std::array<float, 3> evaluateCPU(const CPUDecoder& decoder, const std::array<float, 3>& light,
                                 const std::array<float, 3>& view, float u, float v)
{
    std::array<float, 3> out{};
    const float uv[2] = {u, v};
    decoder.evaluate(out.data(), nullptr, light.data(), view.data(), uv, nullptr);
    return out;
}

// The tolerance scales with the expected value, so dark and bright channels are held to the same
// relative error. An expected value of zero allows no deviation at all.
void expectRelativelyNear(const std::array<float, 3>& actual, const std::array<float, 3>& expected, float tolerance)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance * std::abs(expected[i])) << "channel " << i;
}

TEST(DfmfTextures, GlslTargetExportsTheUsableComponents)
{
    // Twenty Y components make five groups of four (quads), one more than the 2 x 2 tiles of the
    // angular texture can hold; U and V have one quad each.
    DfmfFile file(4, 4, 2, 3, 6, channels(20));
    DfmfTextures decoder;
    utils::testing::RecordingListener progress;
    ASSERT_TRUE(decoder.initFromNode(file.node, ymf::resource::nonSpectralColorSpecXYZ_E(),
                                     ymf::TextureOrigin::TOP_LEFT, v1_9::ID_KELMIRO_GLSL, &progress));
    // The tables take the first fifth, then each texture a sixth of the rest.
    ASSERT_GE(progress.progress.size(), 6u);
    // Only the last six reports belong to the textures, since the table stage may report any
    // number of times before them. They run from 0.2 + 0.8 / 6 = 0.333 up to 1.0.
    const std::vector<double> last(progress.progress.end() - 6, progress.progress.end());
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(last[k], 0.2 + 0.8 * static_cast<double>(k + 1) / 6.0, 1e-9) << k;
    EXPECT_TRUE(decoder.hasPmap);
    EXPECT_FALSE(decoder.hasBdi);
    EXPECT_FALSE(decoder.hasSynthesis);
    EXPECT_EQ(decoder.typeName(), "com.vemko.Dfmf");
    EXPECT_TRUE(decoder.factorizationVariant() == v1_9::FactorizationVariantBase::Dfmf);
    EXPECT_TRUE(decoder.representationType() == ymf::RepresentationTypeBase::FactorizedBTF);
    EXPECT_EQ(textureNames(decoder),
              (std::vector<std::string>{"SpatialComponentsY", "SpatialComponentsU", "SpatialComponentsV",
                                        "AngularComponentsY", "AngularComponentsU", "AngularComponentsV"}));

    const auto uniforms = uniformsOf(decoder);
    // The uniform still counts all 20 components, although the tiles cover only the first 16; the
    // tile uniforms tell how many quads can be read.
    EXPECT_EQ(boost::get<int>(uniforms.at("i_num_components")), 20);
    EXPECT_EQ(boost::get<int>(uniforms.at("i_num_comp_tiles_x")), 2);
    EXPECT_EQ(boost::get<int>(uniforms.at("i_num_comp_tiles_y")), 2);
    EXPECT_EQ(boost::get<int>(uniforms.at("i_pmap_resolution")), 14);
    // The resolution is exported either as an integer or as a float, never both; the WebGL case in
    // the next test expects the float.
    EXPECT_EQ(uniforms.count("f_pmap_resolution"), 0u);
    EXPECT_EQ(boost::get<std::vector<float>>(uniforms.at("m33_yuv2rgb")).size(), 9u);

    // Two tiles of 14 view cells per side make 28 x 28, and the depth is the 196 light cells.
    const HalfImage& angularY = imageNamed(decoder, "AngularComponentsY");
    EXPECT_EQ(dims(angularY), (std::array<std::uint64_t, 4>{28, 28, 196, 4}));
    // Quads 0 to 3, one per tile of view cells; quad 4 is not stored.
    for (std::uint64_t q = 0; q < 4; ++q)
        EXPECT_GT(static_cast<float>(angularY((q % 2) * R + 7, (q / 2) * R + 7, 6 * R + 7, 3)), 0.0f) << q;
    EXPECT_EQ(dims(imageNamed(decoder, "AngularComponentsU")), (std::array<std::uint64_t, 4>{14, 14, 196, 4}));
    // Unlike the angular texture, this one keeps all five quads, one per layer.
    const HalfImage& spatialY = imageNamed(decoder, "SpatialComponentsY");
    EXPECT_EQ(dims(spatialY), (std::array<std::uint64_t, 4>{2, 3, 5, 4}));
    // Component 18 of texel (1, 2) = row 5, in layer 4.
    EXPECT_EQ(static_cast<float>(spatialY(1, 2, 4, 2)), spatialFill(1.0f)(5, 18));
    EXPECT_TRUE(textureNamed(decoder, "SpatialComponentsY").isArray);
    EXPECT_FALSE(textureNamed(decoder, "SpatialComponentsU").isArray) << "one layer without synthesis";
    EXPECT_FALSE(textureNamed(decoder, "AngularComponentsY").isArray) << "sampled as a 3-D texture";
    EXPECT_EQ(textureNamed(decoder, "SpatialComponentsY").minFilter, 9987u);
    EXPECT_EQ(textureNamed(decoder, "SpatialComponentsY").wrapS, 10497u);
    EXPECT_EQ(textureNamed(decoder, "AngularComponentsY").minFilter, 9729u);
    EXPECT_EQ(textureNamed(decoder, "AngularComponentsY").wrapS, 33071u);

    const std::string shader = decoder.fragmentShader();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(shader.rfind("#define USE_PMAP\n#line 1 2\n", 0), 0u) << shader.substr(0, 80);
    EXPECT_NE(shader.find("shade_btf"), std::string::npos) << "ends with the common main source";
}

TEST(DfmfTextures, TargetSystemsChooseComponentsTablesAndShader)
{
    // Sixteen Y components are four quads, which fit 2 x 2 tiles exactly, so any larger count
    // below comes from padding.
    DfmfFile file(4, 4, 2, 2, 4, channels(16));
    {
        DfmfTextures decoder;
        ASSERT_TRUE(loadFor(0, decoder, file.node));
        EXPECT_TRUE(decoder.hasBdi);
        EXPECT_EQ(textureNames(decoder),
                  (std::vector<std::string>{"SpatialComponentsY", "SpatialComponentsU", "SpatialComponentsV",
                                            "AngularComponentsY", "AngularComponentsU", "AngularComponentsV",
                                            "AngularComponentsBdiY", "AngularComponentsBdiU",
                                            "AngularComponentsBdiV", "AngularIplIndicesWeightsLightView"}));
        // Target system 0 gets 36 components, nine quads in 3 x 3 tiles, although the data has
        // only 16. That also explains the angular size of 3 * 14 = 42.
        EXPECT_EQ(boost::get<int>(uniformsOf(decoder).at("i_num_components")), 36);
        const HalfImage& spatialY = imageNamed(decoder, "SpatialComponentsY");
        ASSERT_EQ(dims(spatialY), (std::array<std::uint64_t, 4>{2, 2, 9, 4}));
        // A layer holds 2 x 2 texels of four channels, 16 values, so the four layers with data end
        // at value 64 of 144. The rest must be zero, so that a shader summing all nine quads adds
        // nothing for them.
        for (std::uint64_t i = 4 * 4 * 4; i < spatialY.elementCount(); ++i)
            ASSERT_EQ(static_cast<float>(spatialY.data()[i]), 0.0f) << "layers 4 to 8 are padding";
        EXPECT_EQ(dims(imageNamed(decoder, "AngularComponentsY")), (std::array<std::uint64_t, 4>{42, 42, 196, 4}));
        // The per-direction textures are not padded: four layers for the four real quads. Layer 3,
        // channel 1 is component 3 * 4 + 1 = 13, and light 1 of view 2 is row 2 * 4 + 1 = 9.
        const HalfImage& index = imageNamed(decoder, "AngularComponentsBdiY");
        EXPECT_EQ(dims(index), (std::array<std::uint64_t, 4>{4, 4, 4, 4}));
        // Light 1 of view 2, component 13.
        EXPECT_EQ(static_cast<float>(index(1, 2, 3, 1)), static_cast<float>(vk::half(angularFill(1.0f)(9, 13))));
        const HalfImage& tables = imageNamed(decoder, "AngularIplIndicesWeightsLightView");
        EXPECT_EQ(tables.depth(), 4u);
        EXPECT_EQ(tables.channels(), 3u);
        EXPECT_TRUE(decoder.fragmentShader().empty());
    }
    {
        DfmfTextures decoder;
        ASSERT_TRUE(loadFor(v1_9::ID_WEBGL, decoder, file.node));
        const auto uniforms = uniformsOf(decoder);
        EXPECT_EQ(boost::get<float>(uniforms.at("f_pmap_resolution")), 14.0f);
        EXPECT_EQ(uniforms.count("i_pmap_resolution"), 0u);
        // Six textures are the component matrices alone: the per-direction textures and their
        // table belong to target system 0 only.
        EXPECT_EQ(decoder.textureCount(), 6);
        EXPECT_TRUE(decoder.fragmentShader().empty());
    }
    {
        DfmfTextures decoder;
        ASSERT_TRUE(loadFor(v1_9::ID_IOS, decoder, file.node));
        EXPECT_EQ(decoder.fragmentShader(),
                  "#define NUM_POINT_LIGHTS 1\n#define NUM_DIR_LIGHTS   0\nprecision mediump float;\n");
    }
}

// What the pmap path of the shader reads at cell centres: no filtering
// between light rows or view cells.
std::array<float, 3> pmapShaderAt(const DfmfTextures& decoder, std::uint64_t viewColumn, std::uint64_t viewRow,
                                  std::uint64_t lightColumn, std::uint64_t lightRow, std::uint64_t x, std::uint64_t y)
{
    // Sums the Y quads over the tiles, reads one quad each for U and V, then converts to the
    // target colours. Quad q sits in tile column q % f and row q / f of the angular texture and in
    // layer q of the spatial one.
    const auto uniforms = uniformsOf(decoder);
    const auto f = static_cast<std::uint64_t>(boost::get<int>(uniforms.at("i_num_comp_tiles_x")));
    // Light cells are numbered row by row: column 7 of row 6 is layer 6 * 14 + 7 = 91.
    const std::uint64_t layer = lightRow * R + lightColumn;
    std::array<float, 3> yuv{};
    for (std::uint64_t q = 0; q < f * f; ++q)
        yuv[0] += dot4(imageNamed(decoder, "AngularComponentsY"), (q % f) * R + viewColumn, (q / f) * R + viewRow,
                       layer, imageNamed(decoder, "SpatialComponentsY"), x, y, q);
    // A single read is enough only because channels() gives U and V four components unless told
    // otherwise.
    yuv[1] = dot4(imageNamed(decoder, "AngularComponentsU"), viewColumn, viewRow, layer,
                  imageNamed(decoder, "SpatialComponentsU"), x, y, 0);
    yuv[2] = dot4(imageNamed(decoder, "AngularComponentsV"), viewColumn, viewRow, layer,
                  imageNamed(decoder, "SpatialComponentsV"), x, y, 0);
    return toTarget(uniforms, yuv);
}

TEST(DfmfTextures, PmapTexturesReproduceTheCPUDecoderAtCellCentres)
{
    // With 16 Y components every quad has a tile. With more, the CPU decoder could use components
    // that the angular texture leaves out, and the results would differ for that reason alone.
    DfmfFile file(7, 6, 3, 2, 6, channels(16));
    DfmfCPU cpu;
    // The CPU decoder must be loaded before initFromCPUDecoder, which takes its matrices, colour
    // spec and origin.
    ASSERT_TRUE(file.load(cpu));
    DfmfTextures decoder;
    ASSERT_TRUE(decoder.initFromCPUDecoder(file.node, &cpu, v1_9::ID_KELMIRO_GLSL, nullptr));
    int compared = 0;
    for (std::uint64_t lr = 1; lr < R; lr += 3)
        for (std::uint64_t lc = 0; lc < R; lc += 2)
            for (std::uint64_t vr = 0; vr < R; vr += 2)
                for (std::uint64_t vc = 1; vc < R; vc += 3) {
                    // Centres of cells 3 and 10 lie on cell borders of the
                    // 512-cell interpolation tables, where either side is right.
                    if (!cellOnHemisphere(lc, lr) || !cellOnHemisphere(vc, vr) || lr % 7 == 3 || vc % 7 == 3)
                        continue;
                    // Directions through cell centres, where the stored value applies without any
                    // filtering between cells.
                    const auto light = directionAt((lc + 0.5f) / R, (lr + 0.5f) / R);
                    const auto view = directionAt((vc + 0.5f) / R, (vr + 0.5f) / R);
                    // The texel changes with the cells, so the spatial lookup is checked at
                    // different positions without a further pair of loops.
                    const std::uint64_t x = (lc + vr) % 3;
                    const std::uint64_t y = (lr + vc) % 2;
                    SCOPED_TRACE(::testing::Message() << "light cell " << lc << ", " << lr << ", view cell " << vc
                                                    << ", " << vr << ", texel " << x << ", " << y);
                    // The CPU side gets the position as a fraction of the 3 x 2 texture, so texel
                    // 2 becomes u = 0.667. Rounding to half precision alone can cost about 0.0005
                    // of a value, which the tolerance of 0.001 has to cover.
                    expectRelativelyNear(pmapShaderAt(decoder, vc, vr, lc, lr, x, y),
                                         evaluateCPU(cpu, light, view, x / 3.0f, y / 2.0f), 1e-3f);
                    ++compared;
                }
    // Guards against a test that passes because the conditions skip everything. As written, 19
    // light cells and 19 view cells remain, 361 comparisons.
    EXPECT_GT(compared, 50);
}

TEST(DfmfTextures, SynthesisCutsTheAtlasIntoTiles)
{
    // An 8 x 8 texture of 4 x 4 tiles from an atlas of 3 x 2 tiles (12 x 8
    // texels); Y component 0 of spatial row p is p.
    auto data = channels(4);
    // With the row number as value, a texel read back tells which atlas texel it came from. The
    // largest, 95, is exact in half precision.
    data[0].spatial = [](std::uint64_t p, std::uint64_t k) { return k == 0 ? static_cast<float>(p) : 0.0f; };
    DfmfFile file(4, 4, 8, 8, 96, data);
    // This variant is what makes the shader start with GAMMA_INV2 in addition to the synthesis
    // define.
    file.node->writeString("Variant", L"SqrtY");
    // The map has 2 x 2 entries naming tiles, the atlas 3 x 2 tiles, and a tile 4 x 4 texels. The
    // 96 spatial rows above must match 12 * 8 atlas texels, or loading fails.
    file.addSynthesis({4, 0, 5, 1}, {2, 2}, 3, 2, 4, 4);

    for (const auto origin : {ymf::TextureOrigin::TOP_LEFT, ymf::TextureOrigin::BOTTOM_LEFT}) {
        SCOPED_TRACE(origin == ymf::TextureOrigin::TOP_LEFT ? "as stored" : "mirrored");
        const bool mirrored = origin == ymf::TextureOrigin::BOTTOM_LEFT;
        DfmfTextures decoder;
        ASSERT_TRUE(loadFor(v1_9::ID_KELMIRO_GLSL, decoder, file.node, origin));
        EXPECT_TRUE(decoder.hasSynthesis);
        EXPECT_EQ(decoder.storedWidth, 12u);
        EXPECT_EQ(decoder.storedHeight, 8u);
        EXPECT_EQ(decoder.fragmentShader().rfind("#define USE_PMAP\n#define USE_SYNTH_LOOKUP\n#define GAMMA_INV2\n", 0),
                  0u);
        const auto uniforms = uniformsOf(decoder);
        EXPECT_EQ(boost::get<int>(uniforms.at("i_size_synth_map")), 2);
        EXPECT_EQ(boost::get<int>(uniforms.at("i_num_synth_tiles")), 6);
        // The six component textures and the synthesis map.
        EXPECT_EQ(decoder.textureCount(), 7);

        const HalfImage& spatialY = imageNamed(decoder, "SpatialComponentsY");
        // Width and height are those of one tile, and each of the six tiles becomes a layer.
        ASSERT_EQ(dims(spatialY), (std::array<std::uint64_t, 4>{4, 4, 6, 4}));
        // Texel (1, 1) of tile 4 (column 1, row 1) is atlas texel (5, 5);
        // mirrored, row 1 of the tile holds its row 2.
        EXPECT_EQ(static_cast<float>(spatialY(1, 1, 4, 0)), mirrored ? 5 + 6 * 12 : 5 + 5 * 12);
        // Tile 2 is the last of the upper atlas row, so its texel 3 is atlas column 2 * 4 + 3 =
        // 11. Mirrored, row 0 of the tile holds its row 3, hence 11 + 3 * 12 = 47.
        EXPECT_EQ(static_cast<float>(spatialY(3, 0, 2, 0)), mirrored ? 11 + 3 * 12 : 11);
        const utils::TextureStruct& spatialU = textureNamed(decoder, "SpatialComponentsU");
        // One quad, yet an array here, because the tiles take up layers.
        EXPECT_TRUE(spatialU.isArray);
        EXPECT_EQ(spatialU.halfLevels.at(0).depth(), 6u);
        EXPECT_FLOAT_EQ(spatialU.physicalWidth, decoder.widthMM() / 2) << "one tile of half the texture";

        const utils::TextureStruct& map = textureNamed(decoder, "SynthMap");
        EXPECT_EQ(dims(map.halfLevels.at(0)), (std::array<std::uint64_t, 4>{2, 2, 1, 1}));
        // Mirroring swaps the two rows of the map but keeps the tile numbers, since each tile is
        // flipped within its own layer and stays in that layer.
        const std::vector<float> tiles = mirrored ? std::vector<float>{5, 1, 4, 0} : std::vector<float>{4, 0, 5, 1};
        for (std::uint64_t i = 0; i < 4; ++i)
            EXPECT_EQ(static_cast<float>(map.halfLevels.at(0).data()[i]), tiles[i]) << i;
        EXPECT_EQ(map.minFilter, 9728u);
        EXPECT_EQ(map.wrapS, 10497u);
    }
}

// Half floats hold every integer up to 2048 exactly; 2049 would round to
// 2048 and draw the wrong tile, so such a map is refused.
TEST(DfmfTextures, SynthesisMapKeepsOnlyTileNumbersThatHalfFloatsHold)
{
    struct Case
    {
        std::int32_t largest;
        bool loads;
    };
    for (const Case c : {Case{2047, true}, Case{2048, true}, Case{2049, false}, Case{70000, false}}) {
        SCOPED_TRACE(c.largest);
        // An atlas of 2049 tiles of one texel each.
        DfmfFile file(1, 1, 2, 2, 2049, channels(4));
        // Valid tiles run from 0 to 2048, so 2048 is the last one. The two refused numbers also
        // lie beyond the atlas, but the log must name the precision limit for them.
        file.addSynthesis({0, c.largest, 1, 0}, {2, 2}, 2049, 1, 1, 1);
        DfmfTextures decoder;
        // Created after the decoder, because constructing the first decoder of a process turns
        // logging off and the capture would then stay empty.
        const testing::LogCapture log{testing::allRecords()};
        ASSERT_EQ(loadFor(v1_9::ID_KELMIRO_GLSL, decoder, file.node), c.loads) << log.text();
        if (!c.loads) {
            EXPECT_NE(log.text().find("SynthLUT holds tile number " + std::to_string(c.largest) + ", above 2048"),
                      std::string::npos)
                << log.text();
            continue;
        }
        const HalfImage& map = imageNamed(decoder, "SynthMap");
        // Entry 1 is where the map above put the tested number; equality shows that it survived
        // the conversion to half.
        EXPECT_EQ(static_cast<float>(map.data()[1]), static_cast<float>(c.largest));
    }
}

TEST(DfmfTextures, SynthesisMapNamesOnlyTilesOfTheAtlas)
{
    // The nearest numbers on either side of the valid range 0 to 3.
    for (const std::int32_t tile : {-1, 4}) {
        SCOPED_TRACE(tile);
        // Four tiles of one texel.
        DfmfFile file(1, 1, 2, 2, 4, channels(4));
        file.addSynthesis({0, tile, 1, 0}, {2, 2}, 2, 2, 1, 1);
        DfmfTextures decoder;
        const testing::LogCapture log{testing::allRecords()};
        EXPECT_FALSE(loadFor(v1_9::ID_KELMIRO_GLSL, decoder, file.node));
        EXPECT_NE(log.text().find("SynthLUT names tiles beyond the atlas"), std::string::npos) << log.text();
    }
    // The same layout with the highest valid tile, 3, loads, so the failures above come from the
    // tile number and nothing else.
    DfmfFile file(1, 1, 2, 2, 4, channels(4));
    file.addSynthesis({0, 3, 1, 2}, {2, 2}, 2, 2, 1, 1);
    DfmfTextures decoder;
    EXPECT_TRUE(loadFor(v1_9::ID_KELMIRO_GLSL, decoder, file.node));
}

TEST(DpvfTextures, ExportsPerViewTexturesThatReproduceTheCPUDecoder)
{
    // Four views: three and the normal would lie on one line.
    DpvfFile file(4, 5, 3, 2, 6, channels(8));
    // Loaded first and then handed to the texture decoder, so both evaluate the same matrices.
    DpvfCPU cpu;
    ASSERT_TRUE(file.load(cpu));
    DpvfTextures decoder;
    ASSERT_TRUE(decoder.initFromCPUDecoder(file.node, &cpu, v1_9::ID_KELMIRO_GLSL, nullptr));
    EXPECT_EQ(textureNames(decoder),
              (std::vector<std::string>{"AngularIplLookupWeights", "AngularComponentsY", "AngularComponentsU",
                                        "AngularComponentsV", "SpatialComponentsY", "SpatialComponentsU",
                                        "SpatialComponentsV"}));
    const auto uniforms = uniformsOf(decoder);
    // Eight is the count per view, not the total over the four views.
    EXPECT_EQ(boost::get<int>(uniforms.at("i_num_components")), 8);
    EXPECT_EQ(boost::get<int>(uniforms.at("i_num_view_factors")), 4);
    // Two Y quads for each of four views make eight layers. U has one quad per view and so four
    // layers, as the next check shows.
    EXPECT_EQ(dims(imageNamed(decoder, "AngularComponentsY")), (std::array<std::uint64_t, 4>{14, 14, 8, 4}));
    EXPECT_EQ(dims(imageNamed(decoder, "SpatialComponentsU")), (std::array<std::uint64_t, 4>{3, 2, 4, 4}));
    EXPECT_EQ(decoder.fragmentShader().rfind("#line 1 2\n", 0), 0u) << "linear data: no define";
    EXPECT_EQ(decoder.typeName(), "com.vemko.Dpvf");

    // The shader: three views from the lookup texture at the view's cell,
    // each read from its layers at the light's pmap position.
    const HalfImage& lookup = imageNamed(decoder, "AngularIplLookupWeights");
    const std::uint64_t n = lookup.width();
    // The upper half of the lookup texture holds the view indices and the lower half the weights.
    // The loop reads rows n + row, so a wrong height must stop the test here.
    ASSERT_EQ(lookup.height(), 2 * n);
    int compared = 0;
    for (const auto& view : {std::array<float, 3>{0.0f, 0.0f, 1.0f}, directionAt(0.6f, 0.45f),
                             directionAt(0.3f, 0.7f), directionAt(0.75f, 0.75f)})
        for (std::uint64_t lr = 1; lr < R; lr += 4)
            for (std::uint64_t lc = 2; lc < R; lc += 3) {
                if (!cellOnHemisphere(lc, lr))
                    continue;
                // Forward parabolic mapping, the inverse of directionAt; the normal lands at 0.5,
                // the middle of the lookup texture.
                const float pu = 0.5f * view[0] / (1.0f + view[2]) + 0.5f;
                const float pv = 0.5f * view[1] / (1.0f + view[2]) + 0.5f;
                // Truncation picks the lookup texel that contains the position, a nearest read
                // without blending.
                const auto column = static_cast<std::uint64_t>(pu * static_cast<float>(n));
                const auto row = static_cast<std::uint64_t>(pv * static_cast<float>(n));
                const std::uint64_t x = lc % 3;
                const std::uint64_t y = lr % 2;
                std::array<float, 3> yuv{};
                for (std::uint64_t i = 0; i < 3; ++i) {
                    const float weight = static_cast<float>(lookup(column, n + row, 0, i));
                    // The index is stored as a fraction of the view count, here 4, and truncated:
                    // a value from 0.75 to just below 1 means view 3.
                    const auto v = static_cast<std::uint64_t>(static_cast<float>(lookup(column, row, 0, i)) * 4.0f);
                    float y0 = 0.0f;
                    // The layers of a view are adjacent: view 3 has its two Y quads in layers 6
                    // and 7. Angular and spatial textures use the same layer numbers.
                    for (std::uint64_t k = 0; k < 2; ++k)
                        y0 += dot4(imageNamed(decoder, "AngularComponentsY"), lc, lr, 2 * v + k,
                                   imageNamed(decoder, "SpatialComponentsY"), x, y, 2 * v + k);
                    yuv[0] += weight * y0;
                    yuv[1] += weight * dot4(imageNamed(decoder, "AngularComponentsU"), lc, lr, v,
                                            imageNamed(decoder, "SpatialComponentsU"), x, y, v);
                    yuv[2] += weight * dot4(imageNamed(decoder, "AngularComponentsV"), lc, lr, v,
                                            imageNamed(decoder, "SpatialComponentsV"), x, y, v);
                }
                const auto light = directionAt((lc + 0.5f) / R, (lr + 0.5f) / R);
                SCOPED_TRACE(::testing::Message() << "light cell " << lc << ", " << lr << ", view " << view[0] << ", "
                                                << view[1]);
                expectRelativelyNear(toTarget(uniforms, yuv), evaluateCPU(cpu, light, view, x / 3.0f, y / 2.0f),
                                     1e-3f);
                ++compared;
            }
    // Twelve of the 16 light cells lie within the limit, so four views give 48 comparisons.
    EXPECT_GT(compared, 30);
}

// Both classes share the CPU decoder interface, so a mismatch only shows at run time. It must end
// in false, and so must a null decoder.
TEST(DfmfTextures, InitialisationFromADecoderOfAnotherClassFails)
{
    DpvfFile file(1, 1, 2, 2, 4, channels(8));
    DpvfCPU dpvf;
    ASSERT_TRUE(file.load(dpvf));
    DfmfTextures dfmf;
    EXPECT_FALSE(dfmf.initFromCPUDecoder(file.node, &dpvf, v1_9::ID_KELMIRO_GLSL, nullptr));
    DpvfTextures fromNothing;
    EXPECT_FALSE(fromNothing.initFromCPUDecoder(file.node, nullptr, v1_9::ID_KELMIRO_GLSL, nullptr));
}

// One way of breaking the input, with the log text that shows it was refused for that reason and
// not for another.
struct Forgery
{
    const char* why;
    bool dpvf;
    int views;
    std::uint64_t yComponents;
    // Null where the view or component count alone makes the data invalid. It takes a DfmfFile, so
    // the Dpvf cases can only be broken through their counts.
    std::function<void(DfmfFile&)> forge;
    const char* logged; // part of the error line
};

TEST(DfmfTextures, ForgedDataFailsToLoad)
{
    // Each case breaks one rule. The 8 x 4 map names only the valid tile 0, so just its shape is
    // wrong; 2 x 1 tiles of 2 x 2 texels need a 4 x 2 grid, eight texels, where four are stored;
    // 257 views are one above the limit.
    const Forgery cases[] = {
        {"synthesis map of 8 x 4 tiles", false, 1, 4,
         [](DfmfFile& f) { f.addSynthesis(std::vector<std::int32_t>(32, 0), {8, 4}, 1, 1, 2, 2); },
         "Corrupt Ymf structure: expected quadratic 2D dataset 'SynthLUT'"},
        {"synthesis map of one dimension", false, 1, 4,
         [](DfmfFile& f) { f.addSynthesis({0, 0}, {2}, 1, 1, 2, 2); },
         "Corrupt Ymf structure: expected quadratic 2D dataset 'SynthLUT'"},
        {"tile atlas larger than the components", false, 1, 4,
         [](DfmfFile& f) { f.addSynthesis({0}, {1, 1}, 2, 1, 2, 2); }, "4 texels stored for a 4 x 2 texel grid"},
        {"tiles without a size", false, 1, 4, [](DfmfFile& f) { f.addSynthesis({0}, {1, 1}, 1, 1, 0, 2); },
         "4 texels stored for a 0 x 2 texel grid"},
        {"Dfmf data of three Y components", false, 1, 3, nullptr, "Less than 4 components not allowed"},
        {"Dpvf views of four Y components", true, 1, 4, nullptr, "view 0 has 4 Y"},
        {"Dpvf data of 257 views", true, 257, 8, nullptr, "257 views, at most 256"},
    };
    // The decoder exists before the capture: the first decoder of a process
    // switches the logging core off.
    const auto failsWithLine = [](TextureDecoder& decoder, ymf::YmfRepresentationNode* node, const char* logged) {
        // A fresh capture for each call, so a line logged by an earlier case can't satisfy a later
        // one.
        const testing::LogCapture log{testing::allRecords()};
        EXPECT_FALSE(loadFor(v1_9::ID_KELMIRO_GLSL, decoder, node));
        EXPECT_NE(log.text().find(logged), std::string::npos) << log.text();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.dpvf) {
            DpvfFile file(c.views, 1, 2, 2, 4, channels(c.yComponents));
            DpvfTextures decoder;
            failsWithLine(decoder, file.node, c.logged);
        } else {
            DfmfFile file(c.views, 1, 2, 2, 4, channels(c.yComponents));
            // Calling an empty std::function would throw, so cases without a forge step skip it.
            if (c.forge)
                c.forge(file);
            DfmfTextures decoder;
            failsWithLine(decoder, file.node, c.logged);
        }
    }
}

// The type key decides, not the contents: both files are built with the same sizes and channels.
TEST(DfmfTextures, RefusesNodesOfTheOtherClass)
{
    DpvfFile dpvfFile(1, 1, 2, 2, 4, channels(8));
    DfmfFile dfmfFile(1, 1, 2, 2, 4, channels(8));
    DfmfTextures dfmf;
    DpvfTextures dpvf;
    const testing::LogCapture log{testing::allRecords()};
    EXPECT_FALSE(loadFor(v1_9::ID_KELMIRO_GLSL, dfmf, dpvfFile.node));
    EXPECT_FALSE(loadFor(v1_9::ID_KELMIRO_GLSL, dpvf, dfmfFile.node));
    // Each message names the key its decoder expected, not the one it found.
    EXPECT_NE(log.text().find("Corrupt Ymf structure: expected TypeKey com.vemko.Dfmf not found"), std::string::npos);
    EXPECT_NE(log.text().find("Corrupt Ymf structure: expected TypeKey com.vemko.Dpvf not found"), std::string::npos);
    // The registry finds both classes under the same strings that typeName returns.
    EXPECT_TRUE(textureDecoderRegistry().contains("com.vemko.Dfmf"));
    EXPECT_TRUE(textureDecoderRegistry().contains("com.vemko.Dpvf"));
}

} // namespace
} // namespace KELMIRO::decode
