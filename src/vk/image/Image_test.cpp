/*
 * Checks images of several element types against hand-worked values: resizing, copying,
 * conversion, flips, block copies, arithmetic and archiving, together with the archive layout of
 * Eigen vectors and matrices. Archive tests compare the bytes from archived() with bytes assembled
 * by Builder, so a change of layout fails there. Geometric tests start from counting(), which
 * numbers elements in memory order, or coordinateImage(), which writes the position into the
 * value, so a misplaced element reveals where it came from. Half images are compared with float
 * images on integers that half represents exactly, which allows plain equality.
 */
#include "vk/image/Image.h"

#include "vk/image/MatrixArchiving.h"
#include "vk/image/testing/ArchiveBytes.h"
#include "vk/serialization/Values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using archive_bytes::Builder;
using archive_test::archived;

// Image base: three nested objects of version 1 around the four dimensions.
Builder imageBase(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels)
{
    // The innermost object holds width and height, the middle one adds depth and channels, and the
    // outermost contains nothing but the middle one.
    return Builder().obj(1, Builder().obj(1, Builder().obj(1, Builder().u64(width).u64(height)).u64(depth).u64(channels)));
}

TEST(Image, ResizeKeepsContentsForEqualDimensionsAndZeroFillsOtherwise)
{
    vk::Image<float> image(2, 1, 1, 3);
    image(1, 0, 0, 2) = 5.0f;
    image.resize(2, 1, 1, 3);
    EXPECT_EQ(image(1, 0, 0, 2), 5.0f);

    // The count stays 6 while the shape changes, so the zeros below show that a different shape
    // alone discards the contents.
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
    // The nonzero arguments 10, 1 and 3 are dropped too: an empty image has four zero dimensions,
    // whichever one was zero.
    EXPECT_EQ(image.dimensions(), vk::ImageDimensions{});
    EXPECT_EQ(image.elementCount(), 0u);
}

TEST(Image, OnlyTheCombinedSizeLimitIsRefusedAndLeavesTheImageAsItWas)
{
    // No single dimension is limited to 16 bits: 70000 and 100000 both exceed 65535.
    EXPECT_NO_THROW(vk::Image<float>(70000, 1, 1, 1));
    EXPECT_NO_THROW(vk::Image<unsigned char>(100000, 1, 1, 3));

    vk::Image<float> image(1, 1, 1, 1);
    image(0, 0, 0, 0) = 2.0f;
    try {
        // The product is slightly above 2^58, which fits in 64 bits, so the refusal does not
        // depend on the element count wrapping or saturating.
        image.resize(65537, 65537, 65537, 1025);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid size parameters");
    }
    // A refused resize must leave both the old buffer and the old dimensions in place, or this
    // read would fail.
    EXPECT_EQ(image(0, 0, 0, 0), 2.0f);
}

TEST(Image, ResizeWithSourceCopiesIntoTheResizedBuffer)
{
    vk::Image<vk::half> image(2, 1, 1, 2);
    const vk::half* buffer = image.data();
    const std::vector<vk::half> source{vk::half(1.0f), vk::half(2.0f), vk::half(3.0f), vk::half(4.0f)};
    image.resize(vk::ImageDimensions{{2, 1}, 1, 2}, source.data());
    EXPECT_EQ(image.data(), buffer) << "same dimensions keep the buffer";
    EXPECT_EQ(static_cast<float>(image.data()[3]), 4.0f);

    // The new shape has 1 * 1 * 1 * 2 = 2 elements, so only the first two of the four source
    // values are taken.
    image.resize(vk::ImageDimensions{{1, 1}, 1, 2}, source.data());
    EXPECT_EQ(image.elementCount(), 2u);
    EXPECT_EQ(static_cast<float>(image.data()[1]), 2.0f);

    // With a zero dimension the source pointer does not matter: the buffer is released and data()
    // becomes null.
    image.resize(vk::ImageDimensions{{0, 1}, 1, 2}, source.data());
    EXPECT_EQ(image.data(), nullptr);
    EXPECT_EQ(image.width(), 0u);
}

