/*
 * Checks triangulated interpolation of hemisphere samples against geometry that can be worked out
 * by hand. The helpers place samples on a circle around the map centre and prepare an
 * interpolator; the tests then look at its hull edge records, at the weights inside and outside
 * the hull, and at the errors for unusable input. Coordinates belong to the parabolic map, so the
 * centre is (0.5, 0.5) and the horizon lies at distance 0.5 from it.
 */
#include "decode/common/DelaunayInterpolator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KELMIRO::decode::DelaunayInterpolator;
using KELMIRO::decode::HemispherePoint;

// `count` points on the circle of parabolic radius r around the centre.
std::vector<HemispherePoint> circle(int count, double r, double turn = 0)
{
    std::vector<HemispherePoint> points;
    for (int k = 0; k < count; ++k) {
        // The turn counts in steps between points, not in radians: with count 4 and turn 0.5 the
        // corners lie at 45, 135, 225 and 315 degrees.
        const double angle = 2 * M_PI * (k + turn) / count;
        points.emplace_back(static_cast<float>(0.5 + r * std::cos(angle)),
                            static_cast<float>(0.5 + r * std::sin(angle)));
    }
    return points;
}

// Gives one list to both the constructor and setPoints, because the hull edges found by the second
// take their azimuths from the copy held by the first.
DelaunayInterpolator interpolatorOver(const std::vector<HemispherePoint>& points, bool interpolateToZero)
{
    DelaunayInterpolator interpolator(points, interpolateToZero);
    interpolator.setPoints(points);
    return interpolator;
}

TEST(DelaunayInterpolator, HullEdgesCoverEveryAzimuthOnceOverTheShorterArc)
{
    // The edge between the corners at 315 and 45 degrees crosses azimuth 0.
    const auto points = circle(4, 0.3, 0.5);
    const auto interpolator = interpolatorOver(points, false);
    const auto& records = interpolator.lowinterp();
    ASSERT_EQ(records.size(), 4u);
    int wrapped = 0;
    for (const auto& record : records) {
        EXPECT_LT(record.phiStart, record.phiEnd);
        EXPECT_NEAR(record.phiEnd - record.phiStart, M_PI / 2, 1e-5);
        // The wrapped edge runs from 315 to 405 degrees, so it starts at corner 3 and ends at
        // corner 0.
        if (record.phiEnd > 6.2831855f) {
            ++wrapped;
            EXPECT_NEAR(record.phiStart, 7 * M_PI / 4, 1e-5);
            EXPECT_EQ(record.startIndex, 3);
            EXPECT_EQ(record.endIndex, 0);
        }
    }
    EXPECT_EQ(wrapped, 1);
}

TEST(DelaunayInterpolator, InsideTheHullWeightsReproduceTheQuery)
{
    auto points = circle(6, 0.35);
    points.emplace_back(0.5f, 0.5f);
    auto interpolator = interpolatorOver(points, true);
    const HemispherePoint queries[] = {{0.5f, 0.5f}, {0.6f, 0.55f}, {0.4f, 0.3f}, {0.7f, 0.45f}};
    for (const auto& q : queries) {
        SCOPED_TRACE(testing::Message() << "(" << q.first << ", " << q.second << ")");
        const auto entry = interpolator.interpolate(q);
        double x = 0, y = 0, sum = 0;
        for (int c = 0; c < 3; ++c) {
            // A query on an edge may get a weight slightly below 0, since barycentric accepts a
            // few ulps of error.
            EXPECT_GE(entry.weights[c], -1e-6f);
            const auto& p = points.at(static_cast<std::size_t>(entry.indices[c]));
            x += entry.weights[c] * p.first;
            y += entry.weights[c] * p.second;
            sum += entry.weights[c];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
        EXPECT_NEAR(x, q.first, 1e-6);
        EXPECT_NEAR(y, q.second, 1e-6);
    }
}

TEST(DelaunayInterpolator, OutsideTheHullTwoEdgeWeightsFadeToTheHorizon)
{
    const auto points = circle(4, 0.25);
    // Along azimuth 45 degrees the ray leaves the hull at the middle of the
    // edge between the corners at 0 and 90 degrees.
    const double hull = 0.125 * std::sqrt(2.0);
    for (const bool fade : {false, true}) {
        SCOPED_TRACE(fade ? "fading" : "not fading");
        auto interpolator = interpolatorOver(points, fade);
        // With the fade, distance 0.3 gives 1 - (0.3 - 0.1768) / (0.5 - 0.1768), about 0.619.
        for (const double distance : {hull + 0.01, 0.3, 0.4, 0.49}) {
            const float q = static_cast<float>(0.5 + distance / std::sqrt(2.0));
            const auto entry = interpolator.interpolate({q, q});
            // Two samples contribute outside the hull; index 0 with weight 0 fills the third slot
            // and adds nothing.
            EXPECT_EQ(entry.indices[2], 0);
            EXPECT_EQ(entry.weights[2], 0.0f);
            EXPECT_NEAR(entry.weights[0], entry.weights[1], 1e-5);
            const double expected = fade ? 1 - (distance - hull) / (0.5 - hull) : 1.0;
            EXPECT_NEAR(entry.weights[0] + entry.weights[1], expected, 1e-5) << distance;
        }
    }
}

TEST(DelaunayInterpolator, AzimuthWithoutHullEdgeIsAnError)
{
    // Samples on one side only: the hull does not surround the centre.
    const std::vector<HemispherePoint> points{{0.7f, 0.5f}, {0.9f, 0.5f}, {0.8f, 0.6f}};
    // Seen from the centre the samples lie between azimuths 0 and about 18 degrees, while the
    // query lies at 180.
    auto interpolator = interpolatorOver(points, true);
    try {
        interpolator.interpolate({0.2f, 0.5f});
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Lowinterp not completely filled");
    }
}

TEST(DelaunayInterpolator, TriangulationErrorsPropagate)
{
    // The constructor takes an empty list here; the exception has to come from setPoints, which
    // triangulates its own argument.
    DelaunayInterpolator collinear({}, true);
    EXPECT_THROW(collinear.setPoints({{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}, {0.4f, 0.4f}}), std::runtime_error);
    DelaunayInterpolator two({}, true);
    EXPECT_THROW(two.setPoints({{0.1f, 0.1f}, {0.2f, 0.3f}}), std::invalid_argument);
}

} // namespace
