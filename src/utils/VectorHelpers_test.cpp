/*
 * Checks the small float vector functions on tables of hand-computed cases and on inputs where
 * single precision matters. Reflection and scaling return new vectors, whereas normalizeVector3
 * and makeZeroVectorPair change their argument, so those tests inspect the argument after the
 * call.
 */
#include "utils/VectorHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using KELMIRO::utils::makeZeroVectorPair;
using KELMIRO::utils::normalizeVector3;
using KELMIRO::utils::reflect;
using KELMIRO::utils::Vec3;

TEST(Reflect, MirrorsAboutTheNormalAsGiven)
{
    struct Case
    {
        Vec3 d, n, expected;
        const char* why;
    };
    // The last case shows that the length of n counts: with d = (0, 0, 1) and n = (0, 0, 2), n.d
    // is 2, the factor is 4, and z becomes 4 * 2 - 1 = 7.
    const Case cases[] = {
        {{0.6f, 0.f, 0.8f}, {0.f, 0.f, 1.f}, {-0.6f, 0.f, 0.8f}, "light mirrored about the z axis"},
        {{0.f, 0.f, 1.f}, {0.f, 0.f, 1.f}, {0.f, 0.f, 1.f}, "along the normal stays"},
        {{1.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, {-1.f, 0.f, 0.f}, "in the tangent plane flips"},
        {{0.f, 0.f, 1.f}, {0.f, 0.f, 2.f}, {0.f, 0.f, 7.f}, "an unnormalised normal is not normalised"},
    };
    for (const auto& c : cases) {
        const Vec3 r = reflect(c.d, c.n);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r[i], c.expected[i], 1e-6f) << c.why;
    }
}

TEST(NormalizeVector3, ScalesToUnitLengthAndKeepsZeroVector)
{
    struct Case
    {
        float in[3];
        float out[3];
        const char* why;
    };
    // In the last case 1e-30 squared is 1e-60, below the smallest float, so the computed length is
    // 0 and the vector is left unscaled.
    const Case cases[] = {
        {{3.f, 0.f, 4.f}, {0.6f, 0.f, 0.8f}, "3-4-5 triangle"},
        {{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}, "zero vector stays zero"},
        {{0.f, -2.f, 0.f}, {0.f, -1.f, 0.f}, "sign is kept"},
        {{1e-30f, 0.f, 0.f}, {1e-30f, 0.f, 0.f}, "squares underflow: length is zero, left alone"},
    };
    for (const auto& c : cases) {
        // The function writes in place, so it gets a copy and the table stays const.
        float v[3] = {c.in[0], c.in[1], c.in[2]};
        normalizeVector3(v);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(v[i], c.out[i]) << c.why << ", component " << i;
    }
}

TEST(NormalizeVector3, NanLengthIsNotTreatedAsZero)
{
    // One NaN component makes the length NaN, which compares unequal to 0, so the finite
    // components are multiplied by NaN too.
    float v[3] = {std::numeric_limits<float>::quiet_NaN(), 1.f, 2.f};
    normalizeVector3(v);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_TRUE(std::isnan(v[2]));
}

TEST(MakeZeroVectorPair, ReplacesBothVectorsWithNZeros)
{
    // Sizes 4 and 1 lie on either side of 3, so one vector has to shrink and the other to grow.
    std::pair<std::vector<float>, std::vector<float>> pair{{1.f, 2.f, 3.f, 4.f}, {5.f}};
    makeZeroVectorPair(pair, 3);
    EXPECT_THAT(pair.first, ::testing::ElementsAre(0.f, 0.f, 0.f));
    EXPECT_THAT(pair.second, ::testing::ElementsAre(0.f, 0.f, 0.f));

    makeZeroVectorPair(pair, 0);
    EXPECT_TRUE(pair.first.empty());
    EXPECT_TRUE(pair.second.empty());
}

TEST(VectorHelpers, ScaledMultipliesEveryComponent)
{
    const KELMIRO::utils::Vec3 v = KELMIRO::utils::scaled(-2.0f, {1.0f, 0.5f, -3.0f});
    EXPECT_EQ(v, (KELMIRO::utils::Vec3{-2.0f, -1.0f, 6.0f}));
}

} // namespace