TEST(Image, ElementIndexInterleavesChannelsWithLayersOutermost)
{
    vk::Image<int> image(3, 2, 2, 2);
    // In this shape a step in channel, x, y and z moves by 1, 2, 6 and 12 elements. So (1, 0, 0,
    // 1) is 2 + 1 = 3, and (2, 1, 1, 1) is 4 + 6 + 12 + 1 = 23, the last of 24.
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
    // Writing to the copy and then reading the source shows that the two do not share a buffer.
    copy(1, 1, 0, 0) = 1.0f;
    EXPECT_EQ(source(1, 1, 0, 0), 4.0f);

    vk::Image<float> assigned;
    assigned = source;
    EXPECT_EQ(assigned(1, 1, 0, 0), 4.0f);

    vk::Image<float> moved(std::move(source));
    EXPECT_EQ(moved(1, 1, 0, 0), 4.0f);
    // Reading the source after the move is deliberate: the move must reset its dimensions along
    // with its buffer, so that it is a valid empty image.
    EXPECT_TRUE(source.isEmpty());
    EXPECT_EQ(source.width(), 0u);
}

TEST(Image, FloatImageArchivesDimensionsPresenceAndElements)
{
    vk::Image<float> image(2, 1, 1, 1);
    image(0, 0, 0, 0) = 1.5f;
    image(1, 0, 0, 0) = -2.0f;
    // After the dimensions come a presence byte of 1, the element count 2 and the raw floats, all
    // inside one more object of version 1.
    const auto expected = Builder().obj(1, imageBase(2, 1, 1, 1).u8(1).u64(2).f32s({1.5f, -2.0f})).bytes;
    EXPECT_EQ(archived(image), expected);
}

TEST(Image, ImageWithoutBufferArchivesItsDimensionsAndAZeroByteOnly)
{
    // The presence byte 0 ends the image; no element count of zero follows it.
    const auto expected = Builder().obj(1, imageBase(0, 0, 0, 0).u8(0)).bytes;
    EXPECT_EQ(archived(vk::Image<float>()), expected);
}

// One element of type T converted by toFloat with the given cast type.
template <class T>
float convertedElement(T value, int valueCastType)
{
    vk::Image<T> image(1, 1, 1, 1);
    image(0, 0, 0, 0) = value;
    const vk::Image<float> result = image.toFloat(valueCastType);
    EXPECT_EQ(result.dimensions(), image.dimensions());
    return result(0, 0, 0, 0);
}

