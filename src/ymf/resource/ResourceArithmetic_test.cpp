/*
 * Tests arithmetic between two resources through applyOperator and the -= operator, with a texture
 * or a uniform value on either side. Small helpers build constant-valued levels, wrap them into
 * textures or uniforms and read a level back, so the expected numbers can be worked out by hand.
 * The cases cover how operands are matched in pixel size, physical extent, wavelengths, colour
 * specification and mip level before their values are combined. They also pin down what the left
 * operand keeps after a failure or while its layer is shared.
 */
#include "ymf/resource/Resource.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"

#include <gtest/gtest.h>

#include <vector>

namespace ymf::resource {
namespace {

using Level = Resource::Level;

// The length of pixel sets the channel count, and the same values are repeated over the whole
// level, so a check may read any position.
Level arithmeticFilled(std::uint64_t width, std::uint64_t height, std::vector<float> pixel)
{
    Level image(width, height, 1, pixel.size());
    for (std::uint64_t p = 0; p < width * height; ++p)
        std::copy(pixel.begin(), pixel.end(), image.data() + p * pixel.size());
    return image;
}

// All levels go into a single layer, so passing several of them builds a mip chain rather than
// several layers. The size is physical and independent of the pixel counts.
Resource arithmeticTexture(std::vector<Level> levels, Resource::PhysicalSize size = {10.0, 10.0},
                 const ResourceType& type = ResourceType::Lobe)
{
    Resource r(1, type, size, TextureOrigin::TOP_LEFT, true);
    r.appendLayer(std::make_shared<Resource::Layer>(std::move(levels)), {}, {});
    return r;
}

Resource arithmeticUniform(std::vector<float> values, const ResourceType& type = ResourceType::Lobe)
{
    Resource r(0, type, {0.0, 0.0}, {}, false);
    r.assignImage(values);
    return r;
}

// Reads the first layer only. The reference points into that layer, so the resource has to stay
// alive and keep the layer while it is used.
const Level& levelOf(const Resource& r, std::size_t k = 0)
{
    return r.getLayers().front()->at(k);
}

TEST(ResourceArithmetic, TextureWithUniformColourActsPerChannel)
{
    Resource a = arithmeticTexture({arithmeticFilled(8, 8, {1.0f, 2.0f, 3.0f})}, {10.0, 10.0}, ResourceType::Color);
    a.setColorSpec(colorSpecSRGB_E());
    Resource b = arithmeticUniform({2.0f, 4.0f, 0.5f}, ResourceType::Color);
    b.setColorSpec(nonSpectralColorSpecSRGB_E());

    struct Case
    {
        ResourceOperatorType operation;
        float expected[3];
    };
    // The third channel combines 3 with 0.5, which tells the operators and the operand order
    // apart: 1.5 for mul, 3.5 for add, 2.5 for sub and 6 for div.
    const Case cases[] = {
        {ResourceOperatorType::mul, {2.0f, 8.0f, 1.5f}},
        {ResourceOperatorType::add, {3.0f, 6.0f, 3.5f}},
        {ResourceOperatorType::sub, {-1.0f, -2.0f, 2.5f}},
        {ResourceOperatorType::div, {0.5f, 0.5f, 6.0f}},
    };
    for (const auto& c : cases) {
        // A fresh copy per case, because applyOperator writes its result into the left operand.
        Resource r = a;
        ASSERT_TRUE(r.applyOperator(b, c.operation)) << c.operation;
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(levelOf(r)(7, 3, 0, k), c.expected[k]) << c.operation;
        EXPECT_EQ(r.getColorSpec(), colorSpecSRGB_E());
        EXPECT_EQ(r.getPhysicalWidth(), 10.0);
        EXPECT_EQ(r.getTextureOrigin(), TextureOrigin::TOP_LEFT);
    }
}

TEST(ResourceArithmetic, UniformPlusTextureBecomesTheTexture)
{
    Resource texture64 = arithmeticTexture({arithmeticFilled(64, 64, {0.25f})}, {12.0, 7.0});
    texture64.setDimensionNames({L"V", L"U", L"Height"});
    // The uniform is on the left here, so it has to take over pixel size, physical size and
    // dimension data from the right operand, while its value still counts: 1 + 0.25 = 1.25.
    Resource r = arithmeticUniform({1.0f});
    ASSERT_TRUE(r.applyOperator(texture64, ResourceOperatorType::add));
    EXPECT_TRUE(r.isSpatial());
    EXPECT_EQ(levelOf(r).dimensions(), (vk::ImageDimensions{{64, 64}, 1, 1}));
    EXPECT_FLOAT_EQ(levelOf(r)(63, 0, 0, 0), 1.25f);
    EXPECT_EQ(r.getPhysicalWidth(), 12.0);
    EXPECT_EQ(r.getPhysicalHeight(), 7.0);
    EXPECT_EQ(r.getDimensionNames(), texture64.getDimensionNames());
    EXPECT_EQ(r.getDimensionOrders(), texture64.getDimensionOrders());
}

TEST(ResourceArithmetic, DifferentExtentsAreReadAtTheLargerOne)
{
    // Each pixel holds its own column number, which makes a repeated column recognisable in the
    // result.
    Level left(10, 10, 1, 1);
    for (std::uint64_t x = 0; x < 10; ++x)
        for (std::uint64_t y = 0; y < 10; ++y)
            left(x, y, 0, 0) = static_cast<float>(x);
    Resource r = arithmeticTexture({left}, {10.0, 10.0});
    const Resource wide = arithmeticTexture({arithmeticFilled(20, 10, {100.0f})}, {20.0, 10.0});
    ASSERT_TRUE(r.applyOperator(wide, ResourceOperatorType::add));
    EXPECT_EQ(levelOf(r).width(), 20u);
    EXPECT_EQ(r.getPhysicalWidth(), 20.0);
    // Both textures have one pixel per physical unit, so the left one is repeated to 20 columns
    // instead of being stretched. Column 13 reads left column 3 and gives 103. Exact comparison
    // works because whole pixels are copied without interpolation.
    for (std::uint64_t x = 0; x < 20; ++x)
        EXPECT_EQ(levelOf(r)(x, 4, 0, 0), 100.0f + static_cast<float>(x % 10)) << x;
}

TEST(ResourceArithmetic, SpectralOperandsMeetOnCommonWavelengths)
{
    Resource a = arithmeticUniform({1, 1, 1, 1, 1}, ResourceType::Color);
    a.setColorSpec(makeSpectralColorSpec(std::vector<float>{400, 450, 500, 550, 600}, "a"));
    Resource b = arithmeticUniform({2, 2, 2}, ResourceType::Color);
    b.setColorSpec(makeSpectralColorSpec(std::vector<float>{450, 500, 550}, "b"));
    ASSERT_TRUE(a.applyOperator(b, ResourceOperatorType::mul));
    ASSERT_TRUE(a.getColorSpec());
    // The result gets a new specification, named neither "a" nor "b", holding just the wavelengths
    // both operands have. 400 and 600 drop out, leaving three channels of 1 * 2 = 2.
    EXPECT_EQ(a.getColorSpec()->getName(), "spectral");
    ASSERT_TRUE(a.getColorSpec()->isSpectral());
    const auto& wavelengths = dynamic_cast<const SpectralColorSpec&>(*a.getColorSpec()).getWavelengths();
    EXPECT_EQ(std::vector<float>(wavelengths.begin(), wavelengths.end()), (std::vector<float>{450, 500, 550}));
    ASSERT_EQ(levelOf(a).channels(), 3u);
    EXPECT_FLOAT_EQ(levelOf(a)(0, 0, 0, 1), 2.0f);
}

TEST(ResourceArithmetic, SpectralMeetsRgbWithoutReconstructionInRgb)
{
    Resource rgb = arithmeticTexture({arithmeticFilled(2, 2, {0.5f, 0.5f, 0.5f})}, {1.0, 1.0}, ResourceType::Color);
    rgb.setColorSpec(colorSpecSRGB_E());
    Resource spectral = arithmeticUniform({1, 1, 1}, ResourceType::Color);
    spectral.setColorSpec(makeSpectralColorSpec(std::vector<float>{450, 550, 650}, "s"));
    // The expectations below depend on this: without a spectral reconstruction RGB cannot be
    // raised to wavelengths, so the common specification is the RGB one in either operand order.
    ASSERT_FALSE(colorSpecSRGB_E()->hasSpectralReconstruction(true));
    EXPECT_EQ(commonColorSpec(rgb, spectral), colorSpecSRGB_E());
    EXPECT_EQ(commonColorSpec(spectral, rgb), colorSpecSRGB_E());
    const Resource lobe = arithmeticUniform({1});
    EXPECT_FALSE(commonColorSpec(lobe, lobe));
    EXPECT_EQ(commonColorSpec(lobe, rgb), colorSpecSRGB_E());
}

TEST(ResourceArithmetic, SubtractionChainsLeftToRight)
{
    Resource a = arithmeticTexture({arithmeticFilled(4, 4, {10.0f})});
    const Resource b = arithmeticTexture({arithmeticFilled(4, 4, {3.0f})});
    const Resource c = arithmeticUniform({2.0f});
    a -= b;
    a -= c;
    // 10 - 3 = 7, then 7 - 2 = 5. Grouping from the right would give 10 - (3 - 2) = 9.
    EXPECT_FLOAT_EQ(levelOf(a)(1, 2, 0, 0), 5.0f);
}

TEST(ResourceArithmetic, EveryLevelIsComputedFromTheOriginalLeftLevel)
{
    Resource r = arithmeticTexture({arithmeticFilled(8, 8, {2.0f})});
    const Resource right = arithmeticTexture({arithmeticFilled(8, 8, {3.0f}), arithmeticFilled(4, 4, {5.0f}), arithmeticFilled(2, 2, {7.0f})});
    ASSERT_TRUE(r.applyOperator(right, ResourceOperatorType::mul));
    ASSERT_EQ(r.maxMipLevelCount(), 3u);
    EXPECT_FLOAT_EQ(levelOf(r, 0)(0, 0, 0, 0), 6.0f);
    // The left operand has no second level, so its 8 by 8 level is used again and, being larger
    // than the right one's 4 by 4, sets the size.
    EXPECT_EQ(levelOf(r, 1).width(), 8u);
    // 2 * 5 = 10 from the original left value. Starting from the level 0 result of 6 would give
    // 30.
    EXPECT_FLOAT_EQ(levelOf(r, 1)(0, 0, 0, 0), 10.0f);
    EXPECT_FLOAT_EQ(levelOf(r, 2)(0, 0, 0, 0), 14.0f);
}

TEST(ResourceArithmetic, FailureLeavesTheLeftOperandUnchanged)
{
    const Resource original = arithmeticTexture({arithmeticFilled(4, 4, {1.0f, 2.0f})});
    Resource r = original;
    EXPECT_FALSE(r.applyOperator(arithmeticTexture({arithmeticFilled(4, 4, {1.0f})}), ResourceOperatorType::lookup));
    // A value-initialised operator has to be refused just like lookup, which is no per-pixel
    // arithmetic.
    EXPECT_FALSE(r.applyOperator(arithmeticTexture({arithmeticFilled(4, 4, {1.0f})}), ResourceOperatorType{}));
    // A depth that cannot be brought to the left operand's fails.
    Level deep(4, 4, 2, 2);
    EXPECT_FALSE(r.applyOperator(arithmeticTexture({deep}), ResourceOperatorType::add));
    EXPECT_FALSE(r.applyOperator(arithmeticUniform({1.0f, 2.0f, 3.0f}), ResourceOperatorType::add));
    // The failed calls above all ran on the same r, so one exact comparison at the end shows that
    // none of them left a partial result.
    EXPECT_TRUE(r.valuesMatch(levelOf(original), 0.0));
}

} // namespace
} // namespace ymf::resource

