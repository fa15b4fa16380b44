/*
 * Checks a texture type built on vk::Image, together with the free functions pasteWrapped and
 * fillTexels. Typed tests run the construction, copy and move rules for several element types,
 * while the rest use mostly float data. Operations that need equal sizes are given mismatched
 * partners and must throw with a fixed message. Inputs are numbered or constant per channel, so
 * that an expected value can be worked out from its position alone.
 */
#include "utils/Texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using KELMIRO::utils::Texture;

// The fixture is empty because it only carries the element type; each typed test below runs once
// per type in the list.
template <class T>
class TextureTest : public ::testing::Test
{
};

using ElementTypes =
    ::testing::Types<float, vk::half, unsigned char, int, unsigned long long, bool, unsigned short>;
TYPED_TEST_SUITE(TextureTest, ElementTypes);

TYPED_TEST(TextureTest, ConstructsZeroFilledCopiesAndConvertsToFloat)
{
    Texture<TypeParam> texture(3, 2, 1, 2);
    ASSERT_FALSE(texture.isEmpty());
    EXPECT_EQ(texture.bytesPerElement(), sizeof(TypeParam));
    texture(2, 1, 0, 1) = static_cast<TypeParam>(1);

    const Texture<TypeParam> copy(texture);
    EXPECT_EQ(copy.dimensions(), texture.dimensions());
    // The stored 1 must arrive as 1.0 for unsigned char as well, so with argument 0 the conversion
    // does not scale by the type's range.
    const vk::Image<float> floats = copy.toFloat(0);
    // The loop stops before the last element, the one set above: pixel (2, 1) of a 3 by 2 image
    // with 2 channels has channel 1 at (1 * 3 + 2) * 2 + 1 = 11 of 12 elements.
    for (std::uint64_t i = 0; i + 1 < floats.elementCount(); ++i)
        EXPECT_EQ(floats.data()[i], 0.0f) << i;
    EXPECT_EQ(floats(2, 1, 0, 1), 1.0f);
}

TYPED_TEST(TextureTest, TakesOverTheBufferOfAnImageAndLeavesItEmpty)
{
    vk::Image<TypeParam> image(2, 2, 1, 1);
    // The address is taken before the move, since the image no longer owns the buffer afterwards.
    // An equal address proves that the elements were not copied.
    const TypeParam* buffer = image.data();
    const Texture<TypeParam> texture(std::move(image));
    EXPECT_EQ(texture.data(), buffer);
    EXPECT_EQ(texture.width(), 2u);
    EXPECT_TRUE(image.isEmpty());
    EXPECT_EQ(image.dimensions(), vk::ImageDimensions{});
}

TEST(Texture, IsAnImageAddingNoData)
{
    static_assert(std::is_base_of_v<vk::Image<float>, Texture<float>>);
    // A data member added to Texture would normally make it larger than its base and fail here.
    EXPECT_EQ(sizeof(Texture<vk::half>), sizeof(vk::Image<vk::half>));
}

TEST(Texture, SizeCheckAppliesToTextures)
{
    try {
        Texture<unsigned char> texture(65537, 65537, 65537, 1025);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        // The text is compared as well as the type, so a runtime_error raised for some other
        // reason does not pass.
        EXPECT_STREQ(error.what(), "Invalid size parameters");
    }
}

} // namespace

TEST(Texture, AddsAndSubtractsElementwiseOnlyAtEqualSize)
{
    KELMIRO::utils::Texture<float> a(2, 1, 1, 2);
    KELMIRO::utils::Texture<float> b(2, 1, 1, 2);
    // Element 3 starts as 3 in a and 30 in b: one addition gives 33, and two subtractions then
    // give -27.
    for (int i = 0; i < 4; ++i) {
        a.data()[i] = static_cast<float>(i);
        b.data()[i] = 10.0f * static_cast<float>(i);
    }
    a += b;
    EXPECT_EQ(a.data()[3], 33.0f);
    a -= b;
    a -= b;
    EXPECT_EQ(a.data()[3], -27.0f);

    // The partners differ in channels, in width and height, and in depth. The second has the same
    // 4 elements as a, so comparing element counts alone would wrongly accept it.
    for (const auto& other : {KELMIRO::utils::Texture<float>(2, 1, 1, 1), KELMIRO::utils::Texture<float>(1, 2, 1, 2),
                              KELMIRO::utils::Texture<float>(2, 1, 2, 2)}) {
        try {
            a += other;
            FAIL() << "size mismatch accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Texture sizes do not match!");
        }
        EXPECT_THROW(a -= other, std::runtime_error);
    }
    EXPECT_EQ(a.data()[3], -27.0f);
}

