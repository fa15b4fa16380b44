/*
 * Exercises the hemisphere interpolation table on synthetic samples. Small grids are built and
 * checked cell by cell against geometry computed here independently: the disc test and the polygon
 * of the outer sample ring. Some lookups are compared by address, which tells a stored entry from
 * the default one even if their numbers agree. Other tests fill lines and entries by hand to pin
 * the exports, or record a build's progress and errors. The fixture near the end keeps nodes in a
 * temporary file, so storing, reading back and building from stored columns are covered too.
 */
#include "decode/common/LerpLUT.h"

#include "utils/ProgressListener.h"
#include "ymf/core/Table.h"
#include "ymf/nodes/InterpolationTableStorage.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KELMIRO::decode::convertHemispherePoints;
using KELMIRO::decode::HemispherePoint;
using KELMIRO::utils::HemisphereLerpLUT;
namespace lut = KELMIRO::decode::lerp_lut;

// Keeps the fractions in order of arrival and never asks for cancellation, so a build given this
// listener is not stopped by it.
class RecordingProgress : public KELMIRO::utils::ProgressListener
{
public:
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { fractions.push_back(fraction); }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring&) override { }

    std::vector<double> fractions;
};

// Directions measured on rings of equal polar angle, as goniometers take
// them, plus the normal; in the parabolic map each ring is a circle.
std::vector<HemispherePoint> ringSamples()
{
    // The normal takes index 0; the rings add 6 + 12 + 18 points, 37 in all.
    std::vector<HemispherePoint> polar{{0.0f, 0.0f}};
    const struct
    {
        double thetaDegrees;
        int count;
    } rings[] = {{20, 6}, {45, 12}, {70, 18}};
    // k stops short of count, so azimuth 2 pi, the same direction as 0, is not added twice.
    for (const auto& ring : rings)
        for (int k = 0; k < ring.count; ++k)
            polar.emplace_back(static_cast<float>(ring.thetaDegrees * M_PI / 180),
                               static_cast<float>(2 * M_PI * k / ring.count));
    std::vector<HemispherePoint> points;
    // Kind 2 is (theta, phi) in radians, kind 1 the parabolic map with the normal at (0.5, 0.5). A
    // polar angle lands at radius 0.5 * tan(theta / 2), so the 70 degree ring lies at 0.350.
    convertHemispherePoints(2, polar, 1, points);
    return points;
}

// The resolution has to be set before the build, which lays out its grid from it. Errors of the
// build propagate into the calling test.
HemisphereLerpLUT builtTable(const std::vector<HemispherePoint>& points, int resolution, bool interpolateToZero = true)
{
    HemisphereLerpLUT table;
    table.resolution = resolution;
    table.interpolateToZero = interpolateToZero;
    lut::build(table, points);
    return table;
}

// Gives the expected answer without the table: the cell centre, scaled to [-1, 1] on both axes,
// must lie strictly within the unit circle. For n = 64, row 0 has y = -63/64, which leaves columns
// 26 to 37.
bool insideDisc(int n, int row, int column)
{
    const double x = 2 * ((column + 0.5) / n - 0.5);
    const double y = 2 * ((row + 0.5) / n - 0.5);
    return x * x + y * y < 1;
}

// Close to 1 for a full interpolation and smaller where the table fades towards the rim.
float weightSum(const HemisphereLerpLUT::Entry& entry)
{
    return entry.weights[0] + entry.weights[1] + entry.weights[2];
}

// Exact comparison on purpose: a table that went through a file must give equal weights, not
// merely near ones.
bool sameEntry(const HemisphereLerpLUT::Entry& a, const HemisphereLerpLUT::Entry& b)
{
    return a.indices == b.indices && a.weights == b.weights;
}

