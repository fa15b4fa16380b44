#include "vk/image/ImageView.h"

#include "vk/image/Image.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageView, ReadsTheImageElementsConvertedAndSharesItsDimensions)
{
    vk::Image<float> image(3, 2, 2, 2);
    image(2, 1, 1, 1) = 0.1f;
    image(1, 0, 1, 0) = -4.0f;

    const vk::ImageView<double, float> wide(image);
    EXPECT_EQ(wide.dimensions(), image.dimensions());
    EXPECT_EQ(wide(2, 1, 1, 1), static_cast<double>(0.1f));
    EXPECT_EQ(wide(1, 0, 1, 0), -4.0);
    EXPECT_EQ(wide[image.index(1, 0, 1, 0)], -4.0);

    const vk::ImageView<float, float> same(image);
    EXPECT_EQ(same(2, 1, 1, 1), 0.1f);
    // The view follows later writes to the image.
    image(0, 0, 0, 0) = 7.0f;
    EXPECT_EQ(same(0, 0, 0, 0), 7.0f);
}

TEST(ImageView, ViewOfAnEmptyImageIsEmpty)
{
    const vk::Image<float> empty;
    const vk::ImageView<double, float> view(empty);
    EXPECT_TRUE(view.isEmpty());
    EXPECT_EQ(view.width(), 0u);
}

} // namespace