namespace ymf::resource {
namespace {

TEST(ResourceArithmetic, ASharedLayerIsNotChangedUnderItsOtherOwner)
{
    Resource owner = arithmeticTexture({arithmeticFilled(4, 4, {2.0f})});
    Resource sharing(1, ResourceType::Lobe, {10.0, 10.0}, TextureOrigin::TOP_LEFT, false);
    // Both resources now hold the same layer pointer, so an in-place product would also turn the
    // owner's 2 into 6.
    sharing.appendLayer(owner.getLayers().front(), {}, {});
    ASSERT_TRUE(sharing.applyOperator(arithmeticTexture({arithmeticFilled(4, 4, {3.0f})}), ResourceOperatorType::mul));
    EXPECT_FLOAT_EQ(levelOf(sharing)(1, 1, 0, 0), 6.0f);
    EXPECT_FLOAT_EQ(levelOf(owner)(1, 1, 0, 0), 2.0f);

    // Unshared, a resource multiplied by itself squares in place.
    Resource alone = arithmeticTexture({arithmeticFilled(4, 4, {3.0f})});
    // Left and right are the same object here, so the operator must cope with reading the values
    // it is replacing.
    ASSERT_TRUE(alone.applyOperator(alone, ResourceOperatorType::mul));
    EXPECT_FLOAT_EQ(levelOf(alone)(3, 3, 0, 0), 9.0f);
}

} // namespace
} // namespace ymf::resource
