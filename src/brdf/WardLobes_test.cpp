/*
 * Checks the four isotropic Ward lobes against worked values and at their edges. A table of
 * function pointers lets the first two tests run the same calls on each variant; the other two
 * call the lobes by name, because there the geometric factors differ. Directions are plain arrays
 * with the normal along +z, so the z component is the cosine.
 */
#include "brdf/WardLobes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ward_lobes_test {

using namespace KELMIRO::brdf;

struct LobeFunctions
{
    const char* name;
    float (*lobe)(const float*, float, const float*, const float*, float);
};

// Drops the cosLight that wardDuer06Lobe does not take, so that it fits the table's pointer type.
float duer06(const float* n, float k, const float* l, const float* v, float)
{
    return wardDuer06Lobe(n, k, l, v);
}

// The order must match expected[] in the first test, which is read with the same index.
const LobeFunctions lobes[] = {
    {"Ward92", ward92Lobe}, {"Duer06", duer06}, {"Balanced10", wardBalanced10Lobe}, {"VRay", wardVRayLobe}};

TEST(WardLobes, ValuesAlongTheNormalAndOffIt)
{
    const float n[3] = {0, 0, 1}, light[3] = {0.6f, 0, 0.8f};
    const float k = 1.0f / (0.2f * 0.2f);
    // The normalised values 0.110637, 0.123696, 0.135743, 0.123696 times pi alpha^2.
    const float normalization = 1.0f / (std::numbers::pi_v<float> * 0.04f);
    const float expected[4] = {0.110637f, 0.123696f, 0.135743f, 0.123696f};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(lobes[i].name);
        // With all directions along n, hh = 4 and nh = 2, so e = 1 and each factor comes to 0.25;
        // Balanced10 gets it from 4 / 16.
        EXPECT_NEAR(lobes[i].lobe(n, k, n, n, 1.0f), 0.25f, 1e-6f);
        EXPECT_NEAR(lobes[i].lobe(n, k, light, n, 0.8f) * normalization, expected[i], 2e-6f);
    }
}

TEST(WardLobes, NoLobeForAHalfVectorBelowTheSurfaceOrAnUnderflowingExponential)
{
    const float n[3] = {0, 0, 1};
    const float light[3] = {0.8f, 0, -0.6f}, view[3] = {-0.6f, 0, -0.8f};
    const float grazing[3] = {0.99995f, 0, 0.01f};
    for (const auto& f : lobes) {
        SCOPED_TRACE(f.name);
        // Here n.h = -0.6 - 0.8 = -1.4, so each lobe returns before the exponential.
        EXPECT_EQ(f.lobe(n, 25.0f, light, view, 0.0f), 0.0f);
        // tan^2 of the half vector is about 1e4: exp underflows to exactly 0.
        EXPECT_EQ(f.lobe(n, 1e6f, grazing, grazing, 0.01f), 0.0f);
    }
}

TEST(WardLobes, GrazingViewAndLightBelowTheHorizon)
{
    const float n[3] = {0, 0, 1};
    const float k = 1.0f / (0.3f * 0.3f);
    const float light[3] = {0.6f, 0, 0.8f}, grazing[3] = {-0.9999f, 0, 0.01f};
    float hh = 0, nh = 0;
    ASSERT_TRUE(detail::wardHalfVector(n, light, grazing, hh, nh));
    const float e = std::exp((1.0f - hh / (nh * nh)) * k);
    // n.view is 0.01, so Ward92 and Duer06 divide by their floor of 0.1.
    EXPECT_NEAR(ward92Lobe(n, k, light, grazing, 0.8f), 0.25f * e * std::sqrt(0.8f / 0.1f), 1e-6f);
    EXPECT_NEAR(wardDuer06Lobe(n, k, light, grazing), 0.25f * e / 0.1f, 1e-6f);
    EXPECT_NEAR(wardVRayLobe(n, k, light, grazing, 0.8f), 0.25f * e / 0.8f, 1e-6f) << "divides by cosLight";

    // n.light < 0 with n.h > 0: the variants without cosLight keep their lobe.
    const float below[3] = {0.8f, 0, -0.1f}, view[3] = {-0.3f, 0, 0.95f};
    EXPECT_EQ(ward92Lobe(n, k, below, view, 0.0f), 0.0f);
    EXPECT_EQ(wardBalanced10Lobe(n, k, below, view, 0.0f), 0.0f);
    EXPECT_GT(wardDuer06Lobe(n, k, below, view), 0.0f);
    EXPECT_GT(wardVRayLobe(n, k, below, view, 0.0f), 0.0f);
}

TEST(WardLobes, ZeroWidthArgumentLeavesTheBareGeometricFactor)
{
    const float n[3] = {0, 0, 1}, light[3] = {0.6f, 0, 0.8f};
    // k = 0 makes e = exp(0) = 1 whatever the half vector.
    EXPECT_NEAR(wardDuer06Lobe(n, 0.0f, light, n), 0.25f, 1e-7f);
    EXPECT_NEAR(ward92Lobe(n, 0.0f, light, n, 0.8f), 0.25f * std::sqrt(0.8f), 1e-7f);
}

} // namespace ward_lobes_test
