/*
 * Checks the coat and lobe model, the colour table in both forms, and the point and texture
 * conversions against values that can be worked out by hand. Small builders supply one coat with a
 * single lobe, grid tables and unit directions. Table cases go in through setFromParameterChunks
 * and then inspect the parsed sizes or read values back through a lookup. Several refusal cases
 * compare the full exception text, so rewording such a message fails here.
 */
#include "carpaint/carpaint/CarPaintBRDF.h"

#include "utils/HalfDiff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::carpaint {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

// The coat index of 1.5 gives a head-on reflectance of (0.5 / 2.5)² = 0.04. Only the model varies,
// so two calls differ by the model's treatment alone.
CarPaintBRDF oneLobe(std::int32_t model)
{
    CarPaintBRDF brdf;
    brdf.model = model;
    brdf.binderIOR = 1.5f;
    brdf.diffuse = 0.2f;
    brdf.lobeCount = 1;
    brdf.lobes[0] = {0.5f, 0.3f, 0.04f};
    return brdf;
}

TEST(CarPaintBRDF, HeadOnValueIsLambertPlusLobeThroughBothCoatPassages)
{
    const Direction up(0.0f, 0.0f, 1.0f);
    float rv = -1.0f;
    float rl = -1.0f;
    const float value = oneLobe(carPaintModelCarpaint).evaluate(up, up, rv, rl);
    const float r = std::pow((1.5f - 1.0f) / (1.5f + 1.0f), 2.0f);
    EXPECT_NEAR(rv, r, 1e-6f);
    EXPECT_NEAR(rl, r, 1e-6f);
    // Head on, the half vector is the normal and the lobe shrinks to weight · f0 / (π ·
    // roughness²): 0.0637 diffuse plus 0.0707 from the lobe. Each coat passage keeps 0.96 of that,
    // which leaves about 0.1239.
    const float lobes = 0.2f / pi + 0.5f * 0.04f / (pi * 0.3f * 0.3f);
    EXPECT_NEAR(value, lobes * (1.0f - r) * (1.0f - r), 1e-6f);
}

TEST(CarPaintBRDF, ModelsDifferOnlyByTheCoatFactor)
{
    const Direction view = Direction(0.3f, -0.2f, 0.8f).normalized();
    const Direction light = Direction(-0.4f, 0.1f, 0.7f).normalized();
    float rv = 0.0f;
    float rl = 0.0f;
    const float model0 = oneLobe(carPaintModelCarpaint).evaluate(view, light, rv, rl);
    EXPECT_GT(model0, 0.0f);
    EXPECT_NEAR(oneLobe(carPaintModelTeskV2).evaluate(view, light, rv, rl), model0 / (1.5f * 1.5f), 1e-6f);
    EXPECT_EQ(oneLobe(carPaintModelOrmundV1).evaluate(view, light, rv, rl), 0.0f);
}

TEST(CarPaintBRDF, CoatBelowIndexOneReflectsGrazingLightTotally)
{
    CarPaintBRDF brdf = oneLobe(carPaintModelCarpaint);
    brdf.binderIOR = 0.8f;
    float rv = 0.0f;
    float rl = 0.0f;
    // The sine of this angle is about 0.9945, and 0.9945 / 0.8 = 1.24 exceeds 1, so no refracted
    // direction exists. That is why value and reflectance are compared without a tolerance.
    const Direction grazing = Direction(0.95f, 0.0f, 0.1f).normalized();
    EXPECT_EQ(brdf.evaluate(Direction(0, 0, 1), grazing, rv, rl), 0.0f);
    EXPECT_EQ(rl, 1.0f);
}

TEST(CarPaintBRDF, SamplingTableHasOneColumnPerViewAndFloorsEmptyCells)
{
    SamplingTable table;
    // Light counts make the rows, 4 · 5 = 20, and view counts the columns, 2 · 3 = 6, so
    // exchanging the two pairs would change the shape.
    oneLobe(carPaintModelCarpaint).fillSamplingTable(table, 2, 3, 4, 5);
    ASSERT_EQ(table.rows(), 20);
    ASSERT_EQ(table.cols(), 6);
    EXPECT_GT(table.maxCoeff(), 0.01f);
    EXPECT_GE(table.minCoeff(), 1.1920929e-7f);

    // Without a lobe value each cell ends at the floor itself, the float machine epsilon 2⁻²³, so
    // exact equality can be asked for.
    oneLobe(carPaintModelOrmundV1).fillSamplingTable(table, 2, 3, 4, 5);
    EXPECT_TRUE((table.array() == 1.1920929e-7f).all());
}

