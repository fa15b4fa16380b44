/*
 * Checks two small numeric helpers of the decoder: how many components of a factorisation are
 * usable in groups of four, and the value of an isotropic Ward lobe density.
 */
#include "decode/common/FactorizedBtfData.h"
#include "decode/common/WardLobeDensity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace KELMIRO::decode {
namespace {

TEST(FactorizedBtfData, UsableComponentCountRoundsBothDownToFours)
{
    const struct
    {
        std::uint64_t stored;
        std::uint64_t requested;
        std::uint64_t expected;
    } cases[] = {
        {18, 36, 16},
        {36, 36, 36},
        {200, 36, 36},
        {40, 7, 4},
        {5, 100, 4},
    };
    for (const auto& c : cases) {
        FactorizedBtfData data;
        // Setting the count is enough, since the method reads neither matrix. 18 stored against 36
        // requested gives min(16, 36) = 16.
        data.componentCount = c.stored;
        EXPECT_EQ(data.usableComponentCount(c.requested), c.expected) << c.stored << " " << c.requested;
    }
}

TEST(FactorizedBtfData, FewerThanFourUsableComponentsThrow)
{
    FactorizedBtfDataFloat data;
    data.componentCount = 3;
    try {
        static_cast<void>(data.usableComponentCount(36));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Less than 4 components not allowed");
    }
    // The request alone can cause the error too: 2 rounds down to 0 although 36 components are
    // stored.
    data.componentCount = 36;
    EXPECT_THROW(static_cast<void>(data.usableComponentCount(2)), std::runtime_error);
}

TEST(WardLobeDensity, MatchesTheIsotropicWardFormulaAndClampsTheExponent)
{
    const float pi = std::numbers::pi_v<float>;
    // alpha 0.3 at a half vector 0.2 rad off the normal.
    const float a = 0.09f;
    // The density takes alpha already squared, 0.3 * 0.3 = 0.09, with the cosine and the tangent
    // of the same angle.
    const float c = std::cos(0.2f);
    const float d = std::tan(0.2f);
    EXPECT_NEAR(wardLobeDensity(a, 0.8f, c, d), std::exp(-d * d / a) * 0.25f / (pi * a * 0.8f * c * c * c), 1e-4f);
    // Near-grazing half vector: exp(-30), not an underflow to 0.
    EXPECT_NEAR(wardLobeDensity(0.01f, 1.0f, 1.0f, 100.0f), std::exp(-30.0f) * 0.25f / (pi * 0.01f), 1e-18f);
}

} // namespace
} // namespace KELMIRO::decode