TEST(Texture, PixelAtAddressesThePixelOrTheOnlyOne)
{
    KELMIRO::utils::Texture<float> uniform(1, 1, 1, 3);
    // A texture of a single pixel stands for a constant, so coordinates outside it still lead to
    // that pixel.
    EXPECT_EQ(uniform.pixelAt(5, 7), uniform.data());

    KELMIRO::utils::Texture<float> map(4, 3, 1, 2);
    map(2, 1, 0, 0) = 7.0f;
    ASSERT_NE(map.pixelAt(2, 1), nullptr);
    EXPECT_EQ(*map.pixelAt(2, 1), 7.0f);
    // Rows follow each other and channels are interleaved: row 1, column 2 is pixel 6, which
    // starts at element 12.
    EXPECT_EQ(map.pixelAt(2, 1), map.data() + (1 * 4 + 2) * 2);

    KELMIRO::utils::Texture<float> empty;
    EXPECT_EQ(empty.pixelAt(0, 0), nullptr);
}

namespace {

// A source whose element i holds 100 + i, so every pasted value tells where
// it came from.
vk::Image<float> numberedSource(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    vk::Image<float> source(width, height, 1, channels);
    for (std::uint64_t i = 0; i < source.elementCount(); ++i)
        source.data()[i] = 100.0f + static_cast<float>(i);
    return source;
}

} // namespace

TEST(PasteWrapped, PlacesTheSourceAtThePositionModuloTheTargetAndClipsRightAndBottom)
{
    struct Case
    {
        const char* name;
        std::pair<std::uint64_t, std::uint64_t> position;
        std::uint64_t sourceWidth, sourceHeight;
        std::uint64_t x0, y0, w, h; // expected written block
    };
    // The position wraps but the source does not: 23 modulo 20 starts at column 3, and 34 modulo
    // 10 at row 4. A source 16 wide placed at column 16 keeps 4 columns, and its 16 rows are cut
    // to the target's 10.
    const std::uint64_t W = 20, H = 10;
    const Case cases[] = {
        {"inside", {1, 2}, 3, 2, 1, 2, 3, 2},
        {"x beyond the width wraps", {W + 3, 2}, 3, 2, 3, 2, 3, 2},
        {"y beyond the height wraps", {0, 3 * H + 4}, 2, 2, 0, 4, 2, 2},
        {"clipped at the right edge", {W - 4, 0}, 16, 16, W - 4, 0, 4, H},
        {"clipped at the bottom edge", {5, H - 1}, 2, 3, 5, H - 1, 2, 1},
    };
    for (const Case& c : cases) {
        vk::Image<float> target(W, H, 1, 2);
        // The source values start at 100, so -1 marks an element that was not written.
        target.fill(-1.0f);
        const vk::Image<float> source = numberedSource(c.sourceWidth, c.sourceHeight, 2);
        KELMIRO::utils::pasteWrapped(target, c.position, source);
        // The whole target is scanned, not just the expected block, so a clipped part that
        // reappeared at the opposite edge would be caught.
        for (std::uint64_t y = 0; y < H; ++y)
            for (std::uint64_t x = 0; x < W; ++x)
                for (std::uint64_t k = 0; k < 2; ++k) {
                    const bool inside = x >= c.x0 && x < c.x0 + c.w && y >= c.y0 && y < c.y0 + c.h;
                    const float expected = inside ? source(x - c.x0, y - c.y0, 0, k) : -1.0f;
                    ASSERT_EQ(target(x, y, 0, k), expected) << c.name << " at " << x << ", " << y;
                }
    }
}