TEST(HemisphereLerpLUT, BuiltLinesHoldOneRunOfInsideCellsPerRow)
{
    const int n = 64;
    const HemisphereLerpLUT table = builtTable(ringSamples(), n);
    ASSERT_EQ(table.lines.size(), static_cast<std::size_t>(n));
    std::size_t inside = 0;
    for (int i = 0; i < n; ++i) {
        const auto& line = table.lines[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        // -1 would remain for a row without inside cells; lookup treats a negative first column as
        // an empty row.
        int first = -1, count = 0;
        for (int j = 0; j < n; ++j) {
            if (insideDisc(n, i, j)) {
                first = first < 0 ? j : first;
                ++count;
            }
        }
        EXPECT_EQ(line.firstColumn, first);
        EXPECT_EQ(line.count, count);
        // The running count of inside cells is the offset expected of the next row and, after the
        // loop, the number of entries. Row 0 holds 12 cells, so row 1 must start at 12.
        EXPECT_EQ(line.offset, static_cast<std::int32_t>(inside));
        inside += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(table.entries.size(), inside);
    // The rows next to the centre run over the whole width.
    EXPECT_EQ(table.lines[n / 2].firstColumn, 0);
    EXPECT_EQ(table.lines[n / 2].count, n);
    EXPECT_EQ(table.samples, ringSamples());
}

// Twelve directions of one polar angle without the normal, placed so that
// they lie exactly on one circle of radius 5/16 in the parabolic map, also
// in single precision: (5, 0), (4, 3), (3, 4) / 16 and their mirrors.
std::vector<HemispherePoint> exactRing()
{
    // Points on one common circle allow several equally valid Delaunay triangulations, so tests on
    // this set can check only what holds for each of them.
    const int sixteenths[][2]
        = {{5, 0}, {4, 3}, {3, 4}, {0, 5}, {-3, 4}, {-4, 3}, {-5, 0}, {-4, -3}, {-3, -4}, {0, -5}, {3, -4}, {4, -3}};
    std::vector<HemispherePoint> points;
    for (const auto& [x, y] : sixteenths)
        points.emplace_back(0.5f + x / 16.0f, 0.5f + y / 16.0f);
    return points;
}

// Checks two zones of cells: those surely inside the outer ring's polygon and those surely outside
// it. Between the two radii a cell may lie on either side of an edge, so there only the sign of
// the weights is checked.
TEST(HemisphereLerpLUT, RingsOfEqualThetaInterpolateBarycentricallyAndFadeOutsideTheHull)
{
    const int n = 128;
    const struct
    {
        const char* name;
        std::vector<HemispherePoint> points;
        double hullRadius; // parabolic radius of the outer ring
        double widestGap; // angle between neighbouring corners of the outer ring
    } sampleSets[] = {
        {"normal and three rings", ringSamples(), 0.5 * std::tan(35 * M_PI / 180), 2 * M_PI / 18},
        {"one exact ring", exactRing(), 5.0 / 16, std::atan2(3.0, 4.0)},
    };
    for (const auto& set : sampleSets) {
        SCOPED_TRACE(set.name);
        const auto& points = set.points;
        const double hullRadius = set.hullRadius;
        // Distance from the centre to the polygon's longest edge, the smallest radius of the hull.
        // In the exact ring the widest gap is 36.87 degrees, between (5, 0) and (4, 3), which
        // gives 0.3125 * cos(18.43 degrees) = 0.296.
        const double innerHullRadius = hullRadius * std::cos(set.widestGap / 2);
        for (const bool fade : {true, false}) {
            SCOPED_TRACE(fade ? "fading" : "not fading");
            const HemisphereLerpLUT table = builtTable(points, n, fade);
            float outermost = 0;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    if (!insideDisc(n, i, j))
                        continue;
                    const float u = (j + 0.5f) / n;
                    const float v = (i + 0.5f) / n;
                    const auto& entry = lut::lookup(table, u, v);
                    const double radius = std::hypot(u - 0.5, v - 0.5);
                    // Rounding can push a weight slightly below 0 when the centre lies on a
                    // triangle's edge.
                    for (float w : entry.weights)
                        ASSERT_GE(w, -1e-6f) << i << " " << j;
                    if (radius < innerHullRadius - 1e-6) {
                        // Barycentric weights must reproduce the point they were made for,
                        // whichever triangle was chosen. This also requires that the indices refer
                        // to the points in the caller's order.
                        double x = 0, y = 0;
                        for (int c = 0; c < 3; ++c) {
                            x += entry.weights[c] * points[static_cast<std::size_t>(entry.indices[c])].first;
                            y += entry.weights[c] * points[static_cast<std::size_t>(entry.indices[c])].second;
                        }
                        ASSERT_NEAR(weightSum(entry), 1.0f, 1e-5) << i << " " << j;
                        ASSERT_NEAR(x, u, 1e-5);
                        ASSERT_NEAR(y, v, 1e-5);
                    } else if (radius > hullRadius + 1e-6) {
                        // Only the two ends of a hull edge take part here, so the third weight is
                        // exactly 0.
                        ASSERT_EQ(entry.weights[2], 0.0f);
                        // The ray leaves the polygon somewhere between innerHullRadius and
                        // hullRadius, so these two bound the sum. For the exact ring at radius 0.4
                        // they give 0.1 / 0.2035 = 0.49 and 0.1 / 0.1875 = 0.53.
                        if (fade) {
                            // m = (0.5 - r) / (0.5 - l), l the radius where the
                            // ray leaves the polygon.
                            ASSERT_GE(weightSum(entry), (0.5 - radius) / (0.5 - innerHullRadius) - 1e-5);
                            ASSERT_LE(weightSum(entry), (0.5 - radius) / (0.5 - hullRadius) + 1e-5);
                        } else
                            ASSERT_NEAR(weightSum(entry), 1.0f, 1e-5);
                        if (radius > 0.5 - 1.0 / n)
                            outermost = std::max(outermost, weightSum(entry));
                    }
                }
            }
            // Cells within 1/128 of the rim have almost faded out: the limit for the exact ring is
            // 0.0078 / 0.2035 = 0.038. Without fading the full weight carries on to the rim.
            if (fade)
                EXPECT_LT(outermost, (1.0 / n) / (0.5 - innerHullRadius));
            else
                EXPECT_NEAR(outermost, 1.0f, 1e-5);
        }
    }
}

