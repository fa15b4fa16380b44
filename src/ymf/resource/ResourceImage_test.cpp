/*
 * Checks how a Resource turns its stored float levels into the image a caller asks for: shape,
 * channel count, physical extent, row origin and colour spec, then layer merging and mip-mapped
 * sampling. Most cases build a resource from hand-made pixels through imageTexture and call
 * getImage with a local Level as buffer. The answer is a pointer: null on failure, the resource's
 * own level when nothing has to change, or the caller's buffer. Where pixels are coded by
 * position, one float tells which row, column and channel it came from.
 */
#include "ymf/resource/Resource.h"

#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <gtest/gtest.h>

#include <vector>

namespace ymf::resource {
namespace {

using Level = Resource::Level;

// Codes the position into the value, so pixel (3, 2) in channel 1 holds 2031. Values are distinct
// up to 100 columns and 10 channels; beyond that x = 100, y = 0 would read the same as x = 0, y =
// 1.
Level imageCoded(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    Level image(width, height, 1, channels);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            for (std::uint64_t c = 0; c < channels; ++c)
                image(x, y, 0, c) = static_cast<float>(1000 * y + 10 * x + c);
    return image;
}

// Puts the images into one layer as its mip levels, level 0 first. The default extent of 10 by 10
// and the TOP_LEFT origin are what the extent and origin cases below measure against.
Resource imageTexture(std::vector<Level> levels, Resource::PhysicalSize size = {10.0, 10.0},
                 const ResourceType& type = ResourceType::Lobe, const TextureOrigin& origin = TextureOrigin::TOP_LEFT)
{
    Resource r(1, type, size, origin, true);
    r.appendLayer(std::make_shared<Resource::Layer>(std::move(levels)), {}, {});
    return r;
}

vk::ImageDimensions imageDims(std::uint64_t w, std::uint64_t h, std::uint64_t c)
{
    return {{w, h}, 1, c};
}

TEST(ResourceImage, UnchangedLevelIsTheResourcesOwnImageUnlessACopyIsAsked)
{
    const Resource r = imageTexture({imageCoded(4, 3, 2)});
    Level image;
    // The asked origin equals the stored one and no shape, extent, spec or copy is wanted, so the
    // result points into r and lives no longer than r's layer.
    const Level* own = r.getImage(image, TextureOrigin::TOP_LEFT, 0, false, std::nullopt, std::nullopt, {}, false);
    EXPECT_EQ(own, &r.getLayers().front()->front());
    // With the copy flag set, the result has to be the caller's buffer although the requested
    // shape matches the stored one.
    const Level* copy = r.getImage(image, {}, 0, true, imageDims(4, 3, 2), std::nullopt, {}, false);
    ASSERT_EQ(copy, &image);
    EXPECT_EQ(image(3, 2, 0, 1), 2031.0f);
    EXPECT_FALSE(r.getImage(image, {}, 1, false, std::nullopt, std::nullopt, {}, false)) << "no level 1";
    EXPECT_FALSE(r.getImage(image, {}, 0, false, imageDims(4, 3, 0), std::nullopt, {}, false)) << "no channels";
}

TEST(ResourceImage, ChannelsBroadcastOnlyFromOneChannel)
{
    Level image;
    const Resource one = imageTexture({imageCoded(4, 4, 1)});
    // A single stored channel may be spread over three: pixel (2, 1) codes 1020, and channel 2
    // must repeat that instead of reading 1022.
    const Level* result = one.getImage(image, {}, 0, false, imageDims(4, 4, 3), std::nullopt, {}, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->channels(), 3u);
    EXPECT_EQ((*result)(2, 1, 0, 0), 1020.0f);
    EXPECT_EQ((*result)(2, 1, 0, 2), 1020.0f);

    const Resource two = imageTexture({imageCoded(4, 4, 2)});
    EXPECT_FALSE(two.getImage(image, {}, 0, false, imageDims(4, 4, 3), std::nullopt, {}, false));
}

TEST(ResourceImage, UniformDataStayOnePixelUnlessForcedSpatial)
{
    Resource uniform(0, ResourceType::Lobe, {0.0, 0.0}, {}, false);
    uniform.assignImage({1.0f, 2.0f, 3.0f});
    Level image;
    // Uniform data ignore the requested 64 by 64 and come back one pixel wide; the last argument,
    // true in the second call, is what spreads them over the full shape.
    const Level* flat = uniform.getImage(image, {}, 0, false, vk::ImageDimensions{{64, 64}, 1, 3}, std::nullopt, {},
                                         false);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->width(), 1u);
    const Level* forced = uniform.getImage(image, {}, 0, false, vk::ImageDimensions{{64, 64}, 1, 3}, std::nullopt,
                                           {}, true);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->width(), 64u);
    EXPECT_EQ((*forced)(63, 40, 0, 2), 3.0f);
}

