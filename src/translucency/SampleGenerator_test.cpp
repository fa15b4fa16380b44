/*
 * Exercises the sample generator of the path tracer: each beginPath(thread) hands out the next
 * sample index, and the returned path yields that sample's dimensions in order through nextValues
 * and nextVertex. Unscrambled generators serve wherever exact radical inverses are compared;
 * scrambled ones are tested through their digit permutations. Every test calls init before it
 * draws, except where the missing init is itself the case.
 */
#include "translucency/SampleGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::translucency;

// Value of dimension `dimension` for the next sample of thread 0.
double valueAt(HaltonSampleGenerator& generator, int dimension)
{
    // Takes up one sample of thread 0. A path gives its values in dimension order, so all lower
    // dimensions are drawn as well and only the last is returned.
    PathSampleGenerator& path = generator.beginPath(0);
    std::vector<double> values(static_cast<std::size_t>(dimension) + 1);
    path.nextValues(dimension + 1, values.data());
    return values.back();
}

TEST(HaltonSampleGenerator, UnscrambledIsTheRadicalInverse)
{
    HaltonSampleGenerator generator(false);
    generator.init(2, 31, 1, 7);
    // Rows are sample indices 0 to 4, columns bases 2 and 3. Index 4 is 100 in base 2, mirrored to
    // 0.001 = 1/8, and 11 in base 3, giving 1/3 + 1/9 = 4/9.
    const double expected[][2] = {{0.0, 0.0}, {0.5, 1.0 / 3}, {0.25, 2.0 / 3}, {0.75, 1.0 / 9}, {0.125, 4.0 / 9}};
    for (const auto& e : expected) {
        double v[2];
        generator.beginPath(0).nextValues(2, v);
        EXPECT_DOUBLE_EQ(v[0], e[0]);
        EXPECT_DOUBLE_EQ(v[1], e[1]);
    }
    EXPECT_EQ(generator.permutedDimensions(), 0u);
}

TEST(HaltonSampleGenerator, HaltonDimensionCountsAndPseudoRandomTail)
{
    EXPECT_EQ(HaltonSampleGenerator::primes.front(), 2u);
    EXPECT_EQ(HaltonSampleGenerator::primes.back(), 9973u);
    EXPECT_EQ(HaltonSampleGenerator::haltonDimensionCount(2, 31), 62);
    // Whole vertices only: 9973 is the 1229th prime, and 175 blocks of 7 dimensions make 1225.
    EXPECT_EQ(HaltonSampleGenerator::haltonDimensionCount(7, 1000), 1225);

    HaltonSampleGenerator generator(false);
    generator.init(7, 1000, 1, 3);
    // Sample 0 is 0 in every Halton dimension; the tail is pseudo-random.
    PathSampleGenerator& path = generator.beginPath(0);
    // Five values more than the Halton dimensions, so that the tail is reached.
    std::vector<double> values(1230);
    path.nextValues(1230, values.data());
    EXPECT_TRUE(std::all_of(values.begin(), values.begin() + 1225, [](double v) { return v == 0.0; }));
    EXPECT_GT(*std::max_element(values.begin() + 1225, values.end()), 0.0);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return v >= 0.0 && v < 1.0; }));
}

TEST(HaltonSampleGenerator, ScrambledDigitsArePermutations)
{
    HaltonSampleGenerator generator(true);
    generator.init(2, 31, 2, 11);
    ASSERT_EQ(generator.permutedDimensions(), 62u);
    for (int d : {0, 1, 61}) {
        const std::uint32_t p = HaltonSampleGenerator::primes[d];
        std::vector<int> digits(generator.permutation(d), generator.permutation(d) + p);
        std::sort(digits.begin(), digits.end());
        for (std::uint32_t i = 0; i < p; ++i) {
            EXPECT_EQ(digits[i], static_cast<int>(i));
        }
    }
    // Index 0 is P[0] f / (1 - f): P[0] itself in base 2, capped below 1.
    const double first = valueAt(generator, 0);
    EXPECT_EQ(first, generator.permutation(0)[0] == 0 ? 0.0 : std::nextafter(1.0, 0.0));

    // A new init draws new permutations from the continuing generator.
    std::vector<std::uint16_t> before(generator.permutation(61), generator.permutation(61) + 283);
    // The seed is 11 again, so a generator restarted from it would repeat the permutations.
    generator.init(2, 31, 2, 11);
    EXPECT_NE(before, std::vector<std::uint16_t>(generator.permutation(61), generator.permutation(61) + 283));
}

TEST(HaltonSampleGenerator, VerticesAdvanceByWholeBlocks)
{
    HaltonSampleGenerator generator(false);
    generator.init(3, 10, 1, 0);
    generator.beginPath(0); // sample 0
    PathSampleGenerator& path = generator.beginPath(0); // sample 1
    double v[3] = {-1, -1, -1};
    // A request for no values leaves the buffer and the current dimension alone.
    path.nextValues(0, v);
    EXPECT_EQ(v[0], -1.0);
    path.nextValues(1, v); // dimension 0
    // One of three dimensions is used; the next vertex still starts at 3, skipping 1 and 2.
    EXPECT_EQ(path.nextVertex(), 3);
    path.nextValues(1, v); // dimension 3, base 7: 1/7
    EXPECT_DOUBLE_EQ(v[0], 1.0 / 7);
}

TEST(HaltonSampleGenerator, StreamsPerThreadOnly)
{
    HaltonSampleGenerator generator(true);
    EXPECT_THROW(generator.beginPath(0), std::out_of_range);
    generator.init(2, 5, 4, 1);
    EXPECT_NO_THROW(generator.beginPath(3));
    // Four streams were made, so 3 is the last valid thread.
    EXPECT_THROW(generator.beginPath(4), std::out_of_range);
    EXPECT_THROW(generator.init(0, 5, 1, 1), std::invalid_argument);
    generator.reset();
    EXPECT_EQ(generator.threadCount(), 0u);
    EXPECT_THROW(generator.beginPath(0), std::out_of_range);
}

TEST(HaltonSampleGenerator, EverySampleIndexOnceAcrossThreads)
{
    HaltonSampleGenerator generator(false);
    generator.init(1, 1, 2, 0);
    std::set<double> seen;
    for (int i = 0; i < 64; ++i) {
        double v;
        generator.beginPath(i % 2).nextValues(1, &v);
        seen.insert(v);
    }
    // Different indices have different base 2 inverses, so 64 distinct values mean that no index
    // was handed out twice.
    EXPECT_EQ(seen.size(), 64u);
}

} // namespace