TEST(Image, ToFloatConvertsEachElementByTypeAndCastType)
{
    struct Case
    {
        const char* name;
        float actual;
        float expected;
    };
    // Cast type 0 keeps the number and 1 scales integers by their type's range. The exact
    // extremes, such as 2147483647, give 1.0f after rounding to float, and 2^63 gives 0.5f. Bool
    // and half come out the same under both types, so half -3.5 is not clamped, while float
    // accepts even 7.
    const Case cases[] = {
        {"uchar plain", convertedElement<unsigned char>(255, 0), 255.0f},
        {"uchar normalised 255", convertedElement<unsigned char>(255, 1), 1.0f},
        {"uchar normalised 0", convertedElement<unsigned char>(0, 1), 0.0f},
        {"uchar normalised 128", convertedElement<unsigned char>(128, 1), static_cast<float>(128 / 255.0)},
        {"ushort plain", convertedElement<unsigned short>(65535, 0), 65535.0f},
        {"ushort normalised", convertedElement<unsigned short>(65535, 1), 1.0f},
        {"int plain", convertedElement<int>(-7, 0), -7.0f},
        {"int normalised max", convertedElement<int>(2147483647, 1), 1.0f},
        {"int normalised min", convertedElement<int>(-2147483647 - 1, 1), -1.0f},
        {"ull plain", convertedElement<unsigned long long>(1ull << 40, 0), 1099511627776.0f},
        {"ull normalised", convertedElement<unsigned long long>(1ull << 63, 1), 0.5f},
        {"bool plain", convertedElement<bool>(true, 0), 1.0f},
        {"bool normalised", convertedElement<bool>(true, 1), 1.0f},
        {"half plain", convertedElement<vk::half>(vk::half(0.1f), 0), static_cast<float>(vk::half(0.1f))},
        {"half normalised", convertedElement<vk::half>(vk::half(-3.5f), 1), -3.5f},
        {"float ignores the cast type", convertedElement<float>(0.25f, 7), 0.25f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

template <class T>
void expectInvalidCastType()
{
    const vk::Image<T> image(2, 1, 1, 1);
    // These are the nearest values on either side of the accepted 0 and 1.
    for (const int castType : {-1, 2}) {
        try {
            (void)image.toFloat(castType);
            ADD_FAILURE() << "no exception for " << castType;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "invalid value cast type");
        }
    }
}

TEST(Image, ToFloatRefusesUnknownCastTypesForEveryNonFloatType)
{
    expectInvalidCastType<vk::half>();
    expectInvalidCastType<unsigned char>();
    expectInvalidCastType<unsigned short>();
    expectInvalidCastType<int>();
    expectInvalidCastType<unsigned long long>();
    expectInvalidCastType<bool>();
}

TEST(Image, ToFloatOfAnEmptyImageIsEmpty)
{
    EXPECT_TRUE(vk::Image<int>().toFloat(1).isEmpty());
}

TEST(Image, BytesPerElementFollowsTheElementType)
{
    EXPECT_EQ(vk::Image<float>().bytesPerElement(), 4u);
    EXPECT_EQ(vk::Image<vk::half>().bytesPerElement(), 2u);
    EXPECT_EQ(vk::Image<unsigned char>().bytesPerElement(), 1u);
    EXPECT_EQ(vk::Image<int>().bytesPerElement(), 4u);
    EXPECT_EQ(vk::Image<unsigned long long>().bytesPerElement(), 8u);
    EXPECT_EQ(vk::Image<bool>().bytesPerElement(), 1u);
    EXPECT_EQ(vk::Image<unsigned short>().bytesPerElement(), 2u);
}

TEST(Image, HalfFromFloatRoundsToNearestEvenAndOverflowsToInfinity)
{
    const std::vector<float> values = {1.0f, 0.1f, 65519.0f, 65520.0f, -1e6f, 1.0f + 0x1p-11f, 1.0f + 3 * 0x1p-11f};
    vk::Image<float> source(static_cast<std::uint64_t>(values.size()), 1, 1, 1);
    for (std::size_t i = 0; i < values.size(); ++i)
        source(i, 0, 0, 0) = values[i];
    const vk::Image<vk::half> converted(source);
    ASSERT_EQ(converted.dimensions(), source.dimensions());

    // The largest finite half is 65504 (0x7BFF). 65519 lies below the midpoint 65520 and rounds
    // down to it, while 65520 itself becomes infinity, 0x7C00. 1 + 2^-11 is halfway between 0x3C00
    // and 0x3C01 and goes to the even 0x3C00; 1 + 3 * 2^-11 is halfway between 0x3C01 and 0x3C02
    // and goes to 0x3C02.
    const std::uint16_t expectedBits[] = {0x3C00, 0x2E66, 0x7BFF, 0x7C00, 0xFC00, 0x3C00, 0x3C02};
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(converted(i, 0, 0, 0).bits(), expectedBits[i]) << values[i];
    EXPECT_TRUE(vk::Image<vk::half>(vk::Image<float>()).isEmpty());
}

TEST(Image, AssignmentFromEqualDimensionsReusesTheBuffer)
{
    vk::Image<float> target(2, 2, 1, 1);
    const float* before = target.data();
    vk::Image<float> source(2, 2, 1, 1);
    source(1, 0, 0, 0) = 3.0f;
    target = source;
    // An unchanged address shows that pointers taken from data() survive an assignment between
    // images of equal dimensions.
    EXPECT_EQ(target.data(), before);
    EXPECT_EQ(target(1, 0, 0, 0), 3.0f);
}

TEST(Image, FillSetsEveryElementAndKeepsTheSignOfZero)
{
    vk::Image<float> image(2, 2, 2, 3);
    image.fill(1.5f);
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        ASSERT_EQ(image.data()[i], 1.5f);
    image.fill(-0.0f);
    // -0.0f == 0.0f is true, so only the sign bit can tell whether the fill kept the value or
    // merely cleared the memory.
    EXPECT_TRUE(std::signbit(image(1, 1, 1, 2)));
    image.fill(0.0f);
    EXPECT_FALSE(std::signbit(image(1, 1, 1, 2)));
    EXPECT_EQ(image(1, 1, 1, 2), 0.0f);
}

TEST(Image, IsUniformComparesEveryPixelWithTheFirstWithinTolerance)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::uint64_t width;
        std::vector<float> elements; // two channels per pixel
        float tolerance;
        bool expected;
    };
    // The tolerance is inclusive: 1.25 against 1 and 1.75 against 2 both differ by exactly 0.25
    // and pass, while 1.5 against 1 fails. A NaN fails even at 1e9 when there is another pixel to
    // compare, but a lone pixel is uniform whatever it holds. An empty image is not uniform.
    const Case cases[] = {
        {"empty", 0, {}, 0.0f, false},
        {"one pixel", 1, {4.0f, 5.0f}, 0.0f, true},
        {"one pixel of NaN", 1, {nan, nan}, 0.0f, true},
        {"equal pixels", 3, {1, 2, 1, 2, 1, 2}, 0.0f, true},
        {"second channel differs", 2, {1, 2, 1, 2.5f}, 0.0f, false},
        {"within tolerance", 2, {1, 2, 1.25f, 1.75f}, 0.25f, true},
        {"beyond tolerance", 2, {1, 2, 1.5f, 2}, 0.25f, false},
        {"NaN past the first pixel", 2, {1, 2, nan, 2}, 1e9f, false},
        {"NaN in the first pixel", 2, {nan, 2, 1, 2}, 1e9f, false},
    };
    for (const Case& c : cases) {
        vk::Image<float> image(c.width, 1, 1, 2);
        // Each list must hold exactly two values per pixel of width, since the copy does not check
        // the buffer's length. For width 0 nothing is copied.
        std::copy(c.elements.begin(), c.elements.end(), image.data());
        EXPECT_EQ(image.isUniform(c.tolerance), c.expected) << c.name;
    }
}