// The leading −1 selects the grid form; the sampled form has its view count there. The sizes
// follow as θh, θd, φd.
std::vector<float> gridChunk(float h, float d, float p)
{
    return {-1.0f, h, d, p};
}

TEST(CarPaintColorTable, GridChannelsComeFromTheValueCount)
{
    struct Case
    {
        std::size_t valueCount;
        bool accepted;
        const char* why;
    };
    // The grid has 8 · 8 · 4 = 256 cells, and the channel count is the integer quotient 769 / 256
    // = 3. The remainder is judged against the channels, not the cells: 769 mod 3 = 1 fails, while
    // 771 passes although it is no multiple of 256.
    const Case cases[] = {
        {768, true, "8 x 8 x 4 cells of 3 channels"},
        {769, false, "3 channels, one value left over"},
        {770, false, "3 channels, two values left over"},
        {771, true, "3 channels and a multiple of 3; the last 3 values are never read"},
        {255, false, "fewer values than cells: no channel"},
    };
    for (const Case& c : cases) {
        CarPaintColorTable table;
        const std::vector<float> values(c.valueCount, 0.5f);
        if (c.accepted) {
            table.setFromParameterChunks(gridChunk(8, 8, 4), values);
            EXPECT_TRUE(table.isGrid) << c.why;
            EXPECT_EQ(table.channels, 3) << c.why;
            EXPECT_EQ(table.nThetaDxPhiD, 32) << c.why;
            EXPECT_EQ(table.values.size(), c.valueCount) << c.why;
        } else {
            EXPECT_THAT([&] { table.setFromParameterChunks(gridChunk(8, 8, 4), values); },
                        testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Color table has incorrect size!")))
                << c.why;
        }
    }
}

TEST(CarPaintColorTable, RefusesGridSizesThatAreNotCounts)
{
    const float nan = std::nanf("");
    // The sizes fail in different ways: zero, negative, not a number, infinite, beyond a 32-bit
    // integer, one size short, and products that wrap. 65536³ = 2⁴⁸ is zero in 32 bits as well.
    const std::vector<std::vector<float>> sizes = {
        gridChunk(0, 8, 4),
        gridChunk(8, -2, 4),
        gridChunk(8, 8, nan),
        gridChunk(INFINITY, 8, 4),
        gridChunk(4e9f, 1, 1),
        {-1.0f, 8.0f, 8.0f},
        gridChunk(65536, 65536, 1), // 2^32 cells: zero in 32 bits
        gridChunk(65536, 65536, 65536),
    };
    for (const auto& chunk1 : sizes) {
        CarPaintColorTable table;
        EXPECT_THROW(table.setFromParameterChunks(chunk1, std::vector<float>(12, 1.0f)), std::runtime_error)
            << testing::PrintToString(chunk1);
    }
}

TEST(CarPaintColorTable, SampledFormChecksDirectionsAndTableSizes)
{
    // Two views, one light: 2·2 + 2·1 + 2 values.
    const std::vector<float> chunk1 = {2, 1, 0.0f, 0.0f, 0.5f, 1.0f, 0.3f, 2.0f};
    CarPaintColorTable table;
    table.setFromParameterChunks(chunk1, std::vector<float>(6, 1.0f));
    EXPECT_FALSE(table.isGrid);
    EXPECT_EQ(table.channels, 3);
    ASSERT_EQ(table.viewDirs.size(), 2u);
    ASSERT_EQ(table.lightDirs.size(), 1u);
    EXPECT_NEAR(table.viewDirs[1].z(), std::cos(0.5f), 1e-6f);
    EXPECT_NEAR(table.lightDirs[0].y(), std::sin(2.0f) * std::sin(0.3f), 1e-6f);

    EXPECT_THAT([&] { table.setFromParameterChunks(chunk1, std::vector<float>(5, 1.0f)); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Color table has wrong size")));
    // In turn: too short for its counts; no views, although the length 2 + 2 · 0 + 2 · 1 = 4 fits;
    // no light count; a light count that is not a number.
    for (const std::vector<float>& bad : {std::vector<float>{2, 1, 0, 0}, std::vector<float>{0, 1, 0, 0},
                                          std::vector<float>{2}, std::vector<float>{2, NAN, 0, 0, 0, 0}}) {
        EXPECT_THAT([&] { table.setFromParameterChunks(bad, std::vector<float>(6, 1.0f)); },
                    testing::ThrowsMessage<std::runtime_error>(
                        testing::StrEq("hemisphere sampling param table has incorrect size!")));
    }
}

TEST(CarPaintColorTable, ClearKeepsTheForm)
{
    CarPaintColorTable table;
    // isGrid starts out true, so only a table of the sampled form can show that clear() leaves the
    // flag alone.
    table.setFromParameterChunks({2, 1, 0, 0, 0.5f, 1, 0.3f, 2}, std::vector<float>(6, 1.0f));
    table.clear();
    EXPECT_FALSE(table.isGrid);
    EXPECT_EQ(table.channels, 0);
    EXPECT_TRUE(table.values.empty());
    EXPECT_TRUE(table.viewDirs.empty());
}

// A grid whose single channel is 100·h + 10·d + p: a trilinear lookup of it
// is linear in the fractional indices, except across the φ wrap.
CarPaintColorTable linearGrid(int h, int d, int p)
{
    std::vector<float> values;
    // φd runs fastest, as in the table's own layout, so cell (2, 1, 3) holds 213 and a value names
    // the cell it came from.
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < d; ++j)
            for (int k = 0; k < p; ++k)
                values.push_back(static_cast<float>(100 * i + 10 * j + k));
    CarPaintColorTable table;
    table.setFromParameterChunks(gridChunk(static_cast<float>(h), static_cast<float>(d), static_cast<float>(p)),
                                 values);
    return table;
}

Direction polar(float theta, float phi)
{
    return Direction(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta));
}

TEST(CarPaintColorTable, GridLookupBlendsCellsAndWrapsAzimuth)
{
    const CarPaintColorTable table = linearGrid(5, 4, 4);
    struct Case
    {
        float thetaH, phiH, thetaD, phiD;
        float expected;
        const char* why;
    };
    // Polar cells sit on both ends of 0 to π/2, so five cells make four steps. The four φd cells
    // share a full turn in steps of π/2 with none at 2π: index 3.75 blends 0.25 of cell 3 with
    // 0.75 of cell 0.
    const float cellH = (pi / 2) / 4; // 5 θh cells
    const float cellD = (pi / 2) / 3; // 4 θd cells
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, "head-on reads cell (0, 0, 0)"},
        {1.5f * cellH, 0.7f, 0.5f * cellD, pi / 4, 150.0f + 5.0f + 0.5f, "half-way in all three axes"},
        {2.0f * cellH, 0.0f, 1.0f * cellD, 2.0f * pi - 0.25f * (pi / 2), 210.0f + 0.25f * 3.0f + 0.75f * 0.0f,
         "φd below 2π blends the last and the first cell"},
    };
    for (const Case& c : cases) {
        // The lookup takes a view and a light, so the angles are converted back first. φh = 0.7 in
        // the second case must not influence the result.
        const utils::DirectionPair pair = utils::fromHalfDiff(polar(c.thetaH, c.phiH), polar(c.thetaD, c.phiD));
        float value = -1.0f;
        table.lookupHalfDiff(&value, pair.a, pair.b);
        EXPECT_NEAR(value, c.expected, 2e-3f) << c.why;
    }
}