TEST(HemisphereLerpLUT, OneTriangleAroundTheDiscGivesItsWeightsEverywhere)
{
    // At v = 1 the triangle still spans u from -0.1 to 1.1, so it holds the whole unit square and
    // no cell needs a hull edge.
    const std::vector<HemispherePoint> points{{0.5f, 2.0f}, {-1.0f, -0.5f}, {2.0f, -0.5f}};
    const HemisphereLerpLUT table = builtTable(points, 32);
    ASSERT_FALSE(table.entries.empty());
    for (const auto& entry : table.entries) {
        // The order of the corners within an entry is left open, hence the sets.
        EXPECT_EQ(std::set<std::int32_t>(entry.indices.begin(), entry.indices.end()),
                  (std::set<std::int32_t>{0, 1, 2}));
        EXPECT_NEAR(weightSum(entry), 1.0f, 1e-6);
    }
    // At the centre the weights are the centre's barycentric coordinates.
    const auto& centre = lut::lookup(table, 0.5f, 0.5f);
    double x = 0;
    for (int c = 0; c < 3; ++c)
        x += centre.weights[c] * points[static_cast<std::size_t>(centre.indices[c])].second;
    // Looking up 0.5 picks cell 16, whose weights were made for its centre at 16.5 / 32 =
    // 0.515625, not for the direction asked for.
    EXPECT_NEAR(x, (16 + 0.5f) / 32, 1e-6);
}

