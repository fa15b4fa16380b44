/*
 * Checks the Fresnel handling of the microfacet models through small fakes and members of the GGX
 * family: the reflectance terms, the defaults and clamps of F0, and the mapping of F0 to the
 * coordinate used in bounded optimisation. Each test builds its own models and calls a setter
 * before it reads the start values or bounds that depend on it. The coordinate falls as F0 rises,
 * so the low bound belongs to the largest F0 and the high bound to the smallest.
 */
#include "brdf/GGXBrdfModel.h"
#include "brdf/MicrofacetBasedBrdfModel.h"

#include "brdf/testing/FakeModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace microfacet_test {

using namespace KELMIRO::brdf;
using KELMIRO::brdf::brdftest::FakeFullFresnelModel;
using KELMIRO::brdf::brdftest::FakeNormalizedSchlickModel;
using KELMIRO::brdf::brdftest::FakeSchlickModel;

// Expected bounds come from the model's own mapping, so the tests that use this check which F0
// becomes a bound, not the formula of the mapping.
float transformed(float f0)
{
    return MicrofacetBasedBrdfModel<float, DefaultFresnelTerm>::toFresnelCoordinate(f0);
}

TEST(MicrofacetFresnel, SchlickTermOfTheGGXFamily)
{
    const float f0 = 0.04f;
    struct Case
    {
        // value is handed to applyFresnel as its second argument; the coloured models take it into
        // F0, so their rows use 0.5 to make the effect visible.
        float value, cosTheta, expected;
        const LambertBasedBrdfModel<float>* model;
        const char* why;
    };
    const GGXBrdfModelSmithFSchlick<float, 1, 0> plain;
    const GGXBrdfModelSmithFSchlickNormalizedIsotropic<float, 0> normalized;
    const GGXBrdfModelSmithFSchlick<float, 1, 1> colored;
    const GGXBrdfModel<float, ggx::TR, ggx::HC, 1, 1, 1, ggx::EPDassault, 1> coloredNormalized;
    // Half way, (1 - 0.5)^5 = 1/32 of the remaining 0.96 is added to 0.04, giving 0.07. With value
    // 0.5 the coloured model starts at 0.5 * 0.04 = 0.02 but still reaches 1 at grazing.
    const Case cases[] = {
        {1.0f, 1.0f, 0.04f, &plain, "F0 at normal incidence"},
        {1.0f, 1.0f, 1.0f, &normalized, "divided by F0"},
        {0.5f, 1.0f, 0.02f, &colored, "the colour scales F0"},
        {0.5f, 1.0f, 0.5f, &coloredNormalized, "the colour is F0"},
        {1.0f, 0.0f, 1.0f, &plain, "grazing"},
        {0.5f, 0.0f, 1.0f, &colored, "grazing, coloured"},
        {1.0f, 0.5f, 0.04f + 0.96f / 32, &plain, "half way"},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.model->applyFresnel(c.cosTheta, c.value, &f0), c.expected, 1e-6f) << c.why;
}

TEST(MicrofacetFresnel, GenericTerms)
{
    const FakeSchlickModel schlick;
    const FakeNormalizedSchlickModel normalizedSchlick;
    const FakeFullFresnelModel full;
    const float f0 = 0.04f;
    EXPECT_FLOAT_EQ(schlick.applyFresnel(0, 7, &f0), 1.0f) << "the value is not used";
    // The term is 1 at cosine 0, and dividing by F0 makes it 1 / 0.04 = 25.
    EXPECT_FLOAT_EQ(normalizedSchlick.applyFresnel(0, 1, &f0), 25.0f);
    EXPECT_FLOAT_EQ(schlick.applyFresnel(1, 1, nullptr), 1.0f) << "no parameter block: 1";
    // At normal incidence ((1.5 - 1) / (1.5 + 1))^2 = 0.04. For index 0.5 and cosine 0.5, sin^2 =
    // 0.75 exceeds 0.5^2 = 0.25, so nothing is transmitted.
    const float eta = 1.5f, low = 0.5f;
    EXPECT_NEAR(full.applyFresnel(1, 1, &eta), 0.04f, 1e-6f);
    // The dielectric equations give about 0.97 here; the comparison with exactly 1 pins the
    // separate result for angles this close to grazing.
    EXPECT_EQ(full.applyFresnel(0.005f, 1, &eta), 1.0f);
    EXPECT_EQ(full.applyFresnel(0.5f, 1, &low), 1.0f) << "total internal reflection";

    FakeSchlickModel colored;
    colored.colored = true;
    EXPECT_THROW(
        {
            try {
                colored.applyFresnel(1, 1, &f0);
            } catch (const std::runtime_error& e) {
                // The message is checked here and the exception rethrown, because EXPECT_THROW
                // sees only what leaves its block.
                EXPECT_STREQ(e.what(), "Generic Fresnel term does not support colored Fresnel yet!");
                throw;
            }
        },
        std::runtime_error);
}

