#include "vk/image/ImageExtrema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace vk {
namespace {

TEST(ImageExtremaTest, LargestAndSmallestOverEveryChannel)
{
    Image<float> image(2, 2, 1, 3);
    image.fill(0.5f);
    image(1, 0, 0, 2) = 7.0f; // a later channel of a later pixel
    image(0, 1, 0, 1) = -3.0f;
    image(1, 1, 0, 0) = NAN; // never beats a number found before
    EXPECT_EQ(maxValue(image), 7.0f);
    EXPECT_EQ(minValue(image), -3.0f);
}

TEST(ImageExtremaTest, ImageWithoutElementsIsRefused)
{
    const Image<float> empty;
    EXPECT_THROW(maxValue(empty), std::runtime_error);
    EXPECT_THROW(minValue(empty), std::runtime_error);
}

} // namespace
} // namespace vk