// A float image whose elements count up from 0 in memory order.
template <class T>
vk::Image<T> counting(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels)
{
    vk::Image<T> image(width, height, depth, channels);
    // Half holds integers up to 2048 exactly, so the counts in these tests, below 50, come back
    // unchanged from a half image.
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        image.data()[i] = static_cast<T>(static_cast<float>(i));
    return image;
}

TEST(Image, FlipsExchangeRowsOrPixelsInEveryLayer)
{
    // 3 x 3 x 2 x 2: odd sizes keep the middle row and column in place.
    const vk::Image<float> original = counting<float>(3, 3, 2, 2);
    vk::Image<float> vertical = original;
    vertical.flipVertically();
    vk::Image<float> horizontal = original;
    horizontal.flipHorizontally();
    for (std::uint64_t z = 0; z < 2; ++z)
        for (std::uint64_t y = 0; y < 3; ++y)
            for (std::uint64_t x = 0; x < 3; ++x)
                for (std::uint64_t c = 0; c < 2; ++c) {
                    EXPECT_EQ(vertical(x, y, z, c), original(x, 2 - y, z, c));
                    // Channel c is compared with channel c: a pixel moves as a whole, and
                    // reversing the raw elements of a row would swap its channels.
                    EXPECT_EQ(horizontal(x, y, z, c), original(2 - x, y, z, c));
                }
}

TEST(Image, HalfFlipsMatchTheFloatFlips)
{
    vk::Image<float> floats = counting<float>(4, 2, 1, 3);
    vk::Image<vk::half> halves(floats);
    floats.flipVertically();
    floats.flipHorizontally();
    halves.flipVertically();
    halves.flipHorizontally();
    EXPECT_EQ(halves.toFloat(0)(3, 1, 0, 2), floats(3, 1, 0, 2));
    EXPECT_EQ(halves.toFloat(0)(0, 0, 0, 1), floats(0, 0, 0, 1));
    // Both flips together bring pixel (3, 1) to (0, 0), and its channel 1 was element (1 * 4 + 3)
    // * 3 + 1 = 22.
    EXPECT_EQ(floats(0, 0, 0, 1), 22.0f);
}

