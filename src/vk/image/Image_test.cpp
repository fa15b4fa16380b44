#include "vk/image/Image.h"

#include "vk/image/MatrixArchiving.h"
#include "vk/image/testing/ArchiveBytes.h"
#include "vk/serialization/Values.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using archive_bytes::Builder;
using archive_test::archived;

// Image base: three nested objects of version 1 around the four dimensions.
Builder imageBase(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels)
{
    return Builder().obj(1, Builder().obj(1, Builder().obj(1, Builder().u64(width).u64(height)).u64(depth).u64(channels)));
}

TEST(Image, ResizeKeepsContentsForEqualDimensionsAndZeroFillsOtherwise)
{
    vk::Image<float> image(2, 1, 1, 3);
    image(1, 0, 0, 2) = 5.0f;
    image.resize(2, 1, 1, 3);
    EXPECT_EQ(image(1, 0, 0, 2), 5.0f);

    image.resize(1, 2, 1, 3);
    ASSERT_EQ(image.elementCount(), 6u);
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        EXPECT_EQ(image.data()[i], 0.0f) << i;
}

TEST(Image, AnyZeroDimensionGivesAnEmptyImage)
{
    vk::Image<float> image(4, 4, 1, 1);
    image.resize(0, 10, 1, 3);
    EXPECT_TRUE(image.isEmpty());
    EXPECT_EQ(image.dimensions(), vk::ImageDimensions{});
    EXPECT_EQ(image.elementCount(), 0u);
}

TEST(Image, OnlyTheCombinedSizeLimitIsRefusedAndLeavesTheImageAsItWas)
{
    EXPECT_NO_THROW(vk::Image<float>(70000, 1, 1, 1));
    EXPECT_NO_THROW(vk::Image<unsigned char>(100000, 1, 1, 3));

    vk::Image<float> image(1, 1, 1, 1);
    image(0, 0, 0, 0) = 2.0f;
    try {
        image.resize(65537, 65537, 65537, 1025);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid size parameters");
    }
    EXPECT_EQ(image(0, 0, 0, 0), 2.0f);
}

TEST(Image, ElementIndexInterleavesChannelsWithLayersOutermost)
{
    vk::Image<int> image(3, 2, 2, 2);
    EXPECT_EQ(image.index(1, 0, 0, 1), 3u);
    EXPECT_EQ(image.index(0, 1, 0, 0), 6u);
    EXPECT_EQ(image.index(0, 0, 1, 0), 12u);
    EXPECT_EQ(image.index(2, 1, 1, 1), 23u);
}

TEST(Image, CopiesOwnTheirElementsAndMovesLeaveTheSourceEmpty)
{
    vk::Image<float> source(2, 2, 1, 1);
    source(1, 1, 0, 0) = 4.0f;
    vk::Image<float> copy(source);
    copy(1, 1, 0, 0) = 1.0f;
    EXPECT_EQ(source(1, 1, 0, 0), 4.0f);

    vk::Image<float> assigned;
    assigned = source;
    EXPECT_EQ(assigned(1, 1, 0, 0), 4.0f);

    vk::Image<float> moved(std::move(source));
    EXPECT_EQ(moved(1, 1, 0, 0), 4.0f);
    EXPECT_TRUE(source.isEmpty());
    EXPECT_EQ(source.width(), 0u);
}

TEST(Image, FloatImageArchivesDimensionsPresenceAndElements)
{
    vk::Image<float> image(2, 1, 1, 1);
    image(0, 0, 0, 0) = 1.5f;
    image(1, 0, 0, 0) = -2.0f;
    const auto expected = Builder().obj(1, imageBase(2, 1, 1, 1).u8(1).u64(2).f32s({1.5f, -2.0f})).bytes;
    EXPECT_EQ(archived(image), expected);
}

TEST(Image, ImageWithoutBufferArchivesItsDimensionsAndAZeroByteOnly)
{
    const auto expected = Builder().obj(1, imageBase(0, 0, 0, 0).u8(0)).bytes;
    EXPECT_EQ(archived(vk::Image<float>()), expected);
}

TEST(MatrixArchiving, FloatVectorCarriesItsShapeAndStorageFlag)
{
    Eigen::VectorXf vector(2);
    vector << 380.0f, 390.0f;
    EXPECT_EQ(archived(vector), Builder().obj(1, Builder().u64(2).u64(1).u8(1).u64(2).f32s({380.0f, 390.0f})).bytes);
    EXPECT_EQ(archived(Eigen::VectorXf()), Builder().obj(1, Builder().u64(0).u64(1).u8(0)).bytes);
}

TEST(MatrixArchiving, Matrix3x3NestsItsElementsInMemoryOrder)
{
    vk::MatrixT<float, 3, 3> matrix;
    matrix << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    // Column-major: the first column comes first.
    const auto expected =
        Builder().obj(1, Builder().obj(0, Builder().f32s({1, 4, 7, 2, 5, 8, 3, 6, 9}))).bytes;
    EXPECT_EQ(archived(matrix), expected);
}

} // namespace