TEST(HemisphereLerpLUT, LookupOutsideTheGridOrDiscGivesTheDefaultEntry)
{
    const int n = 32;
    HemisphereLerpLUT table;
    table.resolution = n;
    table.defaultEntry = {{7, 8, 9}, {0.25f, 0.5f, 0.25f}};
    lut::build(table, ringSamples());
    EXPECT_EQ(table.defaultEntry.indices, (std::array<std::int32_t, 3>{7, 8, 9}));

    // The addresses below are taken after the build, since another build may move the entries.
    // This row starts at column 0, so column n / 2 lies n / 2 past its offset.
    const auto& centreRow = table.lines[n / 2];
    const struct
    {
        float u, v;
        const HemisphereLerpLUT::Entry* expected;
        const char* why;
    } cases[] = {
        {0.5f, 0.5f, &table.entries[static_cast<std::size_t>(centreRow.offset + n / 2)], "normal direction"},
        {1.0f, 0.5f, &table.defaultEntry, "u at 1"},
        {0.5f, 1.0f, &table.defaultEntry, "v at 1"},
        {-1.5f / n, 0.5f, &table.defaultEntry, "u below -1 / N"},
        {-0.5f / n, 0.5f, &table.entries[static_cast<std::size_t>(centreRow.offset)],
         "u in (-1 / N, 0) truncates to 0"},
        {0.01f, 0.01f, &table.defaultEntry, "corner cell"},
        {0.99f, 0.99f, &table.defaultEntry, "opposite corner cell"},
        {std::nanf(""), 0.5f, &table.defaultEntry, "not a number"},
        {1e30f, 0.5f, &table.defaultEntry, "far outside"},
    };
    // Row 0 of 32 stores columns 12 to 19, so the corner at 0.01 reaches a stored row but misses
    // its run. Not a number fails every comparison, which the negated range test in lookup turns
    // into the default entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(&lut::lookup(table, c.u, c.v), c.expected);
    }
}

TEST(HemisphereLerpLUT, FewerThanThreePointsEmptyTheEntriesOnly)
{
    HemisphereLerpLUT table = builtTable(ringSamples(), 16);
    table.interpolationType = 1;
    const auto lines = table.lines.size();
    lut::build(table, {{0.4f, 0.5f}, {0.6f, 0.5f}});
    EXPECT_TRUE(table.entries.empty());
    EXPECT_EQ(table.lines.size(), lines);
    EXPECT_EQ(table.samples, ringSamples());
    EXPECT_EQ(table.resolution, 16);
    EXPECT_EQ(table.interpolationType, 1);
    // The kept line of row 8 still claims column 8, but its offset + 8 lies past the emptied
    // entries, so the last bounds check in lookup decides.
    EXPECT_EQ(&lut::lookup(table, 0.5f, 0.5f), &table.defaultEntry);
}

TEST(HemisphereLerpLUT, TableWithoutLinesExportsIndexZeroAndWeightsOfAThird)
{
    HemisphereLerpLUT table;
    table.resolution = 4;
    // A leftover value shows that the export replaces old contents and sizes the vectors to 4 * 4
    // * 3 = 48.
    std::vector<std::uint8_t> indices{9};
    std::vector<float> weights{9};
    lut::exportEntries(table, indices, weights);
    EXPECT_EQ(indices, std::vector<std::uint8_t>(48, 0));
    EXPECT_EQ(weights, std::vector<float>(48, 0.33333334f));

    std::vector<float> floatIndices{9};
    lut::exportEntriesAsFloats(table, floatIndices, weights);
    EXPECT_EQ(floatIndices, std::vector<float>(48, 0.0f));
    EXPECT_EQ(weights, std::vector<float>(48, 0.33333334f));
}

TEST(HemisphereLerpLUT, ExportsPlaceEntriesByCellAndKeepLowIndexBits)
{
    HemisphereLerpLUT table;
    table.resolution = 3;
    // Row 1 holds columns 1 and 2; row 2 column 0. Row 0 reaches past its
    // entries and past the grid, as a damaged stored table may.
    table.lines = {{2, 5, 3}, {1, 2, 0}, {0, 1, 2}};
    // A line reads first column, count, offset: {1, 2, 0} puts entries 0 and 1 into columns 1 and
    // 2, while {2, 5, 3} claims entries 3 to 7 where only 0 to 2 exist.
    table.entries = {{{1, 2, 3}, {0.5f, 0.25f, 0.25f}}, {{300, 4, 5}, {1, 0, 0}}, {{6, 7, 8}, {0.1f, 0.2f, 0.7f}}};

    std::vector<std::uint8_t> indices;
    std::vector<float> weights;
    lut::exportEntries(table, indices, weights);
    std::vector<float> floatIndices;
    std::vector<float> floatWeights;
    lut::exportEntriesAsFloats(table, floatIndices, floatWeights);
    EXPECT_EQ(weights, floatWeights);

    std::vector<std::uint8_t> expected(27, 0);
    std::vector<float> expectedWeights(27, 0.0f);
    // Row 0 is never put, so its cells are expected to stay 0.
    const auto put = [&](int row, int column, const HemisphereLerpLUT::Entry& entry) {
        for (int c = 0; c < 3; ++c) {
            expected[static_cast<std::size_t>(3 * (row * 3 + column) + c)]
                = static_cast<std::uint8_t>(entry.indices[static_cast<std::size_t>(c)] % 256);
            expectedWeights[static_cast<std::size_t>(3 * (row * 3 + column) + c)]
                = entry.weights[static_cast<std::size_t>(c)];
        }
    };
    put(1, 1, table.entries[0]);
    put(1, 2, table.entries[1]);
    put(2, 0, table.entries[2]);
    EXPECT_EQ(indices, expected);
    EXPECT_EQ(weights, expectedWeights);
    // Cell (1, 2) starts at 3 * (1 * 3 + 2) = 15.
    EXPECT_EQ(indices[15], 44); // 300 in 8 bits
    EXPECT_EQ(floatIndices[15], 300.0f);
    EXPECT_EQ(floatIndices[19], 7.0f);
}

