/*
 * Runs pyramidFill on small textures whose results can be worked out by hand. The cases cover the
 * converged result, single iterations, partial confidence, several channels and border modes,
 * settings under which no step runs, and failures. Hole pixels hold conspicuous values such as 99
 * or 50, so a hole value leaking into the blend would show up in the result.
 */
#include "utils/PyramidFill.h"

#include "utils/PyramidFilters.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace KELMIRO::utils {
namespace {

// A three-tap kernel reaches past both ends of a row, and past the only row when the kernel has
// height, so both axes get a rule.
constexpr int clampBoth = filterClampX | filterClampY;

Texture<float> row(const std::vector<float>& values)
{
    Texture<float> texture(values.size(), 1, 1, 1);
    std::copy(values.begin(), values.end(), texture.data());
    return texture;
}

// [1, 2, 1], not normalised: pyramidFill normalises it itself.
Texture<float> binomial()
{
    return row({1, 2, 1});
}

// A failed size check returns from this helper alone, before the loop could read past the
// texture's end; the calling test goes on.
void expectRow(const Texture<float>& texture, const std::vector<float>& expected, float tolerance, const char* why)
{
    ASSERT_EQ(texture.width(), expected.size()) << why;
    ASSERT_EQ(texture.height(), 1u) << why;
    for (std::size_t x = 0; x < expected.size(); ++x)
        EXPECT_NEAR(texture.data()[x], expected[x], tolerance) << why << " at " << x;
}

TEST(PyramidFill, FillsAHoleBetweenKnownValuesToTheSmoothedFixedPoint)
{
    // Known 0 and 4 at the ends of a row of four. The final stage settles at
    // X = K * (B V + (1 - B) X) with K = [1, 2, 1] / 4 clamped: x1 = 4/3,
    // x2 = 8/3, x0 = x1 / 4, x3 = x2 / 4 + 3.
    const Texture<float> values = row({0, 99, 99, 4});
    const Texture<float> confidence = row({1, 0, 0, 1});
    // The pyramid stages change just the starting point of the final stage, so every level count
    // must settle at the same values. Two levels take the row from 4 to 2 to 1 pixels.
    for (int levels : {0, 1, 2}) {
        Texture<float> filled;
        pyramidFill(values, filled, confidence, binomial(), levels, 1e-6f, clampBoth, 1000);
        expectRow(filled, {1.0f / 3, 4.0f / 3, 8.0f / 3, 11.0f / 3}, 1e-4f, "converged");
    }
}

TEST(PyramidFill, RunsOneIterationPerStageByHand)
{
    // Pyramid stage, one level: blend [0, 1, 1, 4]; down to [0.25, 1.75];
    // up to [0.25, 1, 1.75, 1.75]. Final stage: blend [0, 1, 1.75, 4] and
    // smooth.
    Texture<float> filled;
    pyramidFill(row({0, 99, 99, 4}), filled, row({1, 0, 0, 1}), binomial(), 1, 0.0f, clampBoth, 1);
    // The smoothing gives (0 + 0 + 1) / 4, (0 + 2 + 1.75) / 4, (1 + 3.5 + 4) / 4 and (1.75 + 8 +
    // 4) / 4.
    expectRow(filled, {0.25f, 0.9375f, 2.125f, 3.4375f}, 1e-6f, "one iteration each");
}

TEST(PyramidFill, BlendsPartlyTrustedValuesByTheirConfidence)
{
    // One pixel of value 3 trusted by half, estimate starting at 1: each
    // iteration halves the distance to 3.
    struct Case
    {
        int iterations;
        float expected;
    };
    for (const Case& c : {Case{0, 1.0f}, Case{1, 2.0f}, Case{2, 2.5f}, Case{3, 2.75f}}) {
        Texture<float> filled;
        // The kernel [1] makes smoothing an identity and reaches no neighbour, so no border flag
        // is needed. The changes 1, 0.5, 0.25 keep falling and stay above the tolerance of 0,
        // which leaves the iteration limit to end the run.
        pyramidFill(row({3}), filled, row({0.5f}), row({1}), 0, 0.0f, 0, c.iterations);
        expectRow(filled, {c.expected}, 0.0f, "iterations");
    }
}

TEST(PyramidFill, KeepsAConstantKnownFieldAcrossAHole)
{
    // 4 × 4, three channels, known 2, 5, -1 everywhere but a 2 × 2 hole.
    Texture<float> values(4, 4, 1, 3);
    Texture<float> confidence(4, 4, 1, 1);
    for (std::uint64_t y = 0; y < 4; ++y)
        for (std::uint64_t x = 0; x < 4; ++x) {
            const bool hole = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            values(x, y, 0, 0) = hole ? 50.0f : 2.0f;
            values(x, y, 0, 1) = hole ? 50.0f : 5.0f;
            values(x, y, 0, 2) = hole ? 50.0f : -1.0f;
            confidence(x, y, 0, 0) = hole ? 0.0f : 1.0f;
        }
    Texture<float> kernel(3, 3, 1, 1);
    const float weights[] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    std::copy(std::begin(weights), std::end(weights), kernel.data());
    // These modes replace an outside tap by a pixel of the image, so a constant stays constant.
    // Zero padding would pull the edges towards 0 and is left out.
    for (int flags : {clampBoth, filterMirrorX | filterMirrorY, filterWrapX | filterWrapY}) {
        Texture<float> filled;
        pyramidFill(values, filled, confidence, kernel, 1, 1e-6f, flags, 100);
        ASSERT_EQ(filled.dimensions(), values.dimensions());
        // Channels lie next to each other, so a step of 3 moves one pixel and i / 3 is the pixel
        // index.
        for (std::uint64_t i = 0; i < filled.elementCount(); i += 3) {
            EXPECT_NEAR(filled.data()[i], 2.0f, 1e-4f) << flags << " at " << i / 3;
            EXPECT_NEAR(filled.data()[i + 1], 5.0f, 1e-4f) << flags << " at " << i / 3;
            EXPECT_NEAR(filled.data()[i + 2], -1.0f, 1e-4f) << flags << " at " << i / 3;
        }
    }
}

TEST(PyramidFill, LeavesTheStartingEstimateWhenNothingCanRun)
{
    const Texture<float> values = row({0, 99, 99, 4});
    const Texture<float> confidence = row({1, 0, 0, 1});
    struct Case
    {
        float tolerance;
        int iterations;
        const char* why;
    };
    const Case cases[] = {
        {std::numeric_limits<float>::infinity(), 100, "infinite tolerance"},
        {std::numeric_limits<float>::quiet_NaN(), 100, "NaN tolerance"},
        {16777216.0f, 100, "tolerance of 2^24"},
        {0.001f, 0, "no iteration"},
    };
    for (const auto& c : cases) {
        // Starts two pixels wide, so the check also shows that the output takes the size of
        // values.
        Texture<float> filled = row({7, 7});
        pyramidFill(values, filled, confidence, binomial(), 2, c.tolerance, clampBoth, c.iterations);
        expectRow(filled, {1, 1, 1, 1}, 0.0f, c.why);
    }
}

TEST(PyramidFill, FailureLeavesTheOutputAsItWas)
{
    const Texture<float> values = row({0, 99, 99, 4});
    Texture<float> filled = row({7, 7});
    // No border flag: the first tap left of the row cannot be evaluated.
    EXPECT_THROW(pyramidFill(values, filled, row({1, 0, 0, 1}), binomial(), 1, 0.001f, 0, 100),
                 std::runtime_error);
    // Three confidence pixels against four values are rejected before any filtering, unlike the
    // case above, which fails inside the first downSample.
    EXPECT_THROW(pyramidFill(values, filled, row({1, 0, 0}), binomial(), 1, 0.001f, clampBoth, 100),
                 std::invalid_argument);
    expectRow(filled, {7, 7}, 0.0f, "untouched");
}

} // namespace
} // namespace KELMIRO::utils