TEST(Image, CopyRegionCopiesABlockOfPixelsRowByRow)
{
    const vk::Image<vk::half> source(counting<float>(4, 3, 2, 2));
    vk::Image<vk::half> target(5, 4, 3, 2);
    // A 2 x 2 x 2 block from (1, 1, 0) to (3, 2, 1).
    target.copyRegion(3, 2, 1, source, 1, 1, 0, 2, 2, 2);
    for (std::uint64_t z = 0; z < 3; ++z)
        for (std::uint64_t y = 0; y < 4; ++y)
            for (std::uint64_t x = 0; x < 5; ++x)
                for (std::uint64_t c = 0; c < 2; ++c) {
                    // The block ends at the target's far corner, (4, 3, 2), so lower bounds alone
                    // describe it.
                    const bool inside = x >= 3 && y >= 2 && z >= 1;
                    // The offsets are the target corner minus the source corner, (3, 2, 1) - (1,
                    // 1, 0) = (2, 1, 1). Pixels outside the block must keep the zeros the target
                    // was created with.
                    const float expected = inside ? float(source(x - 2, y - 1, z - 1, c)) : 0.0f;
                    EXPECT_EQ(float(target(x, y, z, c)), expected) << x << ' ' << y << ' ' << z << ' ' << c;
                }
}

TEST(MatrixArchiving, FloatVectorCarriesItsShapeAndStorageFlag)
{
    Eigen::VectorXf vector(2);
    vector << 380.0f, 390.0f;
    EXPECT_EQ(archived(vector), Builder().obj(1, Builder().u64(2).u64(1).u8(1).u64(2).f32s({380.0f, 390.0f})).bytes);
    // A default VectorXf has 0 rows but still 1 column, and no storage, so the data ends with the
    // flag.
    EXPECT_EQ(archived(Eigen::VectorXf()), Builder().obj(1, Builder().u64(0).u64(1).u8(0)).bytes);
}

TEST(MatrixArchiving, Matrix3x3NestsItsElementsInMemoryOrder)
{
    vk::MatrixT<float, 3, 3> matrix;
    // Eigen's comma initializer fills row by row whatever the storage order, so the rows here are
    // 1 2 3, 4 5 6 and 7 8 9.
    matrix << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    // Column-major: the first column comes first.
    const auto expected =
        Builder().obj(1, Builder().obj(0, Builder().f32s({1, 4, 7, 2, 5, 8, 3, 6, 9}))).bytes;
    EXPECT_EQ(archived(matrix), expected);
}

TEST(Image, ScalarProductRoundsEachElementOnceFromDouble)
{
    vk::Image<float> image(3, 1, 1, 2);
    for (int i = 0; i < 6; ++i)
        image.data()[i] = static_cast<float>(i) - 2.0f;
    vk::Image<float>& result = (image *= 0.5);
    // The operator returns the image itself rather than a copy, which allows chaining.
    EXPECT_EQ(&result, &image);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(image.data()[i], (static_cast<float>(i) - 2.0f) * 0.5f);

    // 100 · 0.3 in double rounds to 30; with the factor rounded to float
    // first it would be 30.000002.
    vk::Image<float> hundred(1, 1, 1, 1);
    hundred.fill(100.0f);
    hundred *= 0.3;
    EXPECT_EQ(hundred(0, 0, 0, 0), 30.0f);

    vk::Image<float> empty;
    empty *= 2.0;
    EXPECT_TRUE(empty.isEmpty());
}

} // namespace