TEST(CarPaintColorTable, GridLookupOfAClearedOrShortTableTintsBlack)
{
    CarPaintColorTable cleared = linearGrid(5, 4, 4);
    cleared.clear();
    cleared.isGrid = true;
    float value = -1.0f;
    cleared.lookupHalfDiff(&value, polar(0.3f, 0.0f), polar(0.5f, 1.0f));
    EXPECT_EQ(value, -1.0f) << "no channels, nothing written";

    CarPaintColorTable shortTable = linearGrid(5, 4, 4);
    // The sizes still promise 5 · 4 · 4 = 80 cells while 10 values remain, so limits taken from
    // the sizes alone would not keep reads inside the table.
    shortTable.values.resize(10);
    shortTable.lookupHalfDiff(&value, polar(1.4f, 0.0f), polar(1.4f, 3.0f));
    EXPECT_EQ(value, 0.0f);
}

TEST(CarPaintColorTable, GridLookupAtGrazingHalfVectorUsesTheLastCell)
{
    const CarPaintColorTable table = linearGrid(5, 4, 4);
    // Both directions in the surface plane: h lies at θh = π/2, θd = 0.
    float value = -1.0f;
    // θh = π/2 lands on index 4, the last of five cells; its upper neighbour would be cell 5,
    // which does not exist.
    table.lookupHalfDiff(&value, Direction(1, 0, 0), Direction(1, 0, 0));
    EXPECT_NEAR(value, 400.0f, 1e-3f);
}