TEST(HemisphereLerpLUT, IndexAFloatCannotHoldFailsTheFloatExport)
{
    HemisphereLerpLUT table;
    table.resolution = 1;
    table.lines = {{0, 1, 0}};
    // 16777217 is 2^24 + 1. From 2^24 on, neighbouring floats are 2 apart, so the index becomes
    // 16777216 and no longer matches when converted back.
    table.entries = {{{0, 16777217, 1}, {1, 0, 0}}};
    std::vector<float> indices;
    std::vector<float> weights;
    try {
        lut::exportEntriesAsFloats(table, indices, weights);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Conversion from direction index to Scalar failed: 16777217 <> 16777216 (16777216.000000)");
    }
}

TEST(HemisphereLerpLUT, BuildReportsProgressByRowsFromStartToEnd)
{
    RecordingProgress progress;
    HemisphereLerpLUT table;
    table.resolution = 120;
    lut::build(table, ringSamples(), &progress);
    // Rows 0, 50 and 100 report (row + 1) / 120. The opening 0.05 is followed by 0.0083, so a
    // listener must cope with a fraction that goes back.
    EXPECT_EQ(progress.fractions, (std::vector<double>{0.05, 1.0 / 120, 51.0 / 120, 101.0 / 120, 1.0}));
}

TEST(HemisphereLerpLUT, AzimuthWithoutHullEdgeStopsTheBuildKeepingEntriesSoFar)
{
    HemisphereLerpLUT table;
    table.resolution = 16;
    // Samples in one quadrant: the hull covers no azimuth of the first rows' cells.
    const std::vector<HemispherePoint> points{{0.9f, 0.9f}, {0.7f, 0.9f}, {0.9f, 0.7f}};
    // The triangle of these samples leaves out the disc's centre, so some azimuths meet no hull
    // edge. Samples have to surround the centre for a build to complete.
    EXPECT_THROW(lut::build(table, points), std::runtime_error);
    EXPECT_LT(table.entries.size(), 16u * 16u);
}

// Starts each test with a representation node in a file of its own. The check in SetUp is fatal,
// so test bodies may dereference representation() without testing it.
class HemisphereLerpLUTFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file.root().createChild<ymf::YmfFlakesBtfNode>("btf", false);
        ASSERT_NE(representation(), nullptr);
    }

    // Looked up anew on each call, because a test removes and recreates the node and a kept
    // pointer would refer to the old one.
    ymf::YmfRepresentationNode* representation()
    {
        return dynamic_cast<ymf::YmfRepresentationNode*>(file.root().getChild("btf"));
    }

    // A "Theta", "Phi" table of the ring samples.
    static ymf::Table directionTable()
    {
        // Reverses the conversion made in ringSamples. The round trip in single precision is not
        // exact, so results are compared with a tolerance.
        std::vector<HemispherePoint> polar;
        convertHemispherePoints(1, ringSamples(), 2, polar);
        std::vector<float> theta, phi;
        for (const auto& [t, p] : polar) {
            theta.push_back(t);
            phi.push_back(p);
        }
        ymf::Table table;
        table["Theta"] = ymf::TableColumn(theta);
        table["Phi"] = ymf::TableColumn(phi);
        return table;
    }

    ymf::node_testing::TemporaryYmfFile file;
};

