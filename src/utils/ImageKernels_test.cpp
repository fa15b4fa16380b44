/*
 * Checks the Gaussian kernel's size, sum, symmetry and falloff, and the channel copy's indexing
 * and clamping. Falloff is tested as a ratio to the centre value, which removes the normalisation
 * and leaves the bare exponential.
 */
#include "utils/ImageKernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KELMIRO::utils::copyImageChannel;
using KELMIRO::utils::makeGaussianKernel;

TEST(ImageKernels, GaussianKernelOfAnEvenSizeIsOddNormalisedAndPeaked)
{
    vk::Image<float> k;
    makeGaussianKernel(4, k, 0.0);
    ASSERT_EQ(k.width(), 5u);
    ASSERT_EQ(k.height(), 5u);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < k.elementCount(); ++i)
        sum += k.data()[i];
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_EQ(*std::max_element(k.data(), k.data() + 25), k(2, 2, 0, 0));
    EXPECT_FLOAT_EQ(k(0, 2, 0, 0), k(2, 0, 0, 0));
    // The picked sigma is 1.1 in coordinates normalised by h = 2.
    const double a = 2.0 * 1.1f * 1.1f;
    // This pixel lies at u = -1, v = 0, so the exponent is -1 / a. The corner below has u = v =
    // -1, which doubles it.
    EXPECT_NEAR(k(0, 2, 0, 0) / k(2, 2, 0, 0), std::exp(-1.0 / a), 1e-6);
    EXPECT_NEAR(k(0, 0, 0, 0) / k(2, 2, 0, 0), std::exp(-2.0 / a), 1e-6);

    // A given sigma is used as it is; size 3 stays 3.
    makeGaussianKernel(3, k, 0.5);
    // The image still has its 5 × 5 shape from above, so this also covers resizing a used kernel.
    ASSERT_EQ(k.width(), 3u);
    // With sigma 0.5 the divisor 2 * sigma * sigma is 0.5.
    EXPECT_NEAR(k(0, 1, 0, 0) / k(1, 1, 0, 0), std::exp(-1.0 / 0.5), 1e-6);

    for (const std::uint64_t tooSmall : {0u, 1u})
        EXPECT_THROW(makeGaussianKernel(tooSmall, k, 0.0), std::invalid_argument) << tooSmall;
}

TEST(ImageKernels, CopiesOneChannelClampingChannelIndices)
{
    vk::Image<float> source(2, 2, 1, 3);
    for (std::uint64_t i = 0; i < source.elementCount(); ++i)
        source.data()[i] = static_cast<float>(i);
    // Four pixels like the source but in another shape, which the copy accepts.
    vk::Image<float> target(4, 1, 1, 2);
    copyImageChannel(target, 1, 7, source);  // source channel 7 is its last, 2
    for (std::uint64_t p = 0; p < 4; ++p) {
        // Pixel 2 takes source element 2 * 3 + 2 = 8. The target's other channel must keep its
        // initial zeros.
        EXPECT_EQ(target.data()[p * 2 + 1], static_cast<float>(p * 3 + 2));
        EXPECT_EQ(target.data()[p * 2], 0.0f);
    }
    copyImageChannel(target, 9, 0, source);  // target channel 9 is its last, 1
    // Element 3 is channel 1 of pixel 1, filled from source element 1 * 3 + 0.
    EXPECT_EQ(target.data()[3], 3.0f);

    vk::Image<float> smaller(3, 1, 1, 3);
    // Three pixels against four are refused in either direction.
    EXPECT_THROW(copyImageChannel(target, 0, 0, smaller), std::invalid_argument);
    EXPECT_THROW(copyImageChannel(smaller, 0, 0, target), std::invalid_argument);
}

} // namespace
