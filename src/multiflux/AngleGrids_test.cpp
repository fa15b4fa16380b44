/*
 * Checks the angle grids against worked values for index 1.5 and the exceptions for input that
 * cannot be completed to 90. gridRow builds the inputs, expectGrid compares shape and entries, and
 * expectGridError checks the code and text of an exception. The tests cover both ways of filling,
 * the unchanged row for indices that do not refract, and Linspace on its own.
 */
#include "multiflux/AngleGrids.h"

#include "multiflux/EngineException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace KELMIRO::multiflux {
namespace {

FluxMatrix<double> gridRow(const std::vector<double>& values)
{
    FluxMatrix<double> row(1, values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
        row[k] = values[k];
    return row;
}

// The shape assertions come first because a failed ASSERT leaves this helper before an entry out
// of range is read. It does not end the calling test.
void expectGrid(const FluxMatrix<double>& actual, const std::vector<double>& expected, double tolerance)
{
    ASSERT_EQ(actual.rows(), 1u);
    ASSERT_EQ(actual.cols(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << "entry " << k;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture and must build their own
// input.
void expectGridError(void (*op)(), const char* text)
{
    try {
        op();
        ADD_FAILURE() << "no exception, expected \"" << text << "\"";
    } catch (const EngineException& e) {
        EXPECT_EQ(e.Code(), 2);
        EXPECT_STREQ(e.what(), text);
    }
}

TEST(AngleGridsTest, FixedStepFillsDecadesAboveCriticalAngle)
{
    // The edge at 90 refracts to 41.8103, so the added edges start at 50. The tolerance matches
    // expected values rounded to four decimals.
    const auto grid = AddAnglesForOneLayer(gridRow({0, 30, 60, 90}), 1.5, 10);
    expectGrid(grid, {0, 19.4712, 35.2644, 41.8103, 50, 60, 70, 80, 90}, 5e-5);
    // Below index 1 the ratio n / 1 refracts all the same.
    expectGrid(AddAnglesForOneLayer(gridRow({0, 90}), 0.5, 10), {0, 30, 40, 50, 60, 70, 80, 90}, 1e-9);
}

TEST(AngleGridsTest, FixedStepMustEndAtNinety)
{
    // Five steps of 5 from 40 reach only 65.
    expectGridError(
        [] {
            AddAnglesForOneLayer(gridRow({0, 30, 60, 90}), 1.5, 5);
        },
        "AddAnglesForOneLayer not initialized properly");
    // An empty row has no last edge, and a NaN edge stays NaN through the refraction; both fail
    // the finite check.
    expectGridError([] { AddAnglesForOneLayer(gridRow({}), 1.5, 10); },
                    "AddAnglesForOneLayer not initialized properly");
    expectGridError(
        [] {
            AddAnglesForOneLayer(gridRow({0, std::numeric_limits<double>::quiet_NaN()}), 1.5, 10);
        },
        "AddAnglesForOneLayer not initialized properly");
}

TEST(AngleGridsTest, ByCountSpreadsEdgesEvenlyToNinety)
{
    // Nine edges and a count of 14 leave five to add, spaced (90 - 41.8103) / 5 = 9.638 apart.
    const auto grid
        = AddAnglesForOneLayerByCount(gridRow({0, 5, 23.4895, 40, 50, 67.9406, 81.847, 86.4718, 90}), 1.5, 14);
    ASSERT_EQ(grid.cols(), 14u);
    EXPECT_NEAR(grid[8], 41.8103, 5e-5);
    for (std::uint64_t k = 1; k < 9; ++k)
        EXPECT_LT(grid[k - 1], grid[k]);
    const std::vector<double> tail{51.4483, 61.0862, 70.7241, 80.3621, 90};
    for (std::size_t k = 0; k < tail.size(); ++k)
        EXPECT_NEAR(grid[9 + k], tail[k], 5e-5) << "entry " << 9 + k;
    EXPECT_EQ(grid[13], 90.0);

    // A count equal to the number of edges adds nothing, so this row ends at the refracted 41.8103
    // and not at 90.
    expectGrid(AddAnglesForOneLayerByCount(gridRow({0, 30, 60, 90}), 1.5, 4), {0, 19.4712, 35.2644, 41.8103}, 5e-5);
}

TEST(AngleGridsTest, IndexOneOrNaNKeepsTheGivenRow)
{
    const auto given = gridRow({0, 30, 60, 90});
    for (double n : {1.0, std::numeric_limits<double>::quiet_NaN()}) {
        // Tolerance 0 demands the very same values. The step of 5 and the count of 14 would throw
        // or lengthen the row if n were 1.5.
        expectGrid(AddAnglesForOneLayer(given, n, 10), {0, 30, 60, 90}, 0);
        expectGrid(AddAnglesForOneLayer(given, n, 5), {0, 30, 60, 90}, 0);
        expectGrid(AddAnglesForOneLayerByCount(given, n, 14), {0, 30, 60, 90}, 0);
    }
}

TEST(AngleGridsTest, ByCountRefusesFewerSlotsThanEdges)
{
    expectGridError(
        [] {
            AddAnglesForOneLayerByCount(gridRow({0, 30, 60, 90}), 1.5, 3);
        },
        "Number of angles must not exceed the count - AddAnglesForOneLayerByCount");
    // Here 3 slots exceed 0 edges, so it is the separate test for an empty row that throws.
    expectGridError([] { AddAnglesForOneLayerByCount(gridRow({}), 1.5, 3); },
                    "Number of angles must not exceed the count - AddAnglesForOneLayerByCount");
}

TEST(AngleGridsTest, LinspaceChecksItsRow)
{
    FluxMatrix<double> values(1, 4);
    Linspace(values, 60, 3);
    expectGrid(values, {60, 70, 80, 90}, 1e-12);

    // A 4 x 1 matrix has the right number of elements but fails the row check, which runs before
    // the column check.
    expectGridError(
        [] {
            FluxMatrix<double> c(4, 1);
            Linspace(c, 60, 3);
        },
        "Number of rows must be equal 1 - Linspace");
    // Written out by hand because the call uses the local row and the arguments are checked too:
    // what() keeps the %1 placeholder, and the needed column count, 4 + 1, travels in Arguments().
    try {
        Linspace(values, 60, 4);
        FAIL() << "a 1 x 4 row took five values";
    } catch (const EngineException& e) {
        EXPECT_EQ(e.Code(), 2);
        EXPECT_STREQ(e.what(), "Number of columns must be equal %1 - Linspace");
        ASSERT_EQ(e.Arguments().size(), 1u);
        EXPECT_EQ(e.Arguments()[0], "5");
    }
}

} // namespace
} // namespace KELMIRO::multiflux
