/*
 * Pins down the bilinear sampler with tiny images whose results can be worked out by hand. One
 * table drives the float and the double overload through blending, clamping and wrapping. Further
 * tests cover the channel limit, layer selection, the extra precision of the double overload and
 * the two rejected inputs.
 */
#include "utils/BilinearSampling.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace KELMIRO::utils {
namespace {

// Builds a one-row, single-channel image, as wide as the list is long.
vk::Image<float> rowOf(std::initializer_list<float> values)
{
    vk::Image<float> image(values.size(), 1, 1, 1);
    std::uint64_t x = 0;
    for (float v : values)
        image(x++, 0, 0, 0) = v;
    return image;
}

// 2 x 2, one channel: row 0 = 1 3, row 1 = 5 7.
vk::Image<float> twoByTwo()
{
    vk::Image<float> image(2, 2, 1, 1);
    image(0, 0, 0, 0) = 1;
    image(1, 0, 0, 0) = 3;
    image(0, 1, 0, 0) = 5;
    image(1, 1, 0, 0) = 7;
    return image;
}

TEST(BilinearSampling, BlendsAndBordersAsTabled)
{
    struct Case
    {
        float x, y;
        bool wrapX, wrapY;
        float expected;
        const char* why;
    };
    // In row 0, which holds 1 and 3, x = -0.5 clamps to 1, but wrapped it lies halfway between the
    // last column and the first: (3 + 1) / 2 = 2.
    const Case cases[] = {
        {0, 0, false, false, 1, "pixel centre is exact"},
        {1, 1, false, false, 7, "other pixel centre is exact"},
        {0.5f, 0, false, false, 2, "halfway along x"},
        {0, 0.5f, false, false, 3, "halfway along y"},
        {0.5f, 0.5f, false, false, 4, "centre of four"},
        {0.25f, 0.75f, false, false, 0.75f * 0.25f * 1 + 0.25f * 0.25f * 3 + 0.75f * 0.75f * 5 + 0.25f * 0.75f * 7,
         "weights follow the fractions"},
        {-0.5f, 0, false, false, 1, "left of first column clamps without blending"},
        {-0.5f, 0, true, false, 2, "left of first column wraps to the last column half and half"},
        {1.5f, 0, false, false, 3, "between last column and edge blends last column with itself"},
        {1.5f, 0, true, false, 2, "between last column and edge wraps to the first"},
        {5, 0, false, false, 3, "far right clamps"},
        {-3, 0, true, false, 3, "wrapping handles negative multiples of the width"},
        {0, -0.5f, false, true, 3, "y wraps on its own flag"},
        {0, 7.25f, false, false, 5, "far below clamps to the last row"},
    };
    const auto image = twoByTwo();
    for (const auto& c : cases) {
        // Starts at -1, a value no case expects, so a call that wrote nothing would fail.
        float out = -1;
        sampleBilinear(image, c.x, c.y, &out, c.wrapX, c.wrapY, 1, 0);
        EXPECT_FLOAT_EQ(out, c.expected) << c.why;
        float outDouble = -1;
        sampleBilinear(image, double(c.x), double(c.y), &outDouble, c.wrapX, c.wrapY, 1, 0);
        EXPECT_FLOAT_EQ(outDouble, c.expected) << c.why << " (double)";
    }
}

TEST(BilinearSampling, WritesOnlyUpToTheLargestChannelCountAndReadsTheGivenLayer)
{
    vk::Image<float> image(3, 1, 2, 3);
    for (std::uint64_t x = 0; x < 3; ++x)
        for (std::uint64_t c = 0; c < 3; ++c) {
            image(x, 0, 0, c) = float(10 * x + c);
            // Layer 1 is layer 0 plus 100, which makes a read from the wrong layer obvious.
            image(x, 0, 1, c) = float(100 + 10 * x + c);
        }
    // One slot more than the image has channels, filled with a marker that shows writes past the
    // limit.
    std::vector<float> out(4, -1);
    // Halfway between pixels 1 and 2, channel 0 is (10 + 20) / 2 = 15. The limit of 1 must leave
    // out[1] untouched.
    sampleBilinear(image, 1.5f, 0.0f, out.data(), false, false, 1, 0);
    EXPECT_FLOAT_EQ(out[0], 15);
    EXPECT_EQ(out[1], -1);

    // A limit of 10 is cut to the 3 channels present, so out[3] keeps its marker. Channel 0 is
    // (100 + 110) / 2 = 105.
    sampleBilinear(image, 0.5f, 0.0f, out.data(), false, false, 10, 1);
    EXPECT_FLOAT_EQ(out[0], 105);
    EXPECT_FLOAT_EQ(out[1], 106);
    EXPECT_FLOAT_EQ(out[2], 107);
    EXPECT_EQ(out[3], -1);
}

TEST(BilinearSampling, DoubleTwinKeepsFractionsFloatWouldLose)
{
    const auto image = rowOf({0, 0, 1000});
    // Neighbouring floats just above 1 are about 1.2e-7 apart, so the 1e-9 vanishes on conversion.
    const double x = 1.0 + 1e-9; // 1 in float
    float precise = -1;
    sampleBilinear(image, x, 0.0, &precise, false, false, 1, 0);
    // Between pixel 1 (0) and pixel 2 (1000) the fraction 1e-9 gives 1000 * 1e-9 = 1e-6.
    EXPECT_NEAR(precise, 1e-6, 1e-9);
    float rounded = -1;
    sampleBilinear(image, static_cast<float>(x), 0.0f, &rounded, false, false, 1, 0);
    EXPECT_EQ(rounded, 0);
}

TEST(BilinearSampling, RejectsEmptyImageAndMissingLayer)
{
    float out = 0;
    EXPECT_THROW(sampleBilinear(vk::Image<float>(), 0.0f, 0.0f, &out, true, true, 1, 0), std::invalid_argument);
    // The image has depth 1, so layer 1 is the first index out of range.
    EXPECT_THROW(sampleBilinear(twoByTwo(), 0.0f, 0.0f, &out, false, false, 1, 1), std::invalid_argument);
}

} // namespace
} // namespace KELMIRO::utils