TEST(CarPaintColorTable, SampledLookupWithoutTablesUsesFirstViewAndLight)
{
    CarPaintColorTable table;
    // Eight values over 2 · 2 pairs make two channels. buildLookupTables() has not run, so both
    // sides fall back to direction 0, wherever the directions of the lookup point.
    table.setFromParameterChunks({2, 2, 0, 0, 0.5f, 0, 0, 0, 0.5f, 1}, {1, 2, 3, 4, 5, 6, 7, 8});
    float values[2] = {-1.0f, -1.0f};
    table.lookupSampled(values, polar(0.7f, 1.0f), polar(0.2f, 3.0f));
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(values[1], 2.0f);
}

TEST(CarPaintColorTable, SampledLookupRenormalisesAndSkipsForeignIndices)
{
    CarPaintColorTable table;
    table.setFromParameterChunks({2, 1, 0, 0, 0.5f, 0, 0, 0}, {10, 20});
    // A 2 × 2 table whose cells all hold the same entry.
    utils::HemisphereLerpLUT lut;
    lut.resolution = 2;
    lut.lines = {{0, 2, 0}, {0, 2, 2}};
    utils::HemisphereLerpLUT::Entry entry{{0, 1, -7}, {0.25f, 0.25f, 0.5f}};
    lut.entries.assign(4, entry);
    // Only the view side gets a table; the empty light side stands for light 0. The usable views
    // give 2.5 + 5 = 7.5, and division by their weight 0.5 makes 15.
    table.viewLUT = lut;
    float value = 0.0f;
    table.lookupSampled(&value, polar(0.1f, 0.0f), polar(0.1f, 0.0f));
    // Index -7 is not a view; the other weights sum to 0.5 and are scaled up.
    EXPECT_NEAR(value, (0.25f * 10 + 0.25f * 20) / 0.5f, 1e-5f);
}

TEST(CarPaintColorTable, SampledLookupAtAMeasuredPairReadsItsCell)
{
    // Five views and four lights; table value 10·view + light.
    const std::vector<std::pair<float, float>> views = {{0, 0}, {0.6f, 0}, {0.6f, 1.6f}, {0.6f, 3.2f}, {0.6f, 4.8f}};
    const std::vector<std::pair<float, float>> lights = {{0.7f, 0.4f}, {0.7f, 2.0f}, {0.7f, 3.6f}, {0.7f, 5.2f}};
    std::vector<float> chunk1 = {5, 4};
    for (const auto& [theta, phi] : views)
        chunk1.insert(chunk1.end(), {theta, phi});
    for (const auto& [theta, phi] : lights)
        chunk1.insert(chunk1.end(), {theta, phi});
    std::vector<float> values;
    for (int v = 0; v < 5; ++v)
        for (int l = 0; l < 4; ++l)
            values.push_back(static_cast<float>(10 * v + l));
    CarPaintColorTable table;
    table.setFromParameterChunks(chunk1, values);
    table.buildLookupTables();
    // An empty table would stand for direction 0 without any error, and the lookup below would
    // then exercise the fallback.
    ASSERT_FALSE(table.viewLUT.entries.empty());
    ASSERT_FALSE(table.lightLUT.entries.empty());
    float value = -1.0f;
    table.lookupSampled(&value, polar(0.6f, 1.6f), polar(0.7f, 3.6f));
    EXPECT_NEAR(value, 22.0f, 0.3f);
}

