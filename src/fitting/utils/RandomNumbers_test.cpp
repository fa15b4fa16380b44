/*
 * Pins down the seeded draws and the shuffle built on them. The C++ standard fixes the output
 * sequence of mt19937, so with these seeds the statistical bounds and the expected order give the
 * same verdict on each run. The shuffle takes its indices from the draw function, so the
 * hand-worked order exercises both.
 */
#include "fitting/utils/RandomNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace KELMIRO::fitting::utils {
namespace {

TEST(RandomNumbersTest, DrawsStayInRangeAndCoverIt)
{
    std::mt19937 engine(5489);
    std::vector<int> hits(7, 0);
    for (int i = 0; i < 7000; ++i) {
        const std::uint64_t k = uniformIndex(engine, 7);
        ASSERT_LT(k, 7u);
        ++hits[k];
    }
    for (int h : hits)
        EXPECT_GT(h, 850);  // about 1000 each
    EXPECT_EQ(uniformIndex(engine, 0), 0u);
    EXPECT_EQ(uniformIndex(engine, 1), 0u);
    for (int i = 0; i < 100; ++i) {
        const std::int64_t v = uniformInteger(engine, -3, 3);
        EXPECT_GE(v, -3);
        EXPECT_LE(v, 3);
    }
    EXPECT_EQ(uniformInteger(engine, 4, 2), 4);
    // A count above 32 bits takes the branch that joins two engine outputs into one 64-bit value.
    EXPECT_LT(uniformIndex(engine, 0x300000000ULL), 0x300000000ULL);
}

TEST(RandomNumbersTest, ShuffleIsAReproduciblePermutation)
{
    std::vector<int> a(20), b(20);
    std::iota(a.begin(), a.end(), 0);
    std::iota(b.begin(), b.end(), 0);
    std::mt19937 first(23), second(23);
    shuffle(a.begin(), a.end(), first);
    shuffle(b.begin(), b.end(), second);
    EXPECT_EQ(a, b);
    std::vector<int> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> identity(20);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity);
    EXPECT_NE(a, identity);
    // Worked by hand from the engine's first outputs (3499211612, 581869302,
    // 3890346734, 3586334585): a change of the draws would change every
    // seeded fit.
    std::vector<int> small = {0, 1, 2, 3, 4};
    std::mt19937 engine(5489);
    // The indices are 3499211612 % 5 = 2, 581869302 % 4 = 2, 3890346734 % 3 = 2 and 3586334585 % 2
    // = 1. The first swap gives 0 1 4 3 2, the second 0 1 3 4 2, and the last two swap an element
    // with itself.
    shuffle(small.begin(), small.end(), engine);
    EXPECT_EQ(small, (std::vector<int>{0, 1, 3, 4, 2}));
}

} // namespace
} // namespace KELMIRO::fitting::utils
