#include "fitting/carpaint/FlakePatchDefects.h"

#include <gtest/gtest.h>

namespace {

using KELMIRO::fitting::carpaint::texsynth::hasBrightClusters;
using KELMIRO::fitting::carpaint::texsynth::hasIntensityGradient;

vk::Image<float> constantImage(std::uint64_t w, std::uint64_t h, std::uint64_t c, float value)
{
    vk::Image<float> image(w, h, 1, c);
    image.fill(value);
    return image;
}

// Left half 0, right half 1 (all channels): the 2 × 2 blocks spread over the
// whole value range.
vk::Image<float> halfBrightImage(std::uint64_t size)
{
    vk::Image<float> image(size, size, 1, 2);
    for (std::uint64_t y = 0; y < size; ++y)
        for (std::uint64_t x = size / 2; x < size; ++x)
            image(x, y, 0, 0) = image(x, y, 0, 1) = 1.0f;
    return image;
}

TEST(FlakePatchTests, IntensityGradientComparesBlockSpreadWithTheScaledRange)
{
    const vk::Image<float> split = halfBrightImage(12);
    struct Case
    {
        const vk::Image<float>& image;
        bool fine;
        float minimumRange;
        float factor;
        bool expected;
        const char* why;
    };
    const vk::Image<float> flat = constantImage(12, 12, 3, 0.4f);
    const Case cases[] = {
        {flat, false, 0.0f, 1.0f, false, "constant image: spread and range 0"},
        {flat, true, 0.0f, 100.0f, false, "constant image, fine"},
        {split, false, 0.0f, 0.0f, false, "factor 0 switches the test off"},
        {split, false, 0.0f, 0.99f, true, "spread 1 above range 1 × 0.99"},
        {split, false, 0.0f, 1.0f, false, "spread equal to the range is not above it"},
        {split, false, 2.0f, 0.45f, true, "minimum range 2 × 0.45 = 0.9 < 1"},
        {split, false, 3.0f, 0.45f, false, "minimum range 3 × 0.45 = 1.35 > 1"},
        // 3 × 3 blocks of 4 columns: block columns 0, 0.5 and 1.
        {split, true, 0.0f, 1.99f, true, "fine: range halved, 1 > 0.995"},
        {split, true, 0.0f, 2.0f, false, "fine: 1 is not above 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hasIntensityGradient(c.image, c.fine, c.minimumRange, c.factor), c.expected) << c.why;
}

TEST(FlakePatchTests, BrightClustersNeedTwentyCentresWithManyBrightNeighbours)
{
    // A 5 × 5 clump in a 20 × 20 image: with a 3 × 3 window 9 inner pixels
    // have 8 neighbours, 12 edge pixels 5 and 4 corners 3: 5.76 on average.
    vk::Image<float> clump = constantImage(20, 20, 1, 0.1f);
    for (int y = 6; y < 11; ++y)
        for (int x = 6; x < 11; ++x)
            clump(x, y, 0, 0) = 1.0f;
    EXPECT_TRUE(hasBrightClusters(clump, 0.5f, 3, 5.7f));
    EXPECT_FALSE(hasBrightClusters(clump, 0.5f, 3, 5.76f));
    EXPECT_FALSE(hasBrightClusters(clump, 0.5f, 1, 0.0f)) << "window 1 leaves no neighbours";
    EXPECT_FALSE(hasBrightClusters(clump, 0.5f, 0, 0.0f)) << "window 0 has r = 0 too, so no neighbours";

    // 19 bright pixels in one row: too few whatever their neighbours.
    vk::Image<float> row = constantImage(30, 5, 1, 0.0f);
    for (int x = 1; x < 20; ++x)
        row(x, 2, 0, 0) = 1.0f;
    EXPECT_FALSE(hasBrightClusters(row, 0.5f, 3, 0.0f));
    row(20, 2, 0, 0) = 1.0f;
    EXPECT_TRUE(hasBrightClusters(row, 0.5f, 3, 1.0f)) << "20 centres with 1.9 neighbours on average";

    // Pixels on the border are never centres but count as neighbours: a
    // bright top row under a 3 × 3 window gives row 1 its neighbours only.
    vk::Image<float> border = constantImage(25, 4, 1, 0.0f);
    for (int x = 0; x < 25; ++x) {
        border(x, 0, 0, 0) = 1.0f;
        border(x, 1, 0, 0) = 1.0f;
    }
    // 23 centres in row 1 (columns 1..23), each with 2 row-1 and 3 row-0
    // neighbours.
    EXPECT_TRUE(hasBrightClusters(border, 0.5f, 3, 4.9f));
    EXPECT_FALSE(hasBrightClusters(border, 0.5f, 3, 5.0f));
}

} // namespace