TEST(CarPaintBrdfValue, TintsTheScaledLobeValuePerChannel)
{
    CarPaintColorTable table;
    std::vector<float> values(2 * 2 * 2 * 3);
    // All eight cells carry the same colour, so the result does not depend on which cells the two
    // directions hit.
    for (std::size_t i = 0; i < values.size(); i += 3) {
        values[i] = 1.0f;
        values[i + 1] = 0.5f;
        values[i + 2] = 0.25f;
    }
    table.setFromParameterChunks(gridChunk(2, 2, 2), values);
    const CarPaintBRDF brdf = oneLobe(carPaintModelCarpaint);
    const Direction view = polar(0.4f, 0.3f);
    const Direction light = polar(0.6f, 2.0f);
    float rv = 0.0f;
    float rl = 0.0f;
    const float a = brdf.evaluate(view, light, rv, rl);
    float out[3] = {};
    evaluateCarPaintBrdf(out, 2.0f, brdf, table, view, light);
    EXPECT_NEAR(out[0], 2.0f * a, 1e-6f);
    EXPECT_NEAR(out[1], a, 1e-6f);
    EXPECT_NEAR(out[2], 0.5f * a, 1e-6f);
}

TEST(CarPaintPoints, RepresentationsRoundTripAndUnknownOnesThrow)
{
    const std::vector<Direction> directions = {Direction(0, 0, 1), polar(0.5f, 1.0f), polar(1.2f, 5.5f)};
    for (int representation : {1, 2}) {
        // Both outputs start with a wrong size, 7 and 2, so the checks for 3 show that the
        // conversions resize them.
        std::vector<Point2> points(7);
        std::vector<Direction> back(2);
        directionsToPoints(directions, points, representation);
        ASSERT_EQ(points.size(), 3u);
        pointsToDirections(points, back, representation);
        ASSERT_EQ(back.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_LT((back[i] - directions[i]).norm(), 1e-5f) << representation << " " << i;
    }
    std::vector<Point2> points;
    directionsToPoints({polar(0.5f, 1.0f)}, points, 1);
    EXPECT_NEAR(points[0].x(), 0.5f + 0.5f * std::cos(1.0f) * std::sin(0.5f) / (1 + std::cos(0.5f)), 1e-6f);
    directionsToPoints({polar(0.5f, -1.0f)}, points, 2);
    // Azimuths are brought up to positive values: −1 becomes 2π − 1, about 5.283.
    EXPECT_NEAR(points[0].y(), 2 * pi - 1.0f, 1e-5f);

    std::vector<Direction> out;
    EXPECT_THAT([&] { directionsToPoints(directions, points, 3); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("Invalid point representation")));
    EXPECT_THROW(pointsToDirections(points, out, 0), std::invalid_argument);
}

TEST(CarPaintHalfTexture, GridBecomesHalfTextureIndexedByAngles)
{
    const CarPaintColorTable table = linearGrid(3, 2, 4);
    utils::Texture<vk::half> texture;
    convertColorTableToHalfTexture(table, texture);
    ASSERT_EQ(texture.width(), 3u);
    ASSERT_EQ(texture.height(), 2u);
    ASSERT_EQ(texture.depth(), 4u);
    ASSERT_EQ(texture.channels(), 1u);
    // 213 names θh 2, θd 1, φd 3. Half floats hold integers up to 2048 exactly, so equality can be
    // asked for.
    EXPECT_EQ(static_cast<float>(texture(2, 1, 3, 0)), 213.0f);
    EXPECT_EQ(static_cast<float>(texture(1, 0, 2, 0)), 102.0f);
}

} // namespace
} // namespace KELMIRO::carpaint
