/*
 * Pins the refraction helpers to values worked out by hand and to each other. The flat-interface
 * function is checked first against Snell's law, normal-incidence reflectance and total
 * reflection. The general-normal variant, the dielectric reflectance and the coat helper are then
 * compared with that flat case or with the same formulas. Directions are unit vectors on the outer
 * side, so an incidence cosine is simply the z component when the normal is +z.
 */
#include "utils/Refraction.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KELMIRO::utils::refract;
using KELMIRO::utils::refractDirection;
using Vector3 = vk::MatrixT<float, 3, 1>;

TEST(Refraction, NormalIncidenceIntoGlassPassesStraightWithFourPercentReflected)
{
    // Neither start value can pass the checks below, so a call that wrote nothing would fail.
    Vector3 out(9, 9, 9);
    float reflectance = -1.0f;
    EXPECT_FALSE(refract(Vector3(0, 0, 1), 1.0f, 1.5f, out, reflectance));
    EXPECT_NEAR((out - Vector3(0, 0, -1)).norm(), 0.0f, 1e-6f);
    // ((1.5 - 1) / (1.5 + 1))^2 = 0.2^2 = 0.04.
    EXPECT_NEAR(reflectance, 0.04f, 1e-6f);
}

TEST(Refraction, ObliqueDirectionFollowsSnellsLaw)
{
    const float theta = 0.7f;
    const Vector3 d(std::sin(theta), 0, std::cos(theta));
    Vector3 out;
    float reflectance = 0.0f;
    ASSERT_FALSE(refract(d, 1.0f, 1.5f, out, reflectance));
    // sin 0.7 is about 0.644, so the component along the interface shrinks to about 0.429; z then
    // follows from unit length.
    EXPECT_NEAR(out(0), std::sin(theta) / 1.5f, 1e-6f);
    EXPECT_NEAR(out.norm(), 1.0f, 1e-6f);
    EXPECT_LT(out(2), 0.0f);
    EXPECT_GT(reflectance, 0.04f);
    EXPECT_LT(reflectance, 1.0f);

    Vector3 plain;
    ASSERT_FALSE(refractDirection(d, 1.0f, 1.5f, plain));
    // Exact equality: both functions must arrive at the same floats, not merely close ones.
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
    // No reflectance here, so the return value is the sole sign of total reflection.
    EXPECT_TRUE(refractDirection(d, 1.5f, 1.0f, out));
    EXPECT_EQ(out, untouched);
}

} // namespace

namespace {

using Vector = vk::MatrixT<float, 3, 1>;

TEST(Refraction, DielectricReflectanceAtKnownAngles)
{
    struct Case
    {
        float cosTheta, ior, expected;
        const char* why;
    };
    // In the last row a cosine of 0.5 gives a sine of 0.866; times 1.5 that is 1.30, which no
    // transmitted angle can have.
    const Case cases[] = {
        {1.0f, 1.5f, 0.04f, "normal incidence into glass"},
        {1.0f, 1.0f, 0.0f, "no interface"},
        {0.005f, 1.5f, 1.0f, "grazing: below a cosine of 0.008"},
        {0.5f, 1.0f / 1.5f, 1.0f, "total reflection leaving glass at 60 degrees"},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(KELMIRO::utils::fresnelDielectric(c.cosTheta, c.ior), c.expected, 1e-6f) << c.why;
}

TEST(Refraction, InterfaceOfAnyNormalAgreesWithTheFlatOne)
{
    // x and y are both non-zero, so a mix-up of the two tangential components would show.
    const Vector d = Vector(0.5f, 0.2f, 0.8f).normalized();
    Vector flat, general;
    float rFlat = 0, rGeneral = 0, ci = 0, ct = 0;
    ASSERT_FALSE(KELMIRO::utils::refract(d, 1.0f, 1.5f, flat, rFlat));
    ASSERT_FALSE(KELMIRO::utils::refractAtInterface(Vector(0, 0, 1), d, 1.0f, 1.5f, general, rGeneral, ci, ct));
    EXPECT_NEAR((flat - general).norm(), 0.0f, 1e-6f);
    EXPECT_NEAR(rFlat, rGeneral, 1e-6f);
    EXPECT_NEAR(ci, d(2), 1e-6f);
    // The refracted direction has negative z, while the returned cosine is positive.
    EXPECT_NEAR(ct, -general(2), 1e-6f);
    EXPECT_NEAR(rGeneral, KELMIRO::utils::fresnelDielectric(d(2), 1.5f), 1e-6f);
}

TEST(Refraction, IntoCoatBendsTowardsTheNormalOnTheUpperSide)
{
    const Vector d = Vector(std::sqrt(0.5f), 0.0f, std::sqrt(0.5f));
    const Vector up = KELMIRO::utils::refractIntoCoat(d, 1.5f, false, Vector(0, 0, 1));
    EXPECT_NEAR(up(0), d(0) / 1.5f, 1e-6f);
    // sin^2 of 45 degrees is 0.5; inside the coat it is 0.5 / 2.25 = 0.222, so the cosine is about
    // 0.882.
    EXPECT_NEAR(up(2), std::sqrt(1.0f - 0.5f / 2.25f), 1e-6f);
    EXPECT_EQ(KELMIRO::utils::refractIntoCoat(d, 1.0f, false, Vector(0, 0, 1)), d);
    EXPECT_EQ(KELMIRO::utils::refractIntoCoat(d, 1.5f, true, Vector(0, 0, 1)), d);

    // A tilted normal gives the same angle to that normal as the flat case.
    const Vector n = Vector(0.3f, 0.1f, 0.9f).normalized();
    const Vector inCoat = KELMIRO::utils::refractIntoCoat(d, 1.5f, false, n);
    // Sines are recovered from the cosines to the normal, here about 0.457 outside and 0.305
    // inside.
    const float sinOut = std::sqrt(1.0f - d.dot(n) * d.dot(n));
    const float sinIn = std::sqrt(1.0f - inCoat.dot(n) * inCoat.dot(n));
    EXPECT_NEAR(sinIn, sinOut / 1.5f, 1e-5f);
    EXPECT_GT(inCoat.dot(n), 0.0f);
    EXPECT_NEAR(inCoat.norm(), 1.0f, 1e-5f);
}

} // namespace
