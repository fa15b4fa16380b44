/*
 * Tests the colour table creator in two ways. Through setSamples and create it checks the finished
 * table, the refusals and the debug files, mostly with view and light directions in one plane.
 * Through a subclass that writes angles straight into samples it checks single steps: peeling,
 * chain interpolation and the choice of chain outside the triangles. The steps run in the order
 * fill uses, triangulate, buildHullEdges, computeHullChains, interpolate, since each needs results
 * of earlier ones.
 */
#include "fitting/carpaint/CPA2ColorTableCreator.h"

#include "decode/common/DelaunayInterpolator.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

constexpr float radiansPerDegree = 3.14159265f / 180.0f;

// Places samples straight in the (thetaF, thetaI) plane.
class PlacedCreator : public CPA2ColorTableCreatorSparseDelaunay
{
public:
    // Bypasses setSamples, so no coat bends the directions and the given angles are used as they
    // are. It keeps the same storage rule: the pool gets its full size before the color pointers
    // are taken. The colours are neutral, as the tests using this class look at indices and
    // weights only.
    void place(const std::vector<std::array<float, 2>>& points)
    {
        channels = 3;
        samples.assign(points.size(), ColorTableSample{});
        colourPool.assign(points.size() * 3, 1.0f);
        for (std::size_t i = 0; i < points.size(); ++i) {
            samples[i].thetaF = points[i][0];
            samples[i].thetaI = points[i][1];
            samples[i].weight = 1.0f;
            samples[i].color = colourPool.data() + 3 * i;
        }
    }
};

std::array<float, 3> affineColor(float thetaF, float thetaI)
{
    // Barycentric weights reproduce an affine function up to rounding, so the expected colour is
    // known inside the triangles. For thetaF = 0.5 and thetaI = 0.25, a = 0.15 - 0.05 = 0.1 and
    // the colour is (1.1, 0.95, 0.95).
    const float a = 0.3f * thetaF - 0.2f * thetaI;
    return {1.0f + a, 1.0f - 0.5f * a, 1.0f - 0.5f * a}; // channel mean 1
}

// samples point into colors, so colors has to stay alive while setSamples reads them, and writing
// to colors changes what the samples carry.
struct Geometries
{
    std::vector<std::array<float, 3>> colors;
    std::vector<ColorTableInputSample> samples;
};

// "rXasY"-like pairs in the x-z plane.
Geometries inPlaneGeometries()
{
    Geometries g;
    for (const float view : {15.0f, 25.0f, 45.0f, 75.0f}) {
        for (const float aspecular : {-15.0f, 15.0f, 25.0f, 45.0f, 75.0f, 110.0f}) {
            // Angles are signed in the plane, and the mirror direction of view is -view: view 45
            // and aspecular 25 give light -20.
            const float light = -view + aspecular;
            // View 15 with aspecular 110 would put the light at 95°, below the surface; 85° and
            // -90° go as well, so 21 of the 24 pairs remain.
            if (std::abs(light) > 80.0f)
                continue;
            ColorTableInputSample s{{std::sin(view * radiansPerDegree), 0.0f, std::cos(view * radiansPerDegree)},
                                    {std::sin(light * radiansPerDegree), 0.0f, std::cos(light * radiansPerDegree)},
                                    1.0f,
                                    nullptr};
            g.samples.push_back(s);
        }
    }
    // Filled to its final size before the pointers are taken, since a growing vector would move
    // its elements.
    g.colors.assign(g.samples.size(), {1.0f, 1.0f, 1.0f});
    for (std::size_t i = 0; i < g.samples.size(); ++i)
        g.samples[i].color = g.colors[i].data();
    return g;
}

TEST(CPA2ColorTableCreator, ASingleSampleFillsTheTableWithItsNormalisedColour)
{
    const auto spec = ymf::resource::colorSpecSRGB_E();
    for (const auto& [given, expected] :
         {std::pair{std::array<float, 3>{1.0f, 2.0f, 3.0f}, std::array<float, 3>{0.5f, 1.0f, 1.5f}},
          std::pair{std::array<float, 3>{0.0f, 0.0f, 0.0f}, std::array<float, 3>{1.0f, 1.0f, 1.0f}}}) {
        const ColorTableInputSample sample{{0.0f, 0.0f, 1.0f}, {0.3f, 0.0f, 0.9539392f}, 1.0f, given.data()};
        CPA2ColorTableCreatorSparseDelaunay creator;
        creator.setSamples(1.5f, false, &sample, 1, spec);
        ASSERT_EQ(creator.channelCount(), 3u);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(creator.tableSamples()[0].color[c], expected[c]);
        KELMIRO::utils::Texture<float> table;
        creator.create(4, 2, table);
        ASSERT_EQ(table.width(), 4u);
        ASSERT_EQ(table.height(), 2u);
        ASSERT_EQ(table.channels(), 3u);
        for (std::size_t texel = 0; texel < 8; ++texel)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(table.data()[texel * 3 + c], expected[c]);
    }
}

