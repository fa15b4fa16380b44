/*
 * Checks flakeThetaCounts against a table of inputs that covers the widened step, both resolution
 * limits and both compression limits.
 */
#include "fitting/carpaint/FlakeThetaCounts.h"

#include <gtest/gtest.h>

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

TEST(FlakeThetaCountsTest, CountsFollowResolutionCoatAndCompression)
{
    struct Case
    {
        const char* why;
        float resolution, compression;
        bool coarse;
        float ior;
        std::uint64_t thetaF, thetaI;
    };
    // For the second row, 1.5 × 7.5 = 11.25, half of that is 5.625, and 90 / 5.625 = 16 with 8
    // incident bins. With compression 0 the product 24 × 0.1 = 2.4 is truncated to 2.
    const Case cases[] = {
        {"defaults with a clear coat", 7.5f, 0.5f, false, 1.5f, 24, 12},
        {"no clear coat widens the steps to 11.25", 7.5f, 0.5f, false, 1.0f, 16, 8},
        {"coarse widens them too", 7.5f, 0.5f, true, 1.5f, 16, 8},
        {"fine resolution clamps to 2 degrees", 1.0f, 1.0f, false, 1.5f, 90, 90},
        {"coarse resolution clamps to 90 degrees", 100.0f, 1.0f, false, 1.5f, 2, 2},
        {"compression 0 clamps to 0.1", 7.5f, 0.0f, false, 1.5f, 24, 2},
        {"compression above 1 clamps to 1", 7.5f, 3.0f, false, 1.5f, 24, 24},
    };
    for (const Case& c : cases) {
        const auto [f, i] = flakeThetaCounts(c.resolution, c.compression, c.coarse, c.ior);
        EXPECT_EQ(f, c.thetaF) << c.why;
        EXPECT_EQ(i, c.thetaI) << c.why;
    }
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
