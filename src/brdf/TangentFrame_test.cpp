/*
 * Compares computed frames with hand-worked axes for normals along the coordinate axes, then
 * checks unit lengths and right angles for a tilted normal, where no exact vectors are spelled
 * out.
 */
#include "brdf/TangentFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tangent_frame_test {

using KELMIRO::brdf::computeTangentFrame;

TEST(TangentFrame, TurnsAboutTheNormal)
{
    struct Case
    {
        float n[3];
        float rotation;
        float t[3], b[3];
        const char* why;
    };
    const float halfPi = std::numbers::pi_v<float> / 2;
    // For n = (0, 0, 1) unrotated, b = (1, 0, 0) x (0, 0, 1) = (0, -1, 0). A positive quarter turn
    // carries t onto that old b, and b onto (-1, 0, 0).
    const Case cases[] = {
        {{0, 0, 1}, 0, {1, 0, 0}, {0, -1, 0}, "normal along z"},
        {{0, 0, 1}, halfPi, {0, -1, 0}, {-1, 0, 0}, "a quarter turn"},
        {{1, 0, 0}, 0, {0, 0, -1}, {0, -1, 0}, "normal along x"},
        {{0, 1, 0}, 0, {1, 0, 0}, {0, 0, 1}, "normal along y still gets a frame"},
        {{0, -1, 0}, 0, {1, 0, 0}, {0, 0, -1}, "normal along -y too"},
    };
    for (const auto& c : cases) {
        float t[3], b[3];
        computeTangentFrame(c.n, c.rotation, t, b);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(t[i], c.t[i], 1e-6f) << c.why;
            EXPECT_NEAR(b[i], c.b[i], 1e-6f) << c.why;
        }
    }
}

TEST(TangentFrame, IsOrthonormalForATiltedNormal)
{
    // The z component makes n unit length: 0.09 + 0.04 + 0.87 = 1.
    const float n[3] = {0.3f, -0.2f, std::sqrt(1 - 0.09f - 0.04f)};
    float t[3], b[3];
    computeTangentFrame(n, 1.1f, t, b);
    const auto dot = [](const float* a, const float* c) { return a[0] * c[0] + a[1] * c[1] + a[2] * c[2]; };
    EXPECT_NEAR(dot(t, t), 1, 1e-6f);
    EXPECT_NEAR(dot(b, b), 1, 1e-6f);
    EXPECT_NEAR(dot(t, n), 0, 1e-6f);
    EXPECT_NEAR(dot(b, n), 0, 1e-6f);
    EXPECT_NEAR(dot(t, b), 0, 1e-6f);
}

} // namespace tangent_frame_test