namespace {

// Pixel (x, y, z) holds the value 100z + 10y + x in channel 0 and its negative
// in channel 1, so every mirror shows in the values.
vk::Image<float> coordinateImage(std::uint64_t w, std::uint64_t h, std::uint64_t d)
{
    vk::Image<float> image(w, h, d, 2);
    for (std::uint64_t z = 0; z < d; ++z)
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) {
                // The decimal digits stay separate while x and y are below 10: pixel (2, 1, 1)
                // holds 112.
                image(x, y, z, 0) = static_cast<float>(100 * z + 10 * y + x);
                image(x, y, z, 1) = -image(x, y, z, 0);
            }
    return image;
}

} // namespace

TEST(Image, FlippedCopyMirrorsEveryChosenAxis)
{
    const vk::Image<float> source = coordinateImage(3, 2, 2);
    for (int mask = 0; mask < 8; ++mask) {
        // Bits 0, 1 and 2 of the mask select x, y and z, so the eight masks cover each
        // combination: 5 mirrors x and z, and 0 must give a plain copy.
        const bool fx = mask & 1, fy = mask & 2, fz = mask & 4;
        const vk::Image<float> copy = vk::Image<float>::flippedCopy(source, fx, fy, fz);
        ASSERT_EQ(copy.dimensions(), source.dimensions());
        for (std::uint64_t z = 0; z < 2; ++z)
            for (std::uint64_t y = 0; y < 2; ++y)
                for (std::uint64_t x = 0; x < 3; ++x)
                    for (std::uint64_t c = 0; c < 2; ++c)
                        EXPECT_EQ(copy(x, y, z, c), source(fx ? 2 - x : x, fy ? 1 - y : y, fz ? 1 - z : z, c))
                            << mask;
    }
}

TEST(Image, HalfFlipMatchesTheFlippedCopyForEveryFlagSet)
{
    // The odd width and depth have a middle column and layer that stay in place, while the even
    // height has none. The largest value, 232, is exact in half.
    const vk::Image<float> source = coordinateImage(3, 4, 3);
    for (int mask = 0; mask < 8; ++mask) {
        const bool fx = mask & 1, fy = mask & 2, fz = mask & 4;
        vk::Image<vk::half> flipped(source);
        flipped.flip(fx, fy, fz);
        // The expected image is mirrored in float and converted afterwards, so the in-place half
        // flip is checked against a separate route.
        const vk::Image<vk::half> expected(vk::Image<float>::flippedCopy(source, fx, fy, fz));
        for (std::uint64_t i = 0; i < expected.elementCount(); ++i)
            ASSERT_EQ(float(flipped.data()[i]), float(expected.data()[i])) << "mask " << mask << " element " << i;
    }
    vk::Image<vk::half> single(coordinateImage(2, 2, 1));
    const vk::Image<vk::half> before = single;
    // With a single layer there is nothing to exchange, so a depth flip must change nothing.
    single.flipDepth();
    for (std::uint64_t i = 0; i < before.elementCount(); ++i)
        EXPECT_EQ(float(single.data()[i]), float(before.data()[i]));
}

TEST(Image, AssignCopiesDimensionsAndElementsAndIgnoresItself)
{
    const vk::Image<float> source = coordinateImage(2, 3, 1);
    // The target starts with another shape and 25 elements against the source's 12, so assign()
    // must replace the dimensions as well as the values.
    vk::Image<float> target(5, 5, 1, 1);
    target.assign(source);
    ASSERT_EQ(target.dimensions(), source.dimensions());
    EXPECT_EQ(target(1, 2, 0, 1), -21.0f);
    // Self-assignment must not release or clear the buffer it is about to read.
    target.assign(target);
    EXPECT_EQ(target(1, 2, 0, 1), -21.0f);
}

TEST(Image, RegionMeanAveragesEachChannelOverTheBox)
{
    const vk::Image<float> image = coordinateImage(4, 4, 2);
    std::vector<double> means;
    // The box is given as its corner (1, 2, 1) followed by its extent 2 x 2 x 1; the means come
    // back one per channel.
    image.regionMean(means, 1, 2, 1, 2, 2, 1);
    ASSERT_EQ(means.size(), 2u);
    // Rows 2..3, columns 1..2 of layer 1: 100 + 25 + 1.5.
    EXPECT_DOUBLE_EQ(means[0], 126.5);
    EXPECT_DOUBLE_EQ(means[1], -126.5);
    // Columns 3 and 4 are asked for, but the last column is 3, so the box is refused rather than
    // clipped.
    EXPECT_THROW(image.regionMean(means, 3, 0, 0, 2, 1, 1), std::out_of_range);
}

