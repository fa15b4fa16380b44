/*
 * Checks the band reduction and the spot geometry on small layouts whose results can be worked out
 * by hand. box builds the input spots and expectBox compares corners in the same order around the
 * spot. stackedCurve supplies a column of spots with distinct heights and values, so a wrong
 * selection shows up in the numbers. The remaining tests cover cut spots, gaps between spots,
 * channel means and resetting.
 */
#include "translucency/CurveBands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace curve_bands_test {

using namespace KELMIRO::translucency;

Spot box(double x0, double y0, double x1, double y1, double height = 0.0)
{
    Spot spot;
    spot.corners[0][0] = x0;
    spot.corners[0][1] = y0;
    spot.corners[1][0] = x1;
    spot.corners[1][1] = y0;
    spot.corners[2][0] = x1;
    spot.corners[2][1] = y1;
    spot.corners[3][0] = x0;
    spot.corners[3][1] = y1;
    spot.height = height;
    return spot;
}

void expectBox(const Spot& spot, double x0, double y0, double x1, double y1)
{
    // Exact comparison works because corners are copied or picked by minimum and maximum, without
    // arithmetic.
    const double expected[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(spot.corners[i][0], expected[i][0]) << "corner " << i;
        EXPECT_EQ(spot.corners[i][1], expected[i][1]) << "corner " << i;
    }
    EXPECT_EQ(spot.weight, 1.0);
}

// 20 unit spots stacked along y from 0 to 20, the heights and values
// telling them apart.
Curve stackedCurve()
{
    std::vector<Spot> spots;
    for (int i = 0; i < 20; ++i)
        spots.push_back(box(i % 2 ? 1.0 : 0.0, i, i % 2 ? 2.0 : 1.0, i + 1, 0.1 * i));
    Curve curve(spots, 2);
    curve.pieceIndex = 3;
    for (int i = 0; i < 20; ++i) {
        curve.value(i, 0) = static_cast<float>(i);
        // The offset of 100 keeps the two channels apart, so a mixed-up channel cannot pass.
        curve.value(i, 1) = static_cast<float>(100 + i);
    }
    return curve;
}

TEST(CurveBands, BandsKeepOnlyTheSpotsLyingWhollyInside)
{
    const Curve curve = stackedCurve();
    // Spot i covers y from i to i + 1. The first band therefore holds spots 3 to 6, with box 3 to
    // 7 and height 0.6 from spot 6; the second holds 13 to 16, with height 1.6.
    const BandList bands{{2.5, 7.5}, {12.5, 17.5}};

    const std::vector<Spot> spots = meanSpotsOverBands(curve.spots, bands);
    ASSERT_EQ(spots.size(), 2u);
    expectBox(spots[0], 0.0, 3.0, 2.0, 7.0);
    EXPECT_DOUBLE_EQ(spots[0].height, 0.6);
    expectBox(spots[1], 0.0, 13.0, 2.0, 17.0);
    EXPECT_DOUBLE_EQ(spots[1].height, 1.6);

    const Curve reduced = resampleCurveToBands(curve, bands);
    EXPECT_EQ(reduced.pieceIndex, 3);
    ASSERT_EQ(reduced.numChannels, 2);
    ASSERT_EQ(reduced.spots.size(), 2u);
    expectBox(reduced.spots[1], 0.0, 13.0, 2.0, 17.0);
    EXPECT_FLOAT_EQ(reduced.value(0, 0), 4.5f); // spots 3 .. 6
    EXPECT_FLOAT_EQ(reduced.value(0, 1), 104.5f);
    EXPECT_FLOAT_EQ(reduced.value(1, 0), 14.5f);

    const std::vector<Curve> both = resampleCurvesToBands({curve, channelMeanCurve(curve)}, bands);
    ASSERT_EQ(both.size(), 2u);
    // The channel mean of spot i is (i + 100 + i) / 2 = 50 + i, and over spots 13 to 16 that
    // averages 64.5.
    EXPECT_FLOAT_EQ(both[1].value(1, 0), 64.5f);
}