TEST_F(HemisphereLerpLUTFileTest, BuiltTableReadsBackWithTheSameLookups)
{
    file.root().createChild<ymf::YmfHemisphereLUTNode>("lut", false);
    HemisphereLerpLUT written;
    written.resolution = 48;
    written.interpolationType = 1;
    lut::build(written, ringSamples());
    KELMIRO::utils::writeInterpolationTable(written, file.root().getChild("lut"));
    file.reopen(true, false);

    HemisphereLerpLUT read;
    KELMIRO::utils::readInterpolationTable(file.root().getChild("lut"), read);
    EXPECT_EQ(read.resolution, 48);
    EXPECT_EQ(read.interpolationType, 1);
    EXPECT_TRUE(read.interpolateToZero);
    EXPECT_EQ(read.samples, written.samples);
    // Cells are 1/48 = 0.0208 wide and both steps are smaller, so the sweep reaches every cell,
    // including those outside the disc that give the default entry.
    for (float v = 0.0f; v < 1.0f; v += 0.013f)
        for (float u = 0.0f; u < 1.0f; u += 0.017f)
            ASSERT_TRUE(sameEntry(lut::lookup(read, u, v), lut::lookup(written, u, v))) << u << " " << v;
}

TEST_F(HemisphereLerpLUTFileTest, BuildsFromTheDirectionTableWhereverItIsFound)
{
    const auto expected = builtTable(ringSamples(), 16);
    struct Case
    {
        const char* storedName;
        bool onMetadata;
    };
    const Case cases[] = {{"Views", false}, {"views", false}, {"Views", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.storedName << (c.onMetadata ? " on the metadata" : ""));
        // Each case asks for "Views" and only the storage place differs. Recreating the node drops
        // the previous case's table, which could otherwise be found first.
        file.root().removeChild("btf");
        file.root().createChild<ymf::YmfFlakesBtfNode>("btf", false);
        ymf::YmfBaseNode* holder = representation();
        if (c.onMetadata)
            holder = representation()->createChild<ymf::YmfRepresentationInfoNode>("com.vemko.MetaData", false);
        ASSERT_TRUE(holder->writeTable(c.storedName, directionTable()));

        HemisphereLerpLUT table;
        table.resolution = 16;
        lut::buildFromTable(table, *representation(), "Views", nullptr);
        ASSERT_EQ(table.samples.size(), expected.samples.size());
        for (std::size_t i = 0; i < table.samples.size(); ++i) {
            EXPECT_NEAR(table.samples[i].first, expected.samples[i].first, 1e-6);
            EXPECT_NEAR(table.samples[i].second, expected.samples[i].second, 1e-6);
        }
        // Only the count is compared: rounding can change the triangles chosen among points on one
        // circle, while the number of inside cells depends on the resolution alone.
        EXPECT_EQ(table.entries.size(), expected.entries.size());
    }
}

TEST_F(HemisphereLerpLUTFileTest, MissingOrMalformedDirectionTables)
{
    HemisphereLerpLUT table;
    lut::buildFromTable(table, *representation(), "Lights", nullptr);
    EXPECT_TRUE(table.lines.empty());
    EXPECT_TRUE(table.samples.empty());

    ymf::Table withoutPhi = directionTable();
    withoutPhi.erase("Phi");
    ASSERT_TRUE(representation()->writeTable("Lights", withoutPhi));
    EXPECT_THROW(lut::buildFromTable(table, *representation(), "Lights", nullptr), std::runtime_error);

    // Three rows are enough for a triangulation, so it is the element type that fails here.
    ymf::Table doubles;
    doubles["Theta"] = ymf::TableColumn(std::vector<double>{0.1, 0.2, 0.3});
    doubles["Phi"] = ymf::TableColumn(std::vector<double>{0.1, 0.2, 0.3});
    ASSERT_TRUE(representation()->writeTable("Doubles", doubles));
    EXPECT_THROW(lut::buildFromTable(table, *representation(), "Doubles", nullptr), boost::bad_get);
    // Both failing calls must stop before the build replaces the samples.
    EXPECT_TRUE(table.samples.empty());
}

} // namespace