TEST(MicrofacetFresnel, InitialUserF0IsClampedWithAWarning)
{
    FakeSchlickModel model;
    ::testing::internal::CaptureStdout();
    model.setInitialUserF0(0.001f);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning: Initial user F0 value clamped to [0.015,1].\n");
    EXPECT_FLOAT_EQ(model.getInitialUserF0(), 0.015f);

    ::testing::internal::CaptureStdout();
    model.setInitialUserF0(3.0f);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Warning: Initial user F0 value clamped to [0.015,1].\n");
    EXPECT_FLOAT_EQ(model.getInitialUserF0(), 1.0f);

    ::testing::internal::CaptureStdout();
    model.setInitialUserF0(0.5f);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    float f0;
    model.initFresnelParameters(&f0, 1);
    EXPECT_FLOAT_EQ(f0, 0.5f);
    // Index 1 received the user's 0.5, while index 0 keeps its own default.
    model.initFresnelParameters(&f0, 0);
    EXPECT_FLOAT_EQ(f0, 0.03f);

    FakeFullFresnelModel full;
    full.initFresnelParameters(&f0, 1);
    EXPECT_FLOAT_EQ(f0, 1.4f) << "no user value yet";
    FakeNormalizedSchlickModel normalized;
    normalized.initFresnelParameters(&f0, 2);
    EXPECT_FLOAT_EQ(f0, 1.0f);

    GGXBrdfModelSmithFSchlick<float, 1, 0> ggx;
    ::testing::internal::CaptureStdout();
    ggx.setInitialUserF0(0.001f);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the GGX term has no user F0";
}

TEST(MicrofacetFresnel, MaximumF0OfTheGGXTerm)
{
    GGXBrdfModelSmithFSchlick<float, 1, 0> model;
    float f0;
    model.initFresnelParameters(&f0, 0);
    EXPECT_FLOAT_EQ(f0, 1.0f);
    EXPECT_FLOAT_EQ(model.getTransformedLow(), 0.0f);
    EXPECT_NEAR(model.getTransformedHigh(), std::pow(39.062565f, 1 / 0.9f) - 1, 1e-3f);

    model.setMaximumF0(0.5f);
    model.initFresnelParameters(&f0, 0);
    // The start value follows the cap: 0.9 * 0.5 = 0.45, whereas the cap of 1 gave 1.
    EXPECT_FLOAT_EQ(f0, 0.45f);
    EXPECT_FLOAT_EQ(model.getTransformedLow(), transformed(0.5f));
    EXPECT_FLOAT_EQ(model.getTransformedHigh(), transformed(0.015f));
    // A coordinate past the high end must still restore strictly inside the limits, with a
    // positive penalty for having left the range.
    const float beyond = transformed(0.015f) + 5.0f;
    float restored;
    model.restoreFresnelParametersFromBoundedOptimization(&beyond, &restored);
    EXPECT_GT(restored, 0.015f);
    EXPECT_LT(restored, 0.5f);
    EXPECT_GT(model.getFresnelBoundPenalty(&beyond), 0.0f);

    model.setMaximumF0(0.001f);
    EXPECT_FLOAT_EQ(model.getMaximumF0(), 0.015f);
    model.setMaximumF0(3.0f);
    EXPECT_FLOAT_EQ(model.getMaximumF0(), 1.0f);
}

TEST(MicrofacetFresnel, BoundedCoordinateRoundTrip)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> ggx;
    const FakeFullFresnelModel full;
    for (const float f0 : {0.015f, 0.2f, 0.9f}) {
        float unbounded, restored;
        ggx.prepareFresnelParametersForBoundedOptimization(&f0, &unbounded);
        EXPECT_FLOAT_EQ(unbounded, transformed(f0));
        ggx.restoreFresnelParametersFromBoundedOptimization(&unbounded, &restored);
        EXPECT_NEAR(restored, f0, 1e-5f);
        EXPECT_EQ(ggx.getFresnelBoundPenalty(&unbounded), 0.0f);
    }
    const float eta = 2.5f;
    float unbounded, restored;
    full.prepareFresnelParametersForBoundedOptimization(&eta, &unbounded);
    full.restoreFresnelParametersFromBoundedOptimization(&unbounded, &restored);
    EXPECT_NEAR(restored, 2.5f, 1e-4f);
    // The full term's range ends at coordinate 0 and starts at that of 5, which is negative
    // because larger values map lower.
    EXPECT_FLOAT_EQ(full.getTransformedHigh(), 0.0f);
    EXPECT_FLOAT_EQ(full.getTransformedLow(), transformed(5.0f));
    EXPECT_LT(transformed(5.0f), 0.0f);
}

TEST(MicrofacetFresnel, SpecularUpperBound)
{
    const GGXBrdfModelSmithFSchlick<float, 1, 0> plain;
    const GGXBrdfModelSmithFSchlickNormalizedIsotropic<float, 0> normalized;
    EXPECT_EQ(plain.getSpecularUpperBound(0.04f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(normalized.getSpecularUpperBound(0.04f), 1.0f);
    const FakeSchlickModel schlick;
    EXPECT_FLOAT_EQ(schlick.getSpecularUpperBound(0.04f), 25.0f);
    // An F0 of 0 is raised to 0.015 before the division, so the bound stays finite at about 66.7.
    EXPECT_FLOAT_EQ(schlick.getSpecularUpperBound(0.0f), 1.0f / 0.015f);
    EXPECT_EQ(FakeNormalizedSchlickModel().getSpecularUpperBound(0.04f), 1.0f);
}

} // namespace microfacet_test
