#include "utils/Texture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

using KELMIRO::utils::Texture;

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
    const vk::Image<float> floats = copy.toFloat(0);
    for (std::uint64_t i = 0; i + 1 < floats.elementCount(); ++i)
        EXPECT_EQ(floats.data()[i], 0.0f) << i;
    EXPECT_EQ(floats(2, 1, 0, 1), 1.0f);
}

TYPED_TEST(TextureTest, TakesOverTheBufferOfAnImageAndLeavesItEmpty)
{
    vk::Image<TypeParam> image(2, 2, 1, 1);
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
    EXPECT_EQ(sizeof(Texture<vk::half>), sizeof(vk::Image<vk::half>));
}

TEST(Texture, SizeCheckAppliesToTextures)
{
    try {
        Texture<unsigned char> texture(65537, 65537, 65537, 1025);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid size parameters");
    }
}

} // namespace

TEST(Texture, AddsAndSubtractsElementwiseOnlyAtEqualSize)
{
    KELMIRO::utils::Texture<float> a(2, 1, 1, 2);
    KELMIRO::utils::Texture<float> b(2, 1, 1, 2);
    for (int i = 0; i < 4; ++i) {
        a.data()[i] = static_cast<float>(i);
        b.data()[i] = 10.0f * static_cast<float>(i);
    }
    a += b;
    EXPECT_EQ(a.data()[3], 33.0f);
    a -= b;
    a -= b;
    EXPECT_EQ(a.data()[3], -27.0f);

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
    EXPECT_EQ(uniform.pixelAt(5, 7), uniform.data());

    KELMIRO::utils::Texture<float> map(4, 3, 1, 2);
    map(2, 1, 0, 0) = 7.0f;
    ASSERT_NE(map.pixelAt(2, 1), nullptr);
    EXPECT_EQ(*map.pixelAt(2, 1), 7.0f);
    EXPECT_EQ(map.pixelAt(2, 1), map.data() + (1 * 4 + 2) * 2);

    KELMIRO::utils::Texture<float> empty;
    EXPECT_EQ(empty.pixelAt(0, 0), nullptr);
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
    EXPECT_EQ(std::vector<float>(a.data(), a.data() + 4), (std::vector<float>{0.0f, 1.0f, 3.0f, 6.0f}));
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
    KELMIRO::utils::fillTexels(t, {1.0f, 2.0f});
    for (int texel = 0; texel < 4; ++texel) {
        EXPECT_EQ(t.data()[texel * 3], 1.0f);
        EXPECT_EQ(t.data()[texel * 3 + 1], 2.0f);
        EXPECT_EQ(t.data()[texel * 3 + 2], 9.0f);
    }
    // More values than channels never write past a texel.
    Texture<float> one(1, 2, 1, 1);
    KELMIRO::utils::fillTexels(one, {4.0f, 5.0f, 6.0f});
    EXPECT_EQ(one.data()[0], 4.0f);
    EXPECT_EQ(one.data()[1], 4.0f);
}

} // namespace