TEST(CPA2ColorTableCreator, ReproducesAnAffineColourInsideTheTriangulation)
{
    auto g = inPlaneGeometries();
    const auto spec = ymf::resource::colorSpecSRGB_E();
    CPA2ColorTableCreatorSparseDelaunay creator;
    // The colour is a function of the angles inside the coat: place first.
    creator.setSamples(1.5f, false, g.samples.data(), g.samples.size(), spec);
    for (std::size_t i = 0; i < g.samples.size(); ++i) {
        const auto& s = creator.tableSamples()[i];
        // Changes the values that g.samples already point to. The creator holds its own copies, so
        // only the second setSamples below picks them up.
        g.colors[i] = affineColor(s.thetaF, s.thetaI);
        // Refracted into the coat: half vector and light angle shrink.
        EXPECT_LE(s.thetaF, 0.5f * 80.0f * radiansPerDegree);
    }
    creator.setSamples(1.5f, false, g.samples.data(), g.samples.size(), spec);
    KELMIRO::utils::Texture<float> table;
    creator.create(64, 64, table);

    const auto triangles = creator.triangulate();
    int inside = 0;
    for (std::size_t i = 0; i < 64; ++i) {
        for (std::size_t j = 0; j < 64; ++j) {
            const float thetaF = static_cast<float>(i) / 64.0f * 1.5707964f;
            const float thetaI = static_cast<float>(j) / 64.0f * 1.5707964f;
            const float* texel = table.data() + (i + j * 64) * 3;
            EXPECT_NEAR((texel[0] + texel[1] + texel[2]) / 3.0f, 1.0f, 1e-5f);
            std::array<CPA2ColorTableCreatorSparseDelaunay::Weight, 3> weights;
            // Outside the triangles the colour comes from border samples and need not follow the
            // affine function, so only the mean is checked there.
            if (!creator.findTriangle(triangles, thetaF, thetaI, weights))
                continue;
            ++inside;
            const auto expected = affineColor(thetaF, thetaI);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(texel[c], expected[c], 1e-5f) << i << ", " << j;
        }
    }
    // Guards against passing with hardly a texel inside a triangle, where the comparison above
    // would seldom run.
    EXPECT_GT(inside, 20);
}

TEST(CPA2ColorTableCreator, PeelsSlenderBorderTrianglesByTheSampleCount)
{
    // The triangle of the first three points is a border sliver of
    // slenderness 8: peeled at 4.0, kept at 16.0 and without peeling.
    const std::vector<std::array<float, 2>> all
        = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.5f, -0.125f}, {0.5f, 2.5f}, {-1.0f, 1.0f},
           {2.0f, 1.0f}, {0.5f, 4.0f}, {-1.0f, 2.5f},   {2.0f, 2.5f}};
    // Each case takes the first n points, so the sliver's three corners are present throughout.
    const std::pair<std::size_t, bool> cases[] = {{5, false}, {6, true}, {7, true}, {8, true}, {9, false}};
    for (const auto& [n, kept] : cases) {
        PlacedCreator creator;
        creator.place({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)});
        // The edge of length 1 has height 0.125 over it. These coordinates are exact in binary, so
        // the ratio is too.
        EXPECT_DOUBLE_EQ(creator.slenderness({0, 1, 2}), 8.0);
        const auto triangles = creator.triangulate();
        bool found = false;
        for (const auto& t : triangles) {
            std::array<std::size_t, 3> sorted = t;
            std::sort(sorted.begin(), sorted.end());
            found = found || sorted == std::array<std::size_t, 3>{0, 1, 2};
        }
        EXPECT_EQ(found, kept) << n << " samples";
        // At 6 and 7 samples the list must match the raw triangulation in size; at 8 other
        // triangles could still exceed 16, so only the sliver is checked.
        if (n == 6 || n == 7) {
            std::vector<std::array<double, 2>> points;
            for (std::size_t i = 0; i < n; ++i)
                points.push_back({all[i][0], all[i][1]});
            std::vector<std::array<std::int32_t, 3>> raw;
            std::vector<std::array<std::int32_t, 2>> hull;
            decode::DelaunayInterpolator::triangulate(points, raw, hull);
            EXPECT_EQ(triangles.size(), raw.size()) << n << " samples are not peeled";
        }
    }
}