TEST(Image, SubtractPerChannelShiftsEveryPixel)
{
    vk::Image<float> image = coordinateImage(2, 2, 1);
    image.subtractPerChannel({1.0f, -2.0f});
    // Pixel (1, 1) starts as 11 and -11: 11 - 1 = 10, and -11 - (-2) = -9.
    EXPECT_EQ(image(1, 1, 0, 0), 10.0f);
    EXPECT_EQ(image(1, 1, 0, 1), -9.0f);
    // One value for two channels is refused; the list must match the channel count.
    EXPECT_THROW(image.subtractPerChannel({1.0f}), std::invalid_argument);
}

TEST(Image, FloatBlockCopiesPlaceTheBlockAndRefuseBlocksOutsideEitherImage)
{
    const vk::Image<float> source = coordinateImage(4, 3, 2);
    vk::Image<float> target(5, 5, 2, 2);
    target.copyRegion(1, 2, 1, source, 2, 1, 0, 2, 2, 1);
    // Target (1, 2, 1) receives source (2, 1, 0), value 12, and the block's opposite corner
    // receives source (3, 2, 0), whose channel 1 is -23.
    EXPECT_EQ(target(1, 2, 1, 0), 12.0f);
    EXPECT_EQ(target(2, 3, 1, 1), -23.0f);
    EXPECT_EQ(target(0, 2, 1, 0), 0.0f);

    vk::Image<float> rect(3, 3, 1, 2);
    rect.copyRectangle(1, 1, source, 0, 0, 0, 0);
    EXPECT_EQ(rect(1, 1, 0, 0), 0.0f);
    rect.copyRectangle(0, 0, source, 1, 1, 1, 1);
    // Source pixel (2, 2), value 22, arrives one column and one row past the target corner, while
    // pixel (2, 2) of the target keeps its zero.
    EXPECT_EQ(rect(1, 1, 0, 0), 22.0f);
    EXPECT_EQ(rect(2, 2, 0, 0), 0.0f);

    struct Case
    {
        std::uint64_t dx, dy, dz, sx, sy, sz, w, h, d;
        const char* why;
    };
    // The first case needs columns 4 and 5 of a target five wide. In the last, 2^64 - 1 plus a
    // depth of 2 wraps to 1, which would pass a test that only compares the sum with the source's
    // depth of 2.
    const Case cases[] = {
        {4, 0, 0, 0, 0, 0, 2, 1, 1, "past the target's width"},
        {0, 0, 0, 3, 0, 0, 2, 1, 1, "past the source's width"},
        {0, 0, 0, 0, 2, 0, 1, 2, 1, "past the source's height"},
        {0, 0, 2, 0, 0, 0, 1, 1, 1, "past the target's depth"},
        {0, 0, 0, 0, 0, ~0ull, 1, 1, 2, "wrapping offset"},
    };
    for (const Case& c : cases)
        EXPECT_THROW(target.copyRegion(c.dx, c.dy, c.dz, source, c.sx, c.sy, c.sz, c.w, c.h, c.d), std::out_of_range)
            << c.why;
    vk::Image<float> threeChannels(5, 5, 1, 3);
    // The block fits both images, so the mismatch of three channels against two is what must be
    // refused.
    EXPECT_THROW(threeChannels.copyRegion(0, 0, 0, source, 0, 0, 0, 1, 1, 1), std::out_of_range);
    vk::Image<vk::half> halfTarget(2, 2, 1, 2);
    const vk::Image<vk::half> halfSource(source);
    EXPECT_THROW(halfTarget.copyRegion(1, 0, 0, halfSource, 0, 0, 0, 2, 1, 1), std::out_of_range);
    // A block of zero width is accepted as a copy of nothing and must not throw.
    target.copyRegion(0, 0, 0, source, 0, 0, 0, 0, 3, 1);
}
