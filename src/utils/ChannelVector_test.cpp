/*
 * Tests the channel statistics and the container that carries them. The images hold simple
 * repeating values, so sums and means are small whole numbers that compare exactly. Other cases
 * choose magnitudes at which float and double accumulation give different answers, and the
 * container is taken through copies and moves on both sides of its inline capacity.
 */
#include "utils/ChannelVector.h"

#include "vk/image/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

using KELMIRO::utils::ChannelVector;

// Copies through begin() and end(), so comparing the result checks the size as well as the values.
std::vector<float> values(const ChannelVector& vector)
{
    return {vector.begin(), vector.end()};
}

// A width x height x depth image whose every pixel holds 1, 2, ... channels.
vk::Image<float> constantPixels(std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                                std::uint64_t channels)
{
    vk::Image<float> image(width, height, depth, channels);
    // With 3 channels, the elements in memory order run 1, 2, 3, 1, 2, 3, giving each pixel the
    // same content.
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        image.data()[i] = static_cast<float>(i % channels + 1);
    return image;
}

TEST(ChannelStatistics, SumAndMeanPerChannelOverAllPixelsAndLayers)
{
    struct Case
    {
        const char* name;
        vk::Image<float> image;
        std::vector<float> sum;
        std::vector<float> mean;
    };
    // Each sum is the channel value times the pixel count: 3 x 1 x 2 has 6 pixels, so its channels
    // sum to 6, 12, 18, 24, 30. Five channels also exceed the inline capacity.
    const Case cases[] = {
        {"2 x 2 x 1 x 3", constantPixels(2, 2, 1, 3), {4, 8, 12}, {1, 2, 3}},
        {"3 x 1 x 2 x 5 (heap)", constantPixels(3, 1, 2, 5), {6, 12, 18, 24, 30}, {1, 2, 3, 4, 5}},
        {"single channel", constantPixels(4, 1, 1, 1), {4}, {1}},
        {"empty", vk::Image<float>(), {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(values(KELMIRO::utils::channelSum(c.image)), c.sum) << c.name;
        EXPECT_EQ(values(KELMIRO::utils::channelMean(c.image)), c.mean) << c.name;
    }
}

TEST(ChannelStatistics, SumAccumulatesInFloat)
{
    // 2^24 + 1 + 1 stays 2^24 in float; a double accumulator would give 2^24 + 2.
    vk::Image<float> image(3, 1, 1, 1);
    image(0, 0, 0, 0) = 16777216.0f;
    // Floats are 2 apart from 2^24 upwards, so adding 1 lands on a tie that rounds back to 2^24,
    // both times.
    image(1, 0, 0, 0) = 1.0f;
    image(2, 0, 0, 0) = 1.0f;
    EXPECT_EQ(KELMIRO::utils::channelSum(image)[0], 16777216.0f);
}

TEST(ChannelVector, CopiesAndMovesKeepTheValuesInlineOrOnTheHeap)
{
    // 2 and 3 fit inline, 4 is the first count to use the heap, and 9 is well beyond it.
    for (const std::size_t count : {std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{9}}) {
        ChannelVector original(count);
        for (std::size_t i = 0; i < count; ++i)
            original[i] = static_cast<float>(i) + 0.5f;
        const std::vector<float> expected = values(original);

        ChannelVector copy(original);
        EXPECT_NE(copy.data(), original.data());
        EXPECT_EQ(values(copy), expected) << count;

        ChannelVector assigned;
        assigned = copy;
        EXPECT_EQ(values(assigned), expected) << count;

        ChannelVector moved(std::move(copy));
        EXPECT_EQ(values(moved), expected) << count;
        // A moved-from vector must report itself empty, whichever storage it used.
        EXPECT_TRUE(copy.empty());

        // Starts with one value, so the assignment has to replace existing contents and size.
        ChannelVector moveAssigned(1);
        moveAssigned = std::move(moved);
        EXPECT_EQ(values(moveAssigned), expected) << count;
        // Writing to the end of the chain of copies and moves must not reach the original, which
        // shows that they share no storage.
        moveAssigned[0] = -1.0f;
        EXPECT_EQ(original[0], 0.5f);
    }
}

TEST(ChannelStatistics, MeanValueAveragesEveryElementInDouble)
{
    EXPECT_DOUBLE_EQ(KELMIRO::utils::meanValue(constantPixels(3, 2, 2, 3)), 2.0);

    // 1e8 + 1 + ... cancels in float; in double the mean is exact.
    vk::Image<float> image(4, 1, 1, 1);
    // The sum is 1e8 + 1 - 1e8 + 3 = 4, so the mean is 1. In float the first 1 would be lost and
    // the mean would be 0.75.
    const float elements[] = {1e8f, 1.0f, -1e8f, 3.0f};
    std::copy(std::begin(elements), std::end(elements), image.data());
    EXPECT_DOUBLE_EQ(KELMIRO::utils::meanValue(image), 1.0);
}

} // namespace
