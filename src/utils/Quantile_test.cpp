/*
 * Pins down which element quantile picks, using short lists whose sorted order is plain to see.
 * The cases cover the truncated index, out-of-range and NaN fractions, strided reading and empty
 * input.
 */
#include "utils/Quantile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using KELMIRO::utils::quantile;

TEST(Quantile, SelectsTheElementAtTheTruncatedClampedIndex)
{
    // Sorted, these are 1 to 5, so each expected value is its index plus one.
    const std::vector<float> samples{5, 1, 4, 2, 3};
    struct Case { float q; float expected; const char* why; };
    const Case cases[] = {
        {0.5f, 3.0f, "index 2"},
        {1.0f, 5.0f, "index 5 clamped to 4"},
        {0.0f, 1.0f, "index 0"},
        {0.79f, 4.0f, "3.95 truncates to 3"},
        {2.0f, 5.0f, "q above 1 acts as 1"},
        {-1.0f, 1.0f, "q below 0 acts as 0"},
        {std::nanf(""), 1.0f, "NaN fraction acts as 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quantile(c.q, samples.data(), samples.size(), 1), c.expected) << c.why;
}

TEST(Quantile, TakesEveryStrideSampleAndLeavesTheInputUntouched)
{
    const std::vector<float> samples{5, 1, 4, 2, 3, 0};
    // Strided samples are 5, 4, 3.
    EXPECT_EQ(quantile(0.0f, samples.data(), 3, 2), 3.0f);
    // 3 * 0.5 = 1.5 truncates to index 1 of the sorted 3, 4, 5.
    EXPECT_EQ(quantile(0.5f, samples.data(), 3, 2), 4.0f);
    EXPECT_EQ(quantile(1.0f, samples.data(), 3, 2), 5.0f);
    EXPECT_EQ(samples, (std::vector<float>{5, 1, 4, 2, 3, 0}));
}

TEST(Quantile, ReturnsZeroForNoSamples)
{
    // A null pointer is fine here because the function returns before reading when n is 0.
    EXPECT_EQ(quantile(0.5f, nullptr, 0, 1), 0.0f);
}

} // namespace
