/*
 * Guards the exact rounding of the lightness formulas. Separately written reference functions are
 * compared with the shared variants over a dense set of arguments, bit for bit where stored
 * results depend on it. A last test compares the variants with the exact CIE formula, so that they
 * are checked against the mathematics and not only against the references.
 */
#include "utils/CieLab.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace KELMIRO::utils::cielab {
namespace {

// The roundings the callers computed before they shared one home, written
// out again: stored statistics and fitted parameters depend on every bit.
float referenceFloatSlopeInDouble(float t)
{
    if (t > 0.008856452f)
        return std::cbrt(t);
    // The double literal promotes the product; it is rounded to float before the offset is added
    // in float. Moving the cast would change the last bits.
    return static_cast<float>(t * 7.787037037037) + 0.13793103f;
}

float referenceFloat(float t)
{
    return t > 0.008856452f ? std::cbrt(t) : 7.787037f * t + 0.13793103f;
}

double referenceDouble(double t)
{
    return t > 0.008856451679 ? std::cbrt(t) : 7.787037037037 * t + 0.13793103448275862;
}

// Shares its threshold with referenceDouble, so the two differ only on the linear branch.
double referenceDoubleRounded(double t)
{
    return t > 0.008856451679 ? std::cbrt(t) : 7.787 * t + 0.137931034483;
}

float referenceFitLightness(float t)
{
    // Takes the root in double and rounds once, which is the result cubeRoot has to reproduce.
    return t > 0.008856f ? 116.0f * static_cast<float>(std::cbrt(static_cast<double>(t))) - 16.0f : 903.292f * t;
}

// Arguments around both thresholds (every float within 4096 units in the last
// place), log-spaced over the whole range of luminances, and the edges.
std::vector<float> arguments()
{
    std::vector<float> values{0.0f, -0.0f, -0.5f, -1e-3f, 1.0f, 4.0f, std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min()};
    for (const float threshold : {0.008856f, 0.008856452f}) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(threshold);
        for (std::uint32_t d = 0; d <= 4096; ++d) {
            // Positive floats with consecutive bit patterns are neighbours, so adding or
            // subtracting d steps through the values on either side of the threshold.
            values.push_back(std::bit_cast<float>(bits + d));
            values.push_back(std::bit_cast<float>(bits - d));
        }
    }
    // The exponent runs from 0 to 1, so the values climb evenly on a log scale from 1e-9 to 1e-9 *
    // 4e9 = 4.
    for (int i = 0; i <= 100000; ++i)
        values.push_back(static_cast<float>(1e-9 * std::pow(4e9, i / 100000.0)));
    return values;
}

TEST(CieLab, EveryVariantKeepsTheResultsOfItsCallersBitForBit)
{
    for (const float t : arguments()) {
        const double d = t;
        // Comparing bit patterns is stricter than comparing values, for which 0.0 and -0.0 are
        // equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(f<Variant::FloatSlopeInDouble>(t)),
                  std::bit_cast<std::uint32_t>(referenceFloatSlopeInDouble(t)))
            << t;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(f<Variant::Float>(t)), std::bit_cast<std::uint32_t>(referenceFloat(t)))
            << t;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(f<Variant::Double>(d)), std::bit_cast<std::uint64_t>(referenceDouble(d)))
            << t;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(f<Variant::DoubleRounded>(d)),
                  std::bit_cast<std::uint64_t>(referenceDoubleRounded(d)))
            << t;
    }
}

TEST(CieLab, FitLightnessIsTheCorrectlyRoundedCubeRootFormAndItsSecant)
{
    for (const float t : arguments()) {
        // Zero, negative and subnormal arguments are left out: cubeRoot passes them to std::cbrt,
        // whose float result need not be the correctly rounded one.
        if (!(t >= std::numeric_limits<float>::min()))
            continue;
        // The cube root rounded from double equals the rounded double root.
        ASSERT_EQ(cubeRoot(t), static_cast<float>(std::cbrt(static_cast<double>(t)))) << t;
        ASSERT_EQ(fitLightness(t), referenceFitLightness(t)) << t;
        float lightness = 0.0f;
        float slope = 0.0f;
        fitLightnessWithSlope(t, lightness, slope);
        // Exact equality is intended: callers may switch between the combined function and the
        // separate ones without changing a result.
        ASSERT_EQ(lightness, fitLightness(t)) << t;
        ASSERT_EQ(slope, fitLightnessSlope(t)) << t;
        ASSERT_EQ(slope, t > 0.008856f ? fitLightness(t) / t : 903.292f) << t;
    }
}

TEST(CieLab, VariantsFollowTheCieFormulaWithinTheirRounding)
{
    // (6/29)^3 is where both branches meet at 4/29; the cube of 0.5 is 0.125.
    for (const double t : {0.125, 216.0 / 24389.0, 0.001, 0.5}) {
        const double exact = t > 216.0 / 24389.0 ? std::cbrt(t) : t * 841.0 / 108.0 + 16.0 / 116.0;
        EXPECT_NEAR(f<Variant::Double>(t), exact, 1e-12) << t;
        // The tolerance is wider here because this variant's slope, 7.787, is cut short of 841/108
        // = 7.787037...
        EXPECT_NEAR(f<Variant::DoubleRounded>(t), exact, 1e-4) << t;
        EXPECT_NEAR(f<Variant::Float>(static_cast<float>(t)), exact, 1e-6) << t;
        EXPECT_NEAR(f<Variant::FloatSlopeInDouble>(static_cast<float>(t)), exact, 1e-6) << t;
    }
}

} // namespace
} // namespace KELMIRO::utils::cielab
