/*
 * Runs one table of operand pairs through the clamping and the checked arithmetic, so both are
 * held to the same hand-made results around the 64-bit limit.
 */
#include "vk/base/SaturatingArithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// This is 2^64 - 1, which 3 divides exactly. The table's last row therefore multiplies most / 3 +
// 1 by 3 to reach 2^64 + 2, which would wrap to 2 and look like a harmless small size.
constexpr std::uint64_t most = UINT64_MAX;
constexpr std::uint64_t twoTo32 = std::uint64_t(1) << 32;

struct Case
{
    const char* why;
    std::uint64_t a;
    std::uint64_t b;
    std::uint64_t sum;
    std::uint64_t product;
    // Kept apart from `product`, since the largest value is ambiguous there: 1 * most really
    // equals it, while 2^32 * 2^32 is only clamped to it.
    bool productFits;
};

// Expected values worked out by hand: 2^32 * 2^32 = 2^64 is the first product
// of two powers of two that wraps; (2^32 - 1)^2 = 2^64 - 2^33 + 1 still fits.
const Case cases[] = {
    {"small", 3, 4, 7, 12, true},
    {"zero times the largest", 0, most, most, 0, true},
    {"one times the largest", 1, most, most, most, true},
    {"sum just fits", most - 1, 1, most, most - 1, true},
    {"sum one past", most, 1, most, most, true},
    {"sum far past", most / 2 + 1, most / 2 + 1, most, most, false},
    {"product just fits", twoTo32 - 1, twoTo32 - 1, 2 * twoTo32 - 2, most - 2 * twoTo32 + 2, true},
    {"product is 2^64, which wraps to 0", twoTo32, twoTo32, 2 * twoTo32, most, false},
    {"product wraps to a small number", (most / 3) + 1, 3, (most / 3) + 4, most, false},
};

TEST(SaturatingArithmetic, ClampsAtTheLargestValueInsteadOfWrappingRound)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(vk::saturatingAdd(c.a, c.b), c.sum);
        EXPECT_EQ(vk::saturatingAdd(c.b, c.a), c.sum);
        EXPECT_EQ(vk::saturatingMultiply(c.a, c.b), c.product);
        EXPECT_EQ(vk::saturatingMultiply(c.b, c.a), c.product);
    }
}

TEST(SaturatingArithmetic, CheckedMultiplySaysWhetherTheProductFitsAndLeavesItAloneWhereNot)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A start value that no row has as its product, so an untouched result can be told from a
        // written one.
        std::uint64_t product = 42;
        EXPECT_EQ(vk::multiplyChecked(c.a, c.b, product), c.productFits);
        EXPECT_EQ(product, c.productFits ? c.product : 42u);
    }
}

static_assert(vk::saturatingMultiply(twoTo32, twoTo32) == most, "usable in constant expressions");

} // namespace