TEST(ResourceImage, LargerPhysicalExtentRepeatsTheTexture)
{
    Level source = imageCoded(100, 100, 1);
    const Resource r = imageTexture({source});
    Level image;
    // The stored 100 pixels cover 10 units, so 200 pixels over 20 units keep ten pixels per unit.
    // Column x + 100 then lies in the second repeat: (113, 57) must equal source(13, 57), which is
    // 57130.
    const Level* result = r.getImage(image, {}, 0, false, imageDims(200, 100, 1), Resource::PhysicalSize{20.0, 10.0}, {},
                                     false);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->width(), 200u);
    for (std::uint64_t y : {0u, 57u, 99u})
        for (std::uint64_t x : {0u, 13u, 99u}) {
            EXPECT_EQ((*result)(x + 100, y, 0, 0), source(x, y, 0, 0));
            EXPECT_EQ((*result)(x, y, 0, 0), source(x, y, 0, 0));
        }
}

TEST(ResourceImage, SmallerPhysicalExtentCropsTheTopLeftAndEnlargesIt)
{
    Level source(100, 100, 1, 1);
    // A crop of 5 out of 10 units is 50 of 100 pixels, exactly the quadrant of ones. Cropping
    // another corner, or filtering across the edge at 50, would bring in fives and break the
    // uniformity checks.
    for (std::uint64_t y = 0; y < 100; ++y)
        for (std::uint64_t x = 0; x < 100; ++x)
            source(x, y, 0, 0) = x < 50 && y < 50 ? 1.0f : 5.0f;
    const Resource r = imageTexture({source});
    Level image;
    const Level* result =
        r.getImage(image, {}, 0, false, std::nullopt, Resource::PhysicalSize{5.0, 5.0}, {}, false);
    ASSERT_TRUE(result);
    // Without a target shape the crop is enlarged back to the level's size.
    EXPECT_EQ(result->width(), 100u);
    EXPECT_TRUE(result->isUniform(0.0f));
    EXPECT_EQ((*result)(0, 0, 0, 0), 1.0f);
    result = r.getImage(image, {}, 0, false, imageDims(50, 50, 1), Resource::PhysicalSize{5.0, 5.0}, {}, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->width(), 50u);
    EXPECT_TRUE(result->isUniform(0.0f));
}