TEST(PasteWrapped, SourceWithoutDataChangesNothing)
{
    vk::Image<float> target(4, 4, 1, 1);
    target.fill(2.0f);
    KELMIRO::utils::pasteWrapped(target, {1, 1}, vk::Image<float>());
    EXPECT_TRUE(target.isUniform(0.0f));
    // A target overwritten with one other value would be uniform too, so the value itself is
    // checked as well.
    EXPECT_EQ(target(0, 0, 0, 0), 2.0f);
}

namespace {

TEST(TextureFloat, MultipliesElementwiseAndRefusesOtherSizes)
{
    Texture<float> a(2, 1, 1, 2), b(2, 1, 1, 2);
    for (int i = 0; i < 4; ++i) {
        a.data()[i] = static_cast<float>(i + 1);
        b.data()[i] = 0.5f * static_cast<float>(i);
    }
    a *= b;
    // The products are 1 * 0, 2 * 0.5, 3 * 1 and 4 * 1.5.
    EXPECT_EQ(std::vector<float>(a.data(), a.data() + 4), (std::vector<float>{0.0f, 1.0f, 3.0f, 6.0f}));
    // This has as many elements as a but swaps width and height, so the shape must be compared and
    // not the count.
    Texture<float> other(1, 2, 1, 2);
    try {
        a *= other;
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Texture sizes do not match!");
    }
}

TEST(TextureFloat, FillTexelsWritesTheLeadingChannelsOfEveryTexel)
{
    Texture<float> t(2, 2, 1, 3);
    t.fill(9.0f);
    // Two values for three channels leave the third channel at the 9 filled in before.
    KELMIRO::utils::fillTexels(t, {1.0f, 2.0f});
    for (int texel = 0; texel < 4; ++texel) {
        EXPECT_EQ(t.data()[texel * 3], 1.0f);
        EXPECT_EQ(t.data()[texel * 3 + 1], 2.0f);
        EXPECT_EQ(t.data()[texel * 3 + 2], 9.0f);
    }
    // More values than channels never write past a texel.
    Texture<float> one(1, 2, 1, 1);
    // Each texel is one element here, so both take the first value, and 5 and 6 are dropped.
    KELMIRO::utils::fillTexels(one, {4.0f, 5.0f, 6.0f});
    EXPECT_EQ(one.data()[0], 4.0f);
    EXPECT_EQ(one.data()[1], 4.0f);
}

} // namespace

TEST(PasteWrapped, TexturesKeepTheScalarScalingBesideTheElementwiseProduct)
{
    KELMIRO::utils::Texture<float> t(2, 1, 1, 1);
    t.fill(3.0f);
    // The double must select the scalar overload rather than the product of two textures, giving 3
    // * 0.5 = 1.5.
    t *= 0.5;
    EXPECT_EQ(t(1, 0, 0, 0), 1.5f);
}

TEST(TextureScale, ResizesByTheFactorAlongBothAxes)
{
    struct Case
    {
        float factor;
        int method;
        std::uint64_t width;
        std::uint64_t height;
    };
    // The start size is 6 by 4, so factor 1.5 gives 9 by 6. Factors of zero or below leave the
    // size as it is, just like factor 1.
    for (const Case& c : {Case{2.0f, 1, 12, 8}, Case{0.5f, 0, 3, 2}, Case{1.5f, 2, 9, 6}, Case{2.0f, 3, 12, 8},
                          Case{1.0f, 1, 6, 4}, Case{0.0f, 1, 6, 4}, Case{-2.0f, 1, 6, 4}}) {
        KELMIRO::utils::Texture<float> t(6, 4, 1, 5);
        // With 5 interleaved channels, i % 5 is the channel number. Each channel is therefore
        // constant, and resampling must reproduce it whichever method is chosen, within rounding.
        for (std::uint64_t i = 0; i < t.elementCount(); ++i)
            t.data()[i] = static_cast<float>(i % 5);
        t.scale(c.factor, c.method);
        ASSERT_EQ(t.width(), c.width) << c.factor << " " << c.method;
        ASSERT_EQ(t.height(), c.height);
        ASSERT_EQ(t.channels(), 5u);
        // Every pixel keeps its channel values: they are constant per channel.
        for (std::uint64_t i = 0; i < t.elementCount(); ++i)
            EXPECT_NEAR(t.data()[i], static_cast<float>(i % 5), 1e-4f) << c.factor << " " << c.method;
    }
}
