/*
 * Checks the XYZ to L*a*b* conversion against known colours on both the cube root and the linear
 * segment, and then checks that the two segments meet. Greys are built by scaling the reference
 * white, which makes the three ratios equal and a* and b* zero.
 */
#include "utils/XyzToLab.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using KELMIRO::utils::xyzToLab;

TEST(XyzToLab, MapsReferenceWhiteBlackAndAMidGrey)
{
    struct Case
    {
        const char* name;
        std::array<float, 3> xyz;
        std::array<float, 3> lab;
        float tolerance;
    };
    // With X only, the ratios are 1, 0 and 0. The function of 0 is 16/116 = 0.137931, so a* is 500
    // * 0.862069, about 431, and b* is the difference of two equal terms.
    const Case cases[] = {
        {"reference white", {0.9505f, 1.0f, 1.089f}, {100.0f, 0.0f, 0.0f}, 1e-4f},
        {"black, on the linear segment", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1e-6f},
        // Y 0.18: cube root 0.564622, L* = 116 · 0.564622 − 16.
        {"18 % grey", {0.9505f * 0.18f, 0.18f, 1.089f * 0.18f}, {49.4962f, 0.0f, 0.0f}, 1e-3f},
        // Y 0.001 lies below (6/29)^3: f = 7.787037 · 0.001 + 16/116.
        {"dark grey, linear segment", {0.9505f * 0.001f, 0.001f, 1.089f * 0.001f}, {0.9033f, 0.0f, 0.0f}, 1e-3f},
        // Only X: a* positive, b* 0.
        {"X only", {0.9505f, 0.0f, 0.0f}, {0.0f, 500.0f * (1.0f - 0.13793103f), 0.0f}, 1e-3f},
    };
    for (const Case& c : cases) {
        // Starts with values that no case expects, so a component left unwritten fails.
        std::array<float, 3> lab{-1.0f, -1.0f, -1.0f};
        const float l = xyzToLab(c.xyz, lab);
        EXPECT_EQ(l, lab[0]) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(lab[k], c.lab[k], c.tolerance) << c.name << " component " << k;
    }
}

TEST(XyzToLab, IsContinuousAtTheSegmentBoundary)
{
    // About (6/29)^3, where the segments meet; the next float above it is the closest possible
    // second sample.
    const float t = 0.008856452f;
    std::array<float, 3> below{}, above{};
    xyzToLab({0.9505f * t, t, 1.089f * t}, below);
    const float u = std::nextafter(t, 1.0f);
    xyzToLab({0.9505f * u, u, 1.089f * u}, above);
    EXPECT_NEAR(below[0], above[0], 1e-3f);
}

} // namespace