TEST(ResourceImage, PixelSizesBeyondTheLimitGiveNoImage)
{
    const Resource r = imageTexture({imageCoded(100, 100, 1)});
    Level image;
    // At ten pixels per unit, 1e9 asks for 1e10 columns. For 1e300 and infinity no 64-bit integer
    // can hold the count, so the limit has to be judged before a conversion to an integer.
    for (const double mm : {1e9, 1e300, std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(r.getImage(image, {}, 0, false, std::nullopt, Resource::PhysicalSize{mm, 10.0}, {}, false))
            << mm;
    EXPECT_FALSE(resampleToPhysicalSize(imageCoded(4, 4, 1), {1.0, 1.0}, {1e12, 1e12}, image, std::nullopt));
}

TEST(ResourceImage, OtherOriginReversesRowsButNeverASingleRow)
{
    const Resource r = imageTexture({imageCoded(3, 4, 1)}, {10.0, 10.0}, ResourceType::Lobe, TextureOrigin::BOTTOM_LEFT);
    Level image;
    const Level* flipped = r.getImage(image, TextureOrigin::TOP_LEFT, 0, false, std::nullopt, std::nullopt, {}, false);
    ASSERT_EQ(flipped, &image);
    // Output row y is stored row 3 - y while x stays, so row 0 reads 3010.
    for (std::uint64_t y = 0; y < 4; ++y)
        EXPECT_EQ(image(1, y, 0, 0), 1000.0f * (3 - y) + 10.0f);

    const Resource row = imageTexture({imageCoded(3, 1, 1)}, {10.0, 10.0}, ResourceType::Lobe, TextureOrigin::BOTTOM_LEFT);
    EXPECT_EQ(row.getImage(image, TextureOrigin::TOP_LEFT, 0, false, std::nullopt, std::nullopt, {}, false),
              &row.getLayers().front()->front());

    // Equal values only when the comparison sees the same orientation.
    auto other = std::make_shared<Resource>(imageTexture({imageCoded(3, 4, 1)}));
    // Both resources store the same numbers, but other is TOP_LEFT and r is BOTTOM_LEFT, so their
    // rows differ once seen in one orientation.
    EXPECT_FALSE(r.isEqualTo(other));
    auto same = std::make_shared<Resource>(r);
    EXPECT_TRUE(r.isEqualTo(same));
}

TEST(ResourceImage, ColourConversionToTheRequestedSpec)
{
    Resource r = imageTexture({imageCoded(2, 2, 3)}, {10.0, 10.0}, ResourceType::Color);
    r.setColorSpec(colorSpecSRGB_E());
    Level image;
    const Level* xyz = r.getImage(image, {}, 0, false, std::nullopt, std::nullopt, colorSpecXYZ_E(), false);
    ASSERT_EQ(xyz, &image);
    float expected[3];
    // The pointer to channel 0 is read on through channels 1 and 2, which relies on the channels
    // of a pixel lying side by side in memory.
    const float* stored = &r.getLayers().front()->front()(1, 1, 0, 0);
    r.colorTransformTo(colorSpecXYZ_E())->apply(stored, 3, stored + 3, expected, 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(image(1, 1, 0, c), expected[c]);
    // A target shape whose channels the transform does not give fails.
    EXPECT_FALSE(r.getImage(image, {}, 0, false, imageDims(2, 2, 4), std::nullopt, colorSpecXYZ_E(), false));
}

TEST(ResourceImage, MergingLayersSamplesAllIntoOneLevel)
{
    Level rgba(256, 256, 1, 4);
    rgba.fill(0.25f);
    Level single(64, 64, 1, 1);
    single.fill(0.75f);
    Resource r = imageTexture({rgba});
    r.appendLayer(std::make_shared<Resource::Layer>(1, single), {}, {});
    ASSERT_TRUE(r.mergeLayers());
    ASSERT_EQ(r.getLayers().size(), 1u);
    const Level& merged = r.getLayers().front()->front();
    // The layer appended first gives channels 0 to 3 and the second gives channel 4. The 64 by 64
    // layer is enlarged to the 256 by 256 of the other.
    EXPECT_EQ(merged.dimensions(), (vk::ImageDimensions{{256, 256}, 1, 5}));
    EXPECT_FLOAT_EQ(merged(200, 17, 0, 3), 0.25f);
    EXPECT_FLOAT_EQ(merged(200, 17, 0, 4), 0.75f);

    // Several layers also join in getImage, each resampled to the target.
    Resource joined = imageTexture({rgba});
    joined.appendLayer(std::make_shared<Resource::Layer>(1, single), {}, {});
    Level image;
    const Level* result = joined.getImage(image, {}, 0, false, std::nullopt, std::nullopt, {}, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->dimensions(), merged.dimensions());
    EXPECT_FLOAT_EQ((*result)(5, 250, 0, 4), 0.75f);
}

TEST(ResourceImage, TrilinearSampleBlendsNeighbouringLevels)
{
    Level fine(4, 4, 1, 1);
    fine.fill(1.0f);
    Level coarse(2, 2, 1, 1);
    coarse.fill(3.0f);
    const Resource r = imageTexture({fine, coarse});
    float value = 0.0f;
    // Footprint of 1.5 texels of level 0: lod = log2(1.5).
    ASSERT_TRUE(r.sampleMipMapped(&value, 1, 0.5, 0.5, {1.5 / 4, 0}, {0, 1.5 / 4}, {}, true));
    // f is about 0.585, so the blend is 0.585 * 3 + 0.415 * 1 = 2.17; picking just the nearest
    // level would give 1 or 3.
    const float f = static_cast<float>(std::log2(1.5));
    EXPECT_NEAR(value, f * 3.0f + (1.0f - f) * 1.0f, 1e-5);
    EXPECT_FALSE(r.sampleMipMapped(&value, 1, 0.5, 0.5, {std::nan(""), 0}, {0, 0.1}, {}, true));
    // Asking for two channels of a one-channel resource fails here, where getImage would repeat
    // the one channel.
    EXPECT_FALSE(r.sampleMipMapped(&value, 2, 0.5, 0.5, {0.1, 0}, {0, 0.1}, {}, true));
}

} // namespace
} // namespace ymf::resource
