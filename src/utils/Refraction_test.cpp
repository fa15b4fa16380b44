#include "utils/Refraction.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KELMIRO::utils::refract;
using KELMIRO::utils::refractDirection;
using Vector3 = vk::MatrixT<float, 3, 1>;

TEST(Refraction, NormalIncidenceIntoGlassPassesStraightWithFourPercentReflected)
{
    Vector3 out(9, 9, 9);
    float reflectance = -1.0f;
    EXPECT_FALSE(refract(Vector3(0, 0, 1), 1.0f, 1.5f, out, reflectance));
    EXPECT_NEAR((out - Vector3(0, 0, -1)).norm(), 0.0f, 1e-6f);
    EXPECT_NEAR(reflectance, 0.04f, 1e-6f);
}

TEST(Refraction, ObliqueDirectionFollowsSnellsLaw)
{
    const float theta = 0.7f;
    const Vector3 d(std::sin(theta), 0, std::cos(theta));
    Vector3 out;
    float reflectance = 0.0f;
    ASSERT_FALSE(refract(d, 1.0f, 1.5f, out, reflectance));
    EXPECT_NEAR(out(0), std::sin(theta) / 1.5f, 1e-6f);
    EXPECT_NEAR(out.norm(), 1.0f, 1e-6f);
    EXPECT_LT(out(2), 0.0f);
    EXPECT_GT(reflectance, 0.04f);
    EXPECT_LT(reflectance, 1.0f);

    Vector3 plain;
    ASSERT_FALSE(refractDirection(d, 1.0f, 1.5f, plain));
    EXPECT_EQ(plain, out);
}

TEST(Refraction, BeyondTheCriticalAngleReportsTotalReflectionAndKeepsTheOutput)
{
    const float theta = 0.8f; // sin 0.8 > 1 / 1.5
    const Vector3 d(std::sin(theta), 0, std::cos(theta));
    const Vector3 untouched(7, 8, 9);
    Vector3 out = untouched;
    float reflectance = 0.0f;
    EXPECT_TRUE(refract(d, 1.5f, 1.0f, out, reflectance));
    EXPECT_EQ(reflectance, 1.0f);
    EXPECT_EQ(out, untouched);
    EXPECT_TRUE(refractDirection(d, 1.5f, 1.0f, out));
    EXPECT_EQ(out, untouched);
}

} // namespace