TEST(CPA2ColorTableCreator, ChainInterpolation)
{
    PlacedCreator creator;
    creator.place({{0.1f, 0.2f}, {0.3f, 0.2f}, {0.3f, 0.6f}});
    using W = CPA2ColorTableCreatorSparseDelaunay::Weight;
    const auto pairs = creator.interpolateAlongChain(0.2f, 0, {0, 1});
    EXPECT_EQ(pairs[0].first, 0u);
    EXPECT_NEAR(pairs[0].second, 0.5, 1e-6);
    EXPECT_EQ(pairs[1].first, 1u);
    EXPECT_NEAR(pairs[1].second, 0.5, 1e-6);
    // Equal coordinates: the divisor is 1e-10, no division by zero.
    const auto same = creator.interpolateAlongChain(0.3f, 0, {1, 2});
    EXPECT_TRUE(std::isfinite(same[0].second));
    // The value equals the previous coordinate, so the numerator is 0 and the weight is exactly 0.
    EXPECT_EQ(same[1], (W{2, 0.0}));
    // A chain of one sample accepts a value far outside it.
    EXPECT_EQ(creator.interpolateAlongChain(5.0f, 0, {2})[0], (W{2, 1.0}));
    const std::pair<std::vector<std::size_t>, const char*> errors[]
        = {{{}, "Empty polygon for interpolation"}, {{0, 1}, "Invalid point given for 1D polygon interpolation"}};
    // 0.5 lies beyond the last coordinate 0.3, so no pair of neighbours holds it.
    for (const auto& [chain, message] : errors) {
        try {
            creator.interpolateAlongChain(0.5f, 0, chain);
            FAIL() << message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(CPA2ColorTableCreator, OutsideTheTrianglesTheLowThetaFChainComesFirst)
{
    // A column of samples at low thetaF and a far sample: the point left of
    // the triangles within the column's thetaI range takes the column.
    PlacedCreator creator;
    creator.place({{0.1f, 0.1f}, {0.1f, 0.5f}, {0.12f, 0.9f}, {0.6f, 0.15f}, {0.7f, 0.8f}});
    const auto triangles = creator.triangulate();
    const auto hull = creator.computeHullChains(creator.buildHullEdges(triangles));
    ASSERT_FALSE(hull.chains[0].indices.empty());
    // thetaF 0.05 lies left of the lowest sample at 0.1, so no triangle holds the point; thetaI
    // 0.3 is midway between 0.1 and 0.5, hence half of each.
    const auto w = creator.interpolate(triangles, hull, 0.05f, 0.3f);
    EXPECT_EQ(w[0].first, 0u);
    EXPECT_NEAR(w[0].second, 0.5, 1e-5);
    EXPECT_EQ(w[1].first, 1u);
    EXPECT_NEAR(w[1].second, 0.5, 1e-5);
    EXPECT_EQ(w[2].second, 0.0);
}

TEST(CPA2ColorTableCreator, RefusesMissingSamples)
{
    const auto spec = ymf::resource::colorSpecSRGB_E();
    CPA2ColorTableCreatorSparseDelaunay creator;
    KELMIRO::utils::Texture<float> table;
    try {
        creator.create(64, 64, table);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No color sample given to create color table");
    }
    auto g = inPlaneGeometries();
    // One NaN direction with positive weight is enough to refuse the whole set.
    g.samples[3].view[2] = std::numeric_limits<float>::quiet_NaN();
    creator.setSamples(1.5f, false, g.samples.data(), g.samples.size(), spec);
    try {
        creator.create(64, 64, table);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid color sample directions for color table creation");
    }
    g = inPlaneGeometries();
    // Weight 0 excludes a sample, and with none left the error differs from that of an empty
    // input.
    for (auto& s : g.samples)
        s.weight = 0.0f;
    creator.setSamples(1.5f, false, g.samples.data(), g.samples.size(), spec);
    try {
        creator.create(64, 64, table);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No valid color samples for color table creation");
    }
}

TEST(CPA2ColorTableCreator, WritesItsSixDebugFilesOnlyWhenEnabled)
{
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path& root = temporary.path();
    const auto g = inPlaneGeometries();
    const auto spec = ymf::resource::colorSpecSRGB_E();
    const char* const names[] = {"samples.txt",         "triangles.txt",       "hull.txt",
                                 "low_thetaf_hull.txt", "low_thetai_hull.txt", "high_thetai_hull.txt"};
    for (const bool enabled : {false, true}) {
        const auto directory = root / (enabled ? "on" : "off");
        CPA2ColorTableCreatorSparseDelaunay creator;
        // Set before setSamples, which writes samples.txt itself; the other five files come from
        // create.
        creator.setDebugOutput(enabled, vk::widePath(directory));
        creator.setSamples(1.5f, false, g.samples.data(), g.samples.size(), spec);
        KELMIRO::utils::Texture<float> table;
        creator.create(64, 64, table);
        for (const char* name : names)
            EXPECT_EQ(std::filesystem::exists(directory / name), enabled) << name;
    }
    EXPECT_GT(std::filesystem::file_size(root / "on" / "samples.txt"), 0u);
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
