/*
 * Tests the one-dimensional density with small tables that can be worked out by hand. Sampling is
 * checked against densityAt at the same position, since the two must agree. The other tests cover
 * bins of value zero, input without usable mass and the limit of the capacity.
 */
#include "utils/sampling/Density1D.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using KELMIRO::utils::Density1D;

TEST(Density1D, BuildsTheNormalisedCumulativeTable)
{
    Density1D<8> density;
    const float values[] = {1, 1, 2};
    density.build(values, 3);
    // The integral is (1 + 1 + 2) / 3 = 4/3. Divided by it, the bins hold 1/4, 1/4 and 1/2 of the
    // mass, which gives the edges 0, 0.25, 0.5 and 1.
    EXPECT_EQ(density.count, 3);
    EXPECT_FLOAT_EQ(density.cdf[0], 0.0f);
    EXPECT_FLOAT_EQ(density.cdf[1], 0.25f);
    EXPECT_FLOAT_EQ(density.cdf[2], 0.5f);
    // Compared exactly, because build assigns the last edge instead of computing it.
    EXPECT_EQ(density.cdf[3], 1.0f);
    EXPECT_FLOAT_EQ(density.funcInt, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(density.invFuncInt, 0.75f);
}

TEST(Density1D, SamplesByInvertingTheCumulativeTable)
{
    Density1D<8> density;
    const float values[] = {1, 1, 2};
    density.build(values, 3);
    struct Case { float u; float expected; float density; const char* why; };
    // For u = 0.75 the last bin spans 0.5 to 1, so the offset is 0.5, the position (2 + 0.5) / 3 =
    // 5/6 and the density 2 × 0.75 = 1.5.
    const Case cases[] = {
        {0.75f, 5.0f / 6.0f, 1.5f, "worked example: last bin, halfway"},
        {0.0f, 0.0f, 0.75f, "left edge"},
        {0.125f, 1.0f / 6.0f, 0.75f, "first bin, halfway"},
        {0.25f, 1.0f / 3.0f, 0.75f, "start of the second bin"},
        {0.5f, 2.0f / 3.0f, 1.5f, "start of the last bin"},
        {0.4f, 0.6f / 1.0f * (1.0f / 3.0f) + 1.0f / 3.0f, 0.75f, "inside the second bin"},
    };
    for (const auto& c : cases) {
        float pdf = -1.0f;
        EXPECT_FLOAT_EQ(density.sampleContinuous(c.u, &pdf), c.expected) << c.why;
        EXPECT_FLOAT_EQ(pdf, c.density) << c.why;
        EXPECT_FLOAT_EQ(density.densityAt(c.expected), c.density) << c.why;
    }
}

TEST(Density1D, NeverSamplesAZeroBinAndStaysFiniteAtItsEdge)
{
    Density1D<8> density;
    // The table is 0, 0, 0.5, 0.5, 1, so the first and third bins have no width. u = 0.5 sits on
    // the edge of the third bin and must go to the fourth.
    const float values[] = {0, 1, 0, 1};
    density.build(values, 4);
    for (float u : {0.0f, 0.1f, 0.5f, 0.7f, 0.999f}) {
        float pdf = 0.0f;
        const float x = density.sampleContinuous(u, &pdf);
        ASSERT_TRUE(std::isfinite(x)) << u;
        EXPECT_GE(x, 0.0f) << u;
        EXPECT_LT(x, 1.0f) << u;
        // At u = 0 the zero first bin is met, where the density is 0; elsewhere a bin of value 1
        // over the integral 0.5 gives 2.
        if (u > 0.0f) {
            EXPECT_FLOAT_EQ(pdf, 2.0f) << u;
        }
    }
    float pdf = -1.0f;
    EXPECT_EQ(density.sampleContinuous(0.0f, &pdf), 0.0f) << "the zero first bin is met only at u = 0";
    EXPECT_EQ(pdf, 0.0f);
}

TEST(Density1D, BecomesDegenerateWithoutMass)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { std::vector<float> values; const char* why; };
    const Case cases[] = {
        {{0, 0, 0}, "zeros"},
        {{1e-8f, 0}, "integral not above the float epsilon"},
        {{1, nan}, "NaN"},
        {{}, "no values"},
    };
    for (const auto& c : cases) {
        Density1D<128> density;
        density.build(c.values.data(), static_cast<int>(c.values.size()));
        EXPECT_EQ(density.count, 1) << c.why;
        EXPECT_EQ(density.func[0], 0.0f) << c.why;
        EXPECT_EQ(density.funcInt, 0.0f) << c.why;
        EXPECT_EQ(density.invFuncInt, 0.0f) << c.why;
        for (float u : {0.0f, 0.3f, 0.99f}) {
            float pdf = -1.0f;
            EXPECT_TRUE(std::isfinite(density.sampleContinuous(u, &pdf))) << c.why;
            EXPECT_EQ(pdf, 0.0f) << c.why;
        }
    }
    // A density that was never built behaves like a degenerate one, so it can be queried without a
    // build.
    const Density1D<8> fresh;
    EXPECT_EQ(fresh.count, 1);
    EXPECT_EQ(fresh.funcInt, 0.0f);
    EXPECT_EQ(fresh.densityAt(0.5f), 0.0f);
}

TEST(Density1D, RefusesMoreValuesThanItsCapacity)
{
    const std::vector<float> values(9, 1.0f);
    Density1D<8> density;
    EXPECT_THAT([&] { density.build(values.data(), 9); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::StrEq("Static data assumption violated (Density1D)")));
    // Exactly the capacity is accepted, and the refused call before it does not stop the object
    // from being built.
    density.build(values.data(), 8);
    EXPECT_EQ(density.count, 8);
}

} // namespace
