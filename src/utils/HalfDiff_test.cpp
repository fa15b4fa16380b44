/*
 * Checks the sines and cosines of single directions against known values, then the half and
 * difference conversion on pairs with an obvious answer, and last the round trip through both
 * conversions. Vectors are compared by the length of their difference, since float rounding rules
 * out exact equality. The round trip gets the looser limit of 1e-5 because the rounding of two
 * conversions adds up.
 */
#include "utils/HalfDiff.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace KELMIRO::utils;
using Vector3 = vk::MatrixT<float, 3, 1>;

TEST(HalfDiff, GivesPolarAndAzimuthSinesAndCosines)
{
    // Sine and cosine of 45 degrees, about 0.7071. In the last case x * x + y * y is 0.5, so
    // sinTheta is r, and 0.5 / r is r again for the azimuth.
    const float r = std::sqrt(0.5f);
    struct Case { Vector3 direction; DirectionSinCos expected; const char* why; };
    const Case cases[] = {
        {{0, 0, 1}, {0, 1, 0, 1}, "north pole, azimuth taken as 0"},
        {{0, 0, -1}, {0, -1, 0, 1}, "south pole"},
        {{0, 0, 1.0001f}, {0, 1, 0, 1}, "slightly above 1 is clamped"},
        {{0, 1, 0}, {1, 0, 1, 0}, "+y on the equator"},
        {{-1, 0, 0}, {1, 0, 0, -1}, "-x on the equator"},
        {{0.5f, 0.5f, r}, {r, r, r, r}, "45 degrees up, 45 degrees round"},
    };
    for (const auto& c : cases) {
        const auto got = directionSinCos(c.direction);
        EXPECT_NEAR(got.sinTheta, c.expected.sinTheta, 1e-6f) << c.why;
        EXPECT_NEAR(got.cosTheta, c.expected.cosTheta, 1e-6f) << c.why;
        EXPECT_NEAR(got.sinPhi, c.expected.sinPhi, 1e-6f) << c.why;
        EXPECT_NEAR(got.cosPhi, c.expected.cosPhi, 1e-6f) << c.why;
    }
}

TEST(HalfDiff, EqualDirectionsGiveThatHalfVectorAndDifferenceAlongZ)
{
    const Vector3 a = Vector3(1, 2, 3).normalized();
    // The half vector's own rotation is undone on b, and b equals the half vector here, so it must
    // land on +z.
    const auto hd = toHalfDiff(a, a);
    EXPECT_LE((hd.half - a).norm(), 1e-6f);
    EXPECT_LE((hd.difference - Vector3(0, 0, 1)).norm(), 1e-6f);
}

TEST(HalfDiff, DifferenceOfMirroredPairAboutZIsTheSecondDirection)
{
    // With h = +z no rotation applies, so d is b itself.
    const Vector3 a = Vector3(0.6f, 0, 0.8f);
    const Vector3 b = Vector3(-0.6f, 0, 0.8f);
    const auto hd = toHalfDiff(a, b);
    EXPECT_LE((hd.half - Vector3(0, 0, 1)).norm(), 1e-6f);
    EXPECT_LE((hd.difference - b).norm(), 1e-6f);
}

TEST(HalfDiff, FromHalfDiffRestoresBothDirections)
{
    // The second pair has its half vector 45 degrees from +z, the third has one with negative y
    // and so a negative sinPhi, and the last has equal directions on the equator.
    const std::pair<Vector3, Vector3> pairs[] = {
        {Vector3(1, 2, 3).normalized(), Vector3(-2, 1, 2).normalized()},
        {Vector3(0, 0, 1), Vector3(1, 0, 0)},
        {Vector3(0.3f, -0.4f, 0.2f).normalized(), Vector3(-0.1f, -0.9f, 0.5f).normalized()},
        {Vector3(0, 1, 0), Vector3(0, 1, 0)},
    };
    for (const auto& [a, b] : pairs) {
        const auto hd = toHalfDiff(a, b);
        const auto back = fromHalfDiff(hd.half, hd.difference);
        EXPECT_LE((back.a - a).norm(), 1e-5f) << a.transpose() << " / " << b.transpose();
        EXPECT_LE((back.b - b).norm(), 1e-5f) << a.transpose() << " / " << b.transpose();
    }
}

} // namespace