TEST(CurveBands, ABandCuttingSpotsTakesThemWhenNoneLiesInside)
{
    // The third spot, at y from 10 to 12, is out of reach of all the bands below. Its value stays
    // 0 and its height is 0, so taking it by mistake would change the box, height and mean.
    Curve curve({box(0, 0, 1, 1, 2.0), box(5, 2, 6, 4, 3.0), box(0, 10, 2, 12)}, 1);
    curve.value(0, 0) = 1.0f;
    curve.value(1, 0) = 3.0f;

    struct Case
    {
        const char* why;
        Band band;
        double x0, y0, x1, y1, height;
        float value;
    };
    // No spot lies wholly inside any of these bands, so each case goes through the fallback. In
    // the second, 0.5 falls in the first spot and 3.0 in the second, giving the mean (1 + 3) / 2 =
    // 2. In the third, the limit 4.0 equals the spot's upper edge, which counts as a cut.
    const Case cases[] = {
        {"inside one spot", {2.5, 3.5}, 5, 2, 6, 4, 3.0, 3.0f},
        {"cuts two spots, the height is the last one's", {0.5, 3.0}, 0, 0, 6, 4, 3.0, 2.0f},
        {"touches a spot's edge", {4.0, 7.0}, 5, 2, 6, 4, 3.0, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<Spot> spots = meanSpotsOverBands(curve.spots, {c.band});
        ASSERT_EQ(spots.size(), 1u);
        expectBox(spots[0], c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(spots[0].height, c.height);
        std::vector<double> means;
        averageSpotValues(curve, c.band.first, c.band.second, means);
        ASSERT_EQ(means.size(), 1u);
        EXPECT_FLOAT_EQ(static_cast<float>(means[0]), c.value);
    }
}

TEST(CurveBands, FailsOnABandThatMissesEverySpot)
{
    Curve curve({box(0, 0, 1, 1), box(0, 2, 1, 3)}, 2);
    // The first band holds both spots and the second falls in the gap between y = 1 and 2, so one
    // good band does not prevent the exception.
    const BandList between{{0.0, 3.0}, {1.2, 1.8}};
    for (const std::vector<Spot>& spots : {curve.spots, std::vector<Spot>{}}) {
        try {
            meanSpotsOverBands(spots, between);
            FAIL() << "no exception for " << spots.size() << " spots";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Cannot compute mean regions");
        }
    }
    EXPECT_THROW(resampleCurveToBands(curve, between), std::runtime_error);

    // Starts with the wrong size and a nonzero value, to show that the output is both resized and
    // cleared.
    std::vector<double> means{7.0};
    averageSpotValues(curve, 1.2, 1.8, means);
    EXPECT_EQ(means, (std::vector<double>{0.0, 0.0}));
}

TEST(CurveBands, ChannelMeanKeepsSpotsAndPieceInSinglePrecision)
{
    struct Case
    {
        std::vector<float> values;
        float mean;
    };
    // Lengths 0, 1, 2, 3 and 5 reach each branch of channelMeanCurve, including the one that reads
    // no value.
    const Case cases[] = {
        {{}, 0.0f},
        {{5.0f}, 5.0f},
        {{1.0f, 2.0f}, 1.5f},
        {{1.0f, 2.0f, 4.0f}, 7.0f / 3.0f},
        {{1.0f, 2.0f, 4.0f, 9.0f, 0.5f}, 16.5f / 5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.size());
        Curve curve({box(0, 0, 1, 1), box(3, 3, 4, 4)}, static_cast<std::int64_t>(c.values.size()));
        curve.pieceIndex = 2;
        // Only the second spot is filled; the first keeps its zeros and must average to 0.
        for (std::size_t i = 0; i < c.values.size(); ++i)
            curve.value(1, i) = c.values[i];
        const Curve mean = channelMeanCurve(curve);
        EXPECT_EQ(mean.numChannels, 1);
        EXPECT_EQ(mean.pieceIndex, 2);
        ASSERT_EQ(mean.spots.size(), 2u);
        expectBox(mean.spots[1], 3, 3, 4, 4);
        EXPECT_EQ(mean.value(0, 0), 0.0f);
        // Compared exactly, so the mean has to be computed in float as the expected quotients are.
        EXPECT_EQ(mean.value(1, 0), c.mean);
    }
}

TEST(CurveBands, SpotGeometry)
{
    Spot skew;
    const double corners[4][2] = {{0, 0}, {4, 1}, {5, 6}, {-1, 3}};
    std::copy(&corners[0][0], &corners[0][0] + 8, &skew.corners[0][0]);

    EXPECT_EQ(spotPoint(skew, 0.0, 0.0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(spotPoint(skew, 1.0, 0.0), std::make_pair(4.0, 1.0));
    EXPECT_EQ(spotPoint(skew, 1.0, 1.0), std::make_pair(5.0, 6.0));
    EXPECT_EQ(spotPoint(skew, 0.0, 1.0), std::make_pair(-1.0, 3.0));
    // The centre is the plain mean of the corners: (0 + 4 + 5 - 1) / 4 = 2 and (0 + 1 + 6 + 3) / 4
    // = 2.5.
    EXPECT_EQ(spotPoint(skew, 0.5, 0.5), std::make_pair(2.0, 2.5));

    const std::vector<Spot> spots{skew, box(10, -2, 12, -1)};
    // The centres lie at x = 2 and x = 11, so the mean is 6.5.
    EXPECT_DOUBLE_EQ(meanSpotCentreX(spots), 6.5);
    EXPECT_EQ(spotsYRange(spots), std::make_pair(-2.0, 6.0));
    EXPECT_EQ(spotYRanges(spots), (BandList{{0.0, 6.0}, {-2.0, -1.0}}));

    EXPECT_EQ(meanSpotCentreX({}), 0.0);
    EXPECT_EQ(spotsYRange({}), std::make_pair(0.0, 0.0));
    EXPECT_TRUE(spotYRanges({}).empty());
}

TEST(CurveBands, ResettingSpotsGivesZeroValues)
{
    // Begins with 20 spots and mostly nonzero values, so the zeros checked at the end must come
    // from the new array.
    Curve curve = stackedCurve();
    resetCurveSpots(curve, {box(0, 0, 1, 1), box(1, 1, 2, 2)}, 3);
    EXPECT_EQ(curve.numChannels, 3);
    EXPECT_EQ(curve.pieceIndex, 3);
    ASSERT_EQ(curve.spots.size(), 2u);
    expectBox(curve.spots[1], 1, 1, 2, 2);
    for (std::size_t i = 0; i < curve.valueCount(); ++i)
        EXPECT_EQ(curve.values[i], 0.0f);
}

} // namespace curve_bands_test
