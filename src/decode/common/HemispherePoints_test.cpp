/*
 * Checks the conversions between parabolic map points and polar angles: single points with known
 * angles, a round trip over a list, and the refusal of unknown kinds. The kinds are passed as
 * plain numbers, 1 for map points and 2 for polar angles.
 */
#include "decode/common/HemispherePoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KELMIRO::decode::convertHemispherePoints;
using KELMIRO::decode::HemispherePoint;
using KELMIRO::decode::polarAnglesFromUnitSquare;

TEST(PolarAnglesFromUnitSquare, MapsCentreEdgeAndNegativeAzimuths)
{
    struct Case
    {
        float x, y, theta, phi;
    };
    const float pi = static_cast<float>(M_PI);
    const Case cases[] = {
        {0.5f, 0.5f, 0.0f, 0.0f},
        {1.0f, 0.5f, pi / 2, 0.0f},
        {0.5f, 1.0f, pi / 2, pi / 2},
        {0.0f, 0.5f, pi / 2, pi},
        // Below the x axis atan2 is negative and gains 2 pi.
        {0.5f, 0.0f, pi / 2, 3 * pi / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        const auto [theta, phi] = polarAnglesFromUnitSquare(c.x, c.y);
        EXPECT_NEAR(theta, c.theta, 1e-6);
        EXPECT_NEAR(phi, c.phi, 1e-6);
        // The tolerance above would accept a tiny negative azimuth in place of 0, so the range is
        // tested separately.
        EXPECT_GE(phi, 0.0f);
        EXPECT_LT(phi, 6.2831855f);
    }
}

TEST(ConvertHemispherePoints, PolarAnglesRoundTripThroughTheParabolicMap)
{
    const std::vector<HemispherePoint> polar{{0.0f, 0.0f}, {0.3f, 1.0f}, {1.2f, 4.0f}, {1.5f, 6.0f}};
    std::vector<HemispherePoint> parabolic;
    convertHemispherePoints(2, polar, 1, parabolic);
    ASSERT_EQ(parabolic.size(), polar.size());
    // theta = 0.3, phi = 1: r = 0.5 sin(theta) / (1 + cos(theta)).
    const double r = 0.5 * std::sin(0.3) / (1 + std::cos(0.3));
    EXPECT_NEAR(parabolic[1].first, 0.5 + r * std::cos(1.0), 1e-6);
    EXPECT_NEAR(parabolic[1].second, 0.5 + r * std::sin(1.0), 1e-6);

    // One vector serves as input and output, which covers the aliasing the conversion allows.
    std::vector<HemispherePoint> back = parabolic;
    convertHemispherePoints(1, back, 2, back);
    // Starts at 1 because the normal maps to the centre of the square whatever its azimuth, so
    // just its theta can be compared afterwards.
    for (std::size_t i = 1; i < polar.size(); ++i) {
        EXPECT_NEAR(back[i].first, polar[i].first, 1e-5);
        EXPECT_NEAR(back[i].second, polar[i].second, 1e-5);
    }
    EXPECT_NEAR(back[0].first, 0.0f, 1e-6);

    std::vector<HemispherePoint> same;
    convertHemispherePoints(2, polar, 2, same);
    // Equal kinds copy without arithmetic, so the comparison can be exact.
    EXPECT_EQ(same, polar);
}

TEST(ConvertHemispherePoints, RefusesUnknownKinds)
{
    // The unknown kind appears on either side. The pair (3, 3) shows that equal kinds are still
    // checked before the plain copy.
    const std::pair<int, int> pairs[] = {{0, 1}, {1, 3}, {2, 0}, {3, 3}};
    for (const auto& [from, to] : pairs) {
        std::vector<HemispherePoint> out{{1.0f, 2.0f}};
        try {
            convertHemispherePoints(from, {{0.5f, 0.5f}}, to, out);
            ADD_FAILURE() << from << " to " << to << " was accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "Invalid point representation");
        }
    }
}

} // namespace
