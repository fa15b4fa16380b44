/*
 * Checks that a view converts elements on access, follows its image's current buffer and refuses
 * access once the dimensions differ. The image is written or resized after the view is made, so a
 * view that had copied elements or kept an old pointer would fail.
 */
#include "vk/image/ImageView.h"

#include "vk/image/Image.h"
#include "vk/image/ImageAddition.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

TEST(ImageView, ReadsTheImageElementsConvertedAndSharesItsDimensions)
{
    vk::Image<float> image(3, 2, 2, 2);
    image(2, 1, 1, 1) = 0.1f;
    image(1, 0, 1, 0) = -4.0f;

    const vk::ImageView<double, float> wide(image);
    EXPECT_EQ(wide.dimensions(), image.dimensions());
    // The expected value is the float nearest 0.1 widened to double, which differs from the double
    // literal 0.1.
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

TEST(ImageView, IteratesTheConvertedElementsInStorageOrder)
{
    vk::Image<float> image(2, 1, 1, 1);
    image(0, 0, 0, 0) = 0.5f;
    image(1, 0, 0, 0) = 1.0f;
    const vk::ImageView<double, float> view(image);
    // The start value 0.0 makes the sum a double: (0.5 + 1.0) / 2 = 0.75.
    EXPECT_EQ(std::accumulate(view.begin(), view.end(), 0.0) / static_cast<double>(image.elementCount()), 0.75);

    image *= 2.0;
    image += -1.0f;
    // 0.5 * 2 - 1 = 0 and 1 * 2 - 1 = 1, read through the view made before both changes.
    EXPECT_EQ(std::vector<double>(view.begin(), view.end()), (std::vector<double>{0.0, 1.0}));

    vk::Image<float> empty;
    empty += 1.0f;
    EXPECT_TRUE(empty.isEmpty());
}

TEST(ImageView, IndexingReadsTheCurrentBufferAndRefusesWhatIsNotThere)
{
    vk::Image<float> image(2, 1, 1, 1);
    const vk::ImageView<double, float> view(image);
    // Away and back: same dimensions, a new buffer.
    image.resize(5, 3, 1, 1);
    image.resize(2, 1, 1, 1);
    image(1, 0, 0, 0) = 3.0f;
    EXPECT_EQ(view(1, 0, 0, 0), 3.0);
    EXPECT_EQ(view[1], 3.0);

    EXPECT_THROW(view(2, 0, 0, 0), std::out_of_range);
    // Channel 1 of pixel 0 would be flat element 1, which exists, so only a check of each
    // coordinate catches it.
    EXPECT_THROW(view(0, 0, 0, 1), std::out_of_range);
    EXPECT_THROW(view[2], std::out_of_range);
    image.resize(3, 1, 1, 1);
    // Index 0 is still in range, so the exception can only come from the dimension check.
    EXPECT_THROW(view[0], std::runtime_error);
    EXPECT_THROW(view(0, 0, 0, 0), std::runtime_error);
}

TEST(ImageView, IteratorsOfAResizedImageThrow)
{
    vk::Image<float> image(2, 2, 1, 1);
    const vk::ImageView<double, float> view(image);
    image.resize(2, 2, 1, 1); // same dimensions: still valid
    EXPECT_NO_THROW(view.begin());

    image.resize(3, 2, 1, 1);
    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list.
    for (const auto& call : {+[](const vk::ImageView<double, float>& v) { v.begin(); },
                             +[](const vk::ImageView<double, float>& v) { v.end(); }}) {
        try {
            call(view);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Image of current view must not be resized.");
        }
    }
}

} // namespace
