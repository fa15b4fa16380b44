/*
 * Checks the Dfmf and Dpvf CPU decoders against values worked out by hand. A test gives each
 * channel a component count, an angular fill and a spatial fill, builds a DfmfFile or DpvfFile
 * from them, loads it into a decoder and then asks for one texture position through evaluateAt or
 * for a measured geometry through renderForGeometry. The fills put recognisable numbers into rows
 * and components, so a wrong index shows up as a wrong sum. Other tests damage a file, or hand it
 * to the other decoder, and expect the load to fail.
 */
#include "decode/DfmfCPU.h"

#include "decode/DecoderRegistry.h"
#include "decode/testing/FactorizedBtfFile.h"
#include "utils/logging/testing/LogCapture.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <functional>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

namespace KELMIRO::decode {
namespace {

using namespace factorized_testing;
using ymf::node_testing::SmallMaterial;

// Y = texel number; U and V read 4 and 8 from their first four components
// while components 5 and 6 would add 1000 each.
std::array<ChannelData, 3> texelNumbering()
{
    // The 1000 in the later columns is a trap: with angular components of 1, four columns sum to 4
    // * 1 = 4 for U and 4 * 2 = 8 for V, while a decoder that read a fifth would return more than
    // 1000.
    const auto uv = [](float scale) {
        return [scale](std::uint64_t, std::uint64_t column) { return column < 4 ? scale : 1000.0f; };
    };
    return {{{3, firstComponent(1.0f), [](std::uint64_t row, std::uint64_t column) {
                  return column == 0 ? static_cast<float>(row) : 0.0f;
              }},
             {6, constant(1.0f), uv(1.0f)},
             {6, constant(1.0f), uv(2.0f)}}};
}

// One direction serves as both light and view. The callers that leave it out use files of a single
// view and light. The opacity starts at 0 and must come back as 1, so the check also shows that
// evaluate wrote it.
std::array<float, 3> evaluateAt(const CPUDecoder& decoder, float u, float v, const float* direction = nullptr)
{
    std::array<float, 3> out{};
    float opacity = 0.0f;
    const float uv[2] = {u, v};
    decoder.evaluate(out.data(), &opacity, direction, direction, uv, nullptr);
    EXPECT_EQ(opacity, 1.0f);
    return out;
}

TEST(DfmfCPU, TexturePositionsWrapOntoTexels)
{
    // 4 x 2 texels, one view and one light: every evaluation is the
    // sample of view 0 and light 0 of one texel.
    DfmfFile file(1, 1, 4, 2, 8, texelNumbering());
    DfmfCPU decoder;
    ASSERT_TRUE(file.load(decoder));
    EXPECT_FALSE(decoder.flipV);
    // A position times the grid size is rounded to the nearest texel, halves upwards, and then
    // wrapped. (0.3, 0.5) lies at column 1.2 and row 1, which is texel 1 * 4 + 1 = 5. A v of 0.25
    // lies at row 0.5 and goes up to row 1, a v of -0.25 at row -0.5 goes up to row 0, and a u of
    // 0.9 lies at 3.6, rounds to 4 and wraps to column 0.
    const struct
    {
        float u;
        float v;
        float texel;
    } cases[] = {
        {0.0f, 0.0f, 0}, {1.0f, 0.0f, 0},   {-0.25f, 0.0f, 3}, {0.75f, 0.0f, 3},
        {0.3f, 0.5f, 5}, {0.3f, 0.25f, 5}, {0.3f, -0.25f, 1}, {0.9f, 0.0f, 0},
    };
    for (const auto& c : cases) {
        const auto out = evaluateAt(decoder, c.u, c.v);
        EXPECT_NEAR(out[0], c.texel, 1e-4f) << c.u << ", " << c.v;
        EXPECT_NEAR(out[1], 4.0f, 1e-4f) << "U reads four components";
        EXPECT_NEAR(out[2], 8.0f, 1e-4f) << "V reads four components";
    }

    // With a bottom-left origin v runs the other way, so the flipped decoder must agree with the
    // plain one at -v. Both then read the same texel, which is why the values are compared
    // exactly.
    DfmfCPU flipped;
    ASSERT_TRUE(file.load(flipped, ymf::TextureOrigin::BOTTOM_LEFT));
    EXPECT_TRUE(flipped.flipV);
    for (const auto& c : cases)
        EXPECT_EQ(evaluateAt(flipped, c.u, c.v)[0], evaluateAt(decoder, c.u, -c.v)[0]) << c.u << ", " << c.v;
}

TEST(DfmfCPU, SqrtYSamplesAreDecodedBeforeWeighting)
{
    // Y is stored as 1 * 0.5 = 0.5 and squares to 0.25. U and V are then scaled by the decoded Y:
    // 0.2 * 0.25 = 0.05 and 0.1 * 0.25 = 0.025.
    DfmfFile file(4, 4, 2, 2, 4, {{{4, firstComponent(1.0f), firstComponent(0.5f)},
                                   {4, firstComponent(1.0f), firstComponent(0.2f)},
                                   {4, firstComponent(1.0f), firstComponent(0.1f)}}});
    file.node->writeString("Variant", L"SqrtY");
    DfmfCPU decoder;
    ASSERT_TRUE(file.load(decoder));
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    const float tilted[3] = {0.6f, 0.0f, 0.8f};
    // The fills do not depend on the row, so the result must be the same whichever directions the
    // interpolation picks.
    for (const float* direction : {normal, tilted}) {
        const auto out = evaluateAt(decoder, 0.5f, 0.5f, direction);
        EXPECT_NEAR(out[0], 0.25f, 1e-5f);
        EXPECT_NEAR(out[1], 0.05f, 1e-5f);
        EXPECT_NEAR(out[2], 0.025f, 1e-5f);
    }
}

TEST(DfmfCPU, MeasurementGeometryReadsTheAngularRowOfCameraAndLamp)
{
    // Angular row r holds r in every component.
    const Fill rowNumber = [](std::uint64_t row, std::uint64_t) { return static_cast<float>(row); };
    const Fill uvSpatial = [](std::uint64_t, std::uint64_t column) { return column < 4 ? 1.0f : 1000.0f; };
    // Four views, ten lights and 2 x 1 texels, so the angular row is view * 10 + light.
    DfmfFile file(4, 10, 2, 1, 2, {{{2, rowNumber, firstComponent(1.0f)}, {5, rowNumber, uvSpatial},
                                    {5, rowNumber, uvSpatial}}});
    DfmfCPU decoder;
    ASSERT_TRUE(file.load(decoder));
    // Two texels of three channels. The -1 would show a value that was left unwritten.
    std::vector<float> out(6, -1.0f);
    std::vector<float> opacity(2, 0.0f);
    // The IDs count from 1: camera 2 and lamp 3 are view 1 and light 2, which is row 1 * 10 + 2 =
    // 12. Y reads 12 through its first component, U and V add four components of 12 to 48.
    ASSERT_TRUE(decoder.renderForGeometry(out.data(), opacity.data(), {{"CameraID", 2}, {"LampID", 3}}));
    EXPECT_EQ(out, (std::vector<float>{12, 48, 48, 12, 48, 48}));
    EXPECT_EQ(opacity, (std::vector<float>{1, 1}));

    // In turn: no lamp given, a camera past the 4 views, a lamp past the 10 lights, and a negative
    // lamp.
    const std::vector<CPUDecoder::MeasurementOptions> unmeasured = {
        {{"CameraID", 2}}, {{"CameraID", 5}, {"LampID", 1}}, {{"CameraID", 1}, {"LampID", 11}},
        {{"CameraID", 1}, {"LampID", -3}}};
    for (const auto& unknown : unmeasured)
        EXPECT_FALSE(decoder.renderForGeometry(out.data(), nullptr, unknown));
}

TEST(DfmfCPU, SynthesisLookupSendsTexelsToTheirAtlasTile)
{
    // An 8 x 8 texture of 4 x 4 tiles from an atlas of 3 x 2 tiles (12 x 8
    // texels); spatial row p holds p in Y.
    std::array<ChannelData, 3> channels = texelNumbering();
    DfmfFile file(1, 1, 8, 8, 96, channels);
    SmallMaterial::addLookup(*file.node, "SynthLUT", {"Synth"});
    auto* lookup = file.material.materialResources().createChild<ymf::YmfDataNode>("Synth", true);
    // Tile t sits in column t % 3 and row t / 3 of the atlas. Cell (0, 0) names tile 4, whose
    // first texel is (4, 4), and cell (1, 1) names tile 1, whose first texel is (4, 0).
    const std::int32_t tiles[4] = {4, 0, 5, 1};
    const hsize_t dims[2] = {2, 2};
    lookup->writeDataset("Data", tiles, H5T_NATIVE_INT32, sizeof(std::int32_t), 2, dims);
    writeInt(*file.node, "NumTilesX", 3);
    writeInt(*file.node, "NumTilesY", 2);
    writeInt(*file.node, "TileWidthPixel", 4);
    writeInt(*file.node, "TileHeightPixel", 4);
    DfmfCPU decoder;
    ASSERT_TRUE(file.load(decoder));
    // The stored size is that of the atlas, 3 * 4 by 2 * 4 texels, and not the 8 x 8 of the
    // texture.
    EXPECT_EQ(decoder.storedWidth, 12u);
    EXPECT_EQ(decoder.storedHeight, 8u);
    // Texel (1, 1) lies in cell (0, 0) of tile 4: atlas texel (5, 5).
    EXPECT_NEAR(evaluateAt(decoder, 0.125f, 0.125f)[0], 5 + 5 * 12, 1e-3f);
    // Texel (5, 6) lies in cell (1, 1) of tile 1: atlas texel (4 + 1, 2).
    EXPECT_NEAR(evaluateAt(decoder, 0.625f, 0.75f)[0], 5 + 2 * 12, 1e-3f);
}

TEST(DpvfCPU, EvaluatesTheRecordsOfTheNearestViews)
{
    // A single view and light: tables without entries pick view 0, light 0.
    const Fill sample = [](std::uint64_t row, std::uint64_t) { return static_cast<float>(row) + 3.0f; };
    // Row 0 holds 0 + 3 = 3 for Y. U adds two components of 1 * 0.5 to 1, and V adds three
    // components of 2 * 1 to 6.
    DpvfFile file(1, 1, 2, 2, 4, {{{1, sample, constant(1.0f)}, {2, constant(1.0f), constant(0.5f)},
                                   {3, constant(2.0f), constant(1.0f)}}});
    DpvfCPU decoder;
    ASSERT_TRUE(file.load(decoder));
    const auto out = evaluateAt(decoder, 0.2f, 0.7f);
    EXPECT_NEAR(out[0], 3.0f, 1e-5f);
    EXPECT_NEAR(out[1], 1.0f, 1e-5f) << "Dpvf reads every component of U";
    EXPECT_NEAR(out[2], 6.0f, 1e-5f);
}

TEST(DpvfCPU, MeasurementGeometryReadsTheViewsRecords)
{
    const Fill sample = [](std::uint64_t row, std::uint64_t) { return static_cast<float>(row); };
    // With four lights per view, view 2 and light 1 are row 2 * 4 + 1 = 9. Y has one component of
    // 9, U four of 9 * 1 and V four of 9 * 0.5.
    DpvfFile file(4, 4, 1, 1, 1, {{{1, sample, constant(1.0f)}, {4, sample, constant(1.0f)},
                                   {4, sample, constant(0.5f)}}});
    DpvfCPU decoder;
    ASSERT_TRUE(file.load(decoder));
    std::vector<float> out(3, -1.0f);
    ASSERT_TRUE(decoder.renderForGeometry(out.data(), nullptr, {{"CameraID", 3}, {"LampID", 2}}));
    // View 2, light 1: row 9 of the whole measurement.
    EXPECT_EQ(out, (std::vector<float>{9, 36, 18}));
}

// One way to damage a file and the error text it must raise. A null forge marks the case that has
// to load.
struct DecoderForgery
{
    const char* why;
    std::function<void(DfmfFile&)> forge;
    const char* logged; // part of the error line
};

TEST(DfmfCPU, ForgedDataFailsToLoad)
{
    // Adds a lookup for an atlas of 3 x 2 tiles of 4 x 4 texels, which matches the 96 stored
    // texels, so a failure comes from the tile numbers or the shape a case passes in.
    const auto synthesis = [](DfmfFile& file, std::vector<std::int32_t> tiles, std::vector<hsize_t> dims) {
        SmallMaterial::addLookup(*file.node, "SynthLUT", {"Synth"});
        auto* lookup = file.material.materialResources().createChild<ymf::YmfDataNode>("Synth", true);
        lookup->writeDataset("Data", tiles.data(), H5T_NATIVE_INT32, sizeof(std::int32_t),
                             static_cast<int>(dims.size()), dims.data());
        writeInt(*file.node, "NumTilesX", 3);
        writeInt(*file.node, "NumTilesY", 2);
        writeInt(*file.node, "TileWidthPixel", 4);
        writeInt(*file.node, "TileHeightPixel", 4);
    };
    const DecoderForgery cases[] = {
        {"unforged", nullptr, ""},
        {"texel grid larger than the components",
         [](DfmfFile& f) { writeInt(*f.material.materialResources().getChild("C0_0"), "WidthPixel", 9); }, "96 texels stored for a 9 x 8 texel grid"},
        {"synthesis lookup of one dimension", [&](DfmfFile& f) { synthesis(f, {0, 1, 2, 3}, {4}); }, "Corrupt Ymf structure: expected 2D dataset 'SynthLUT'"},
        {"tile number beyond the atlas", [&](DfmfFile& f) { synthesis(f, {0, 1, 6, 3}, {2, 2}); }, "names tiles beyond the atlas"},
        {"negative tile number", [&](DfmfFile& f) { synthesis(f, {0, -1, 2, 3}, {2, 2}); }, "names tiles beyond the atlas"},
        {"lookup smaller than the texture", [&](DfmfFile& f) { synthesis(f, {0}, {1, 1}); }, "does not fit the texture"},
        {"tiles without a width",
         [&](DfmfFile& f) {
             // The zero has to be written after the helper, which sets the width to 4.
             synthesis(f, {0, 1, 2, 3}, {2, 2});
             writeInt(*f.node, "TileWidthPixel", 0);
         }, "does not fit the texture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The 96 stored texels do not fit the plain 8 x 8 size: they need the atlas or a height of
        // 12. The atlas has tiles 0 to 5, so 6 is the first number beyond it, and a width of 9
        // asks for 72 texels instead of 96.
        DfmfFile file(1, 1, 8, 8, 96, texelNumbering());
        if (c.forge)
            c.forge(file);
        else // 8 x 12 texels are what the components hold
            writeInt(*file.material.materialResources().getChild("C0_0"), "HeightPixel", 12);
        DfmfCPU decoder;
        // Opened before the load, so that it catches the error line.
        const testing::LogCapture log{testing::allRecords()};
        EXPECT_EQ(file.load(decoder), c.forge == nullptr);
        if (c.forge) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        }
    }
}

TEST(DfmfCPU, RegistryCreatesTheDecodersByNodeTypeName)
{
    const std::array<ChannelData, 3> channels{{{4, constant(1.0f), constant(1.0f)},
                                               {4, constant(1.0f), constant(1.0f)},
                                               {4, constant(1.0f), constant(1.0f)}}};
    DfmfFile dfmf(1, 1, 2, 2, 4, channels);
    const CPUDecoderPtr fromDfmf = createCPUDecoder(dfmf.node, ymf::resource::nonSpectralColorSpecXYZ_E(),
                                                    ymf::TextureOrigin::TOP_LEFT, nullptr);
    // The factory returns the base type, so the cast shows which decoder the node selected.
    EXPECT_NE(dynamic_cast<DfmfCPU*>(fromDfmf.get()), nullptr);
    DpvfFile dpvf(1, 1, 2, 2, 4, channels);
    const CPUDecoderPtr fromDpvf = createCPUDecoder(dpvf.node, ymf::resource::nonSpectralColorSpecXYZ_E(),
                                                    ymf::TextureOrigin::TOP_LEFT, nullptr);
    EXPECT_NE(dynamic_cast<DpvfCPU*>(fromDpvf.get()), nullptr);
}

TEST(DfmfCPU, RefusesOtherRepresentationClasses)
{
    DpvfFile file(1, 1, 2, 2, 4, {{{4, constant(1.0f), constant(1.0f)}, {4, constant(1.0f), constant(1.0f)},
                                   {4, constant(1.0f), constant(1.0f)}}});
    DfmfCPU dfmf;
    EXPECT_FALSE(dfmf.supportsRepresentation(file.node));
    EXPECT_FALSE(dfmf.initFromNode(file.node, ymf::resource::nonSpectralColorSpecXYZ_E(),
                                   ymf::TextureOrigin::TOP_LEFT, nullptr));
    // The same file loads in the matching decoder, so the refusal above is due to the node's class
    // and not to its data.
    DpvfCPU dpvf;
    EXPECT_TRUE(dpvf.supportsRepresentation(file.node));
    EXPECT_TRUE(file.load(dpvf));
}

} // namespace
} // namespace KELMIRO::decode
