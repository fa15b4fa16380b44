/*
 * Checks texture lookup, colour conversion, summary queries and copying on small in-memory
 * resources. Most lookup tests fill their pixels from coordinates, so an expected number names the
 * texel and channel that must be read, and a wrong row, column or channel shows up in the failure
 * message. Lookups take normalised u and v, scale them by the level's size and then clamp or wrap,
 * and the tests pick coordinates where these choices give different texels. The colour tests
 * compare a converted lookup with a raw lookup followed by the same transform, so they hold no
 * colour constants of their own.
 */
#include "ymf/resource/Resource.h"

#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/testing/YmfTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ymf::resource {
namespace {

using Level = Resource::Level;

// Element value encodes position: 100 * y + 10 * x + c.
Level codedImage(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    // The digits stay readable only while x and c are below 10. In a 4 x 4 image with two
    // channels, 321 can only be row 3, column 2, channel 1.
    Level image(width, height, 1, channels);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            for (std::uint64_t c = 0; c < channels; ++c)
                image(x, y, 0, c) = static_cast<float>(100 * y + 10 * x + c);
    return image;
}

Resource texture(std::vector<Level> levels, const ResourceType& type = ResourceType::Lobe,
                 const TextureOrigin& origin = TextureOrigin::TOP_LEFT)
{
    // The levels become one layer in the order given, finest first, so index 0 is the level that
    // lookups at level 0 read.
    Resource r(1, type, {10.0, 10.0}, origin, true);
    r.appendLayer(std::make_shared<Resource::Layer>(std::move(levels)), {}, {});
    return r;
}

TEST(ResourceEditing, AppendImageLayerAddsALayerOfItsOwnCopy)
{
    Resource r(1, ResourceType::Lobe, {10.0, 10.0}, TextureOrigin::TOP_LEFT, true);
    r.appendLayer(std::make_shared<Resource::Layer>(1, codedImage(4, 2, 1)), {}, {});
    vk::Image<float> image = codedImage(4, 2, 1);
    r.appendImageLayer(image, {}, {});
    // Changing the caller's image after the append is what tells a copy from a reference: texel
    // (1, 1) was coded 110, and the layer must still return that.
    image(1, 1, 0, 0) = -1.0f;

    ASSERT_EQ(r.getLayers().size(), 2u);
    const Resource::Layer& added = *r.getLayers()[1];
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0](1, 1, 0, 0), 110.0f) << "the layer holds a copy, not the caller's image";
    EXPECT_NE(r.getLayers()[0], r.getLayers()[1]);
}

TEST(ResourceLookup, NearestTexelAddressingPerWrapModeAndOrigin)
{
    struct Case
    {
        float u, v;
        bool wrap;
        TextureOrigin requested;
        float expected; // coded value of channel 0
        const char* why;
    };
    // 4 x 4, one channel, stored with origin BOTTOM_LEFT.
    const Resource r = texture({codedImage(4, 4, 1)}, ResourceType::Lobe, TextureOrigin::BOTTOM_LEFT);
    // With four texels, u = 0.3 is column floor(1.2) = 1. Clamped mirroring uses 1 - v, so v = 0.1
    // gives floor(3.6) = row 3 and the value 310. Wrapped mirroring of 0.6 gives floor(-2.4) = -3,
    // which is row 1 modulo 4. An empty requested origin reads without mirroring: the first case
    // expects 30, where a flip would give 330.
    const Case cases[] = {
        {1.0f, 0.0f, false, {}, 30.0f, "u = 1 clamps to the last column"},
        {1.0f, 0.0f, true, {}, 0.0f, "u = 1 wraps to column 0"},
        {-0.25f, 0.0f, true, {}, 30.0f, "u = -0.25 wraps to column 3"},
        {-0.25f, 0.0f, false, {}, 0.0f, "u = -0.25 clamps to column 0"},
        {0.3f, 0.1f, false, TextureOrigin::TOP_LEFT, 310.0f, "other origin reads row floor(4 (1 - v)) = 3"},
        {0.3f, 0.1f, false, TextureOrigin::BOTTOM_LEFT, 10.0f, "same origin: no mirror"},
        {0.3f, 0.1f, true, TextureOrigin::TOP_LEFT, 310.0f, "wrapped mirror is -v: row floor(-0.4) mod 4 = 3"},
        {0.3f, 0.6f, true, TextureOrigin::TOP_LEFT, 110.0f, "wrapped mirror of 0.6: row 1"},
    };
    for (const auto& c : cases) {
        // Reset for each case, so a lookup that writes nothing cannot pass on the previous case's
        // value.
        float value = -1.0f;
        EXPECT_TRUE(r.getValuesAt(&value, 1, c.u, c.v, c.requested, 0, false, c.wrap)) << c.why;
        EXPECT_EQ(value, c.expected) << c.why;
    }
}

// Both resources hold the same pixels and differ only in type. Texel centres lie at half steps, so
// 0.5 * 4 = 2.0 falls midway between the centres 1.5 and 2.5. Interpolation averages 110, 120, 210
// and 220 to 165, while the nearest lookup takes floor(2.0) = 2 on both axes and returns 220.
TEST(ResourceLookup, AnisoRotationIsReadNearestEvenWhenInterpolationIsAsked)
{
    const Resource aniso = texture({codedImage(4, 4, 1)}, ResourceType::AnisoRotation);
    const Resource lobe = texture({codedImage(4, 4, 1)}, ResourceType::Lobe);
    float a = 0.0f, b = 0.0f;
    ASSERT_TRUE(aniso.getValuesAt(&a, 1, 0.5f, 0.5f, {}, 0, true, false));
    ASSERT_TRUE(lobe.getValuesAt(&b, 1, 0.5f, 0.5f, {}, 0, true, false));
    EXPECT_EQ(a, 220.0f);
    EXPECT_FLOAT_EQ(b, 165.0f); // between texels 1 and 2 on both axes
}

TEST(ResourceLookup, OneChannelAnswersAnyCountAndTooFewChannelsFail)
{
    const Resource one = texture({codedImage(2, 2, 1)});
    float values[3] = {-1, -1, -1};
    // A single channel is repeated into each requested value: u = 0.75 is column 1 and v = 0.25 is
    // row 0, hence 10 three times.
    ASSERT_TRUE(one.getValuesAt(values, 3, 0.75f, 0.25f, {}, 0, false, false));
    EXPECT_EQ(values[0], 10.0f);
    EXPECT_EQ(values[1], 10.0f);
    EXPECT_EQ(values[2], 10.0f);

    const Resource two = texture({codedImage(2, 2, 2)});
    // Repetition applies to one channel only. Two channels cannot fill three values, and the
    // lookup reports this by returning false instead of padding.
    EXPECT_FALSE(two.getValuesAt(values, 3, 0.75f, 0.25f, {}, 0, false, false));
}

// Values come in layer order, the two channels of the first layer and then the one of the second.
// The layers differ in size, 4 x 4 and 1 x 1, so the same u and v must be scaled for each layer
// separately. Here v = 0.9 flips to 0.1, which is row 0, and u = 0.9 is column 3.
TEST(ResourceLookup, LayersConcatenateAndAUniformLayerAnswersEverywhere)
{
    Resource r = texture({codedImage(4, 4, 2)});
    Level uniform(1, 1, 1, 1);
    uniform(0, 0, 0, 0) = 7.0f;
    r.appendLayer(std::make_shared<Resource::Layer>(1, uniform), {}, {});
    float values[3];
    ASSERT_TRUE(r.getValuesAt(values, 3, 0.9f, 0.9f, TextureOrigin::BOTTOM_LEFT, 0, false, false));
    EXPECT_EQ(values[0], 30.0f); // row 0 after the flip, column 3
    EXPECT_EQ(values[1], 31.0f);
    EXPECT_EQ(values[2], 7.0f);
    EXPECT_EQ(r.getChannelCount(), 3u);
    EXPECT_EQ(r.getShape(0).channels, 3u);
}

TEST(ResourceLookup, NonFiniteCoordinatesFailWithoutReading)
{
    const Resource r = texture({codedImage(4, 4, 1)});
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const float x : bad) {
        for (const bool interpolate : {false, true}) {
            // The sentinel must survive both calls: a rejected coordinate leaves the output buffer
            // untouched. Between them the two calls cover a bad u with wrapping and a bad v with
            // clamping.
            float value = -1.0f;
            EXPECT_FALSE(r.getValuesAt(&value, 1, x, 0.5f, {}, 0, interpolate, true));
            EXPECT_FALSE(r.getValuesAt(&value, 1, 0.5f, x, {}, 0, interpolate, false));
            EXPECT_EQ(value, -1.0f);
        }
    }
    // Huge finite coordinates still land on a texel.
    float value = -1.0f;
    // Scaled by the width, 1e30 is far outside the range of a 64-bit integer, and converting such
    // a float to an integer is undefined in C++. The coordinate therefore has to be limited while
    // it is still a float. Clamping gives column 3 and row 0, so 30; for the wrapped call below
    // only success is checked.
    EXPECT_TRUE(r.getValuesAt(&value, 1, 1e30f, -1e30f, {}, 0, false, false));
    EXPECT_EQ(value, 30.0f);
    EXPECT_TRUE(r.getValuesAt(&value, 1, 1e30f, -1e30f, {}, 0, false, true));
}

// An empty layer is treated as a misuse and throws, unlike bad coordinates or a wrong channel
// count, which make the lookup return false.
TEST(ResourceLookup, ALayerWithoutLevelsIsAnOutOfRangeError)
{
    Resource r(1, ResourceType::Lobe, {1.0, 1.0}, {}, false);
    r.appendLayer(std::make_shared<Resource::Layer>(), {}, {});
    float value;
    EXPECT_THROW(r.getValuesAt(&value, 1, 0.5f, 0.5f, {}, 0, false, false), std::out_of_range);
}

TEST(ResourceColor, ConvertedLookupUsesTheCachedTransform)
{
    Resource r = texture({codedImage(2, 2, 3)}, ResourceType::Color);
    r.setColorSpec(colorSpecSRGB_E());
    const auto transform = r.colorTransformTo(colorSpecXYZ_E());
    ASSERT_TRUE(transform);
    // Asking again for the same target must give the same transform object, not merely an equal
    // one.
    EXPECT_EQ(r.colorTransformTo(colorSpecXYZ_E()), transform);
    EXPECT_EQ(r.getConvertedChannelCount(colorSpecXYZ_E()), 3u);

    float stored[3], expected[3], converted[3];
    // The reference result is built in two steps, a raw read of texel (1, 1) with the values 110,
    // 111 and 112, then the transform. The converted lookup has to agree with it.
    ASSERT_TRUE(r.getValuesAt(stored, 3, 0.75f, 0.75f, {}, 0, false, false));
    transform->apply(stored, 3, stored + 3, expected, 3);
    ASSERT_TRUE(r.getConvertedValuesAt(converted, 3, 0.75f, 0.75f, {}, 0, false, colorSpecXYZ_E(), false));
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(converted[c], expected[c]);
    // The output channel count of the transform is required.
    EXPECT_FALSE(r.getConvertedValuesAt(converted, 2, 0.75f, 0.75f, {}, 0, false, colorSpecXYZ_E(), false));

    // The own spec is an identity: values come unconverted.
    EXPECT_FALSE(r.colorTransformTo(colorSpecSRGB_E()));
    // No transform is returned when the target equals the own spec, yet the lookup still succeeds.
    // A null transform therefore does not by itself mean failure.
    ASSERT_TRUE(r.getConvertedValuesAt(converted, 3, 0.75f, 0.75f, {}, 0, false, colorSpecSRGB_E(), false));
    EXPECT_EQ(converted[2], stored[2]);

    // A different spec drops the cache; the same one keeps it.
    const auto rebuilt = r.colorTransformTo(colorSpecXYZ_E());
    // Setting an equal spec must not invalidate the cached transform. Without a spec there is
    // nothing to convert from, so the last request yields none.
    r.setColorSpec(colorSpecSRGB_E());
    EXPECT_EQ(r.colorTransformTo(colorSpecXYZ_E()), rebuilt);
    r.setColorSpec(nullptr);
    EXPECT_FALSE(r.colorTransformTo(colorSpecXYZ_E()));
}

TEST(ResourceColor, ChannelMismatchWarnsAndFallsBackOnlyForThreeChannels)
{
    {
        // 4 stored channels under a 3-channel spec: read unconverted.
        Resource r = texture({codedImage(2, 2, 4)}, ResourceType::Color);
        r.setColorSpec(colorSpecSRGB_E());
        // The capture has to be in place before the first converted lookup, because the warning is
        // issued once: two lookups follow and the count must still be 1.
        testing::CapturedLog log;
        float values[3];
        // Texel (1, 0) holds 10, 11, 12 and 13. The three values asked for are the first three,
        // unconverted, and the fourth channel is left out.
        ASSERT_TRUE(r.getConvertedValuesAt(values, 3, 0.75f, 0.25f, {}, 0, false, colorSpecXYZ_E(), false));
        EXPECT_EQ(values[0], 10.0f);
        EXPECT_EQ(values[2], 12.0f);
        EXPECT_TRUE(r.getConvertedValuesAt(values, 3, 0.75f, 0.25f, {}, 0, false, colorSpecXYZ_E(), false));
        EXPECT_EQ(log.count("Resource (4 channels) has a non-matching color spec (3 channels)"), 1);
        EXPECT_FALSE(log.contains("assuming"));
    }
    {
        // 3 stored channels under a 5-wavelength spec: read as "sRGB,E".
        Resource r = texture({codedImage(2, 2, 3)}, ResourceType::Color);
        r.setColorSpec(makeSpectralColorSpec(std::vector<float>{400, 450, 500, 550, 600}, "five"));
        testing::CapturedLog log;
        const auto transform = r.colorTransformTo(colorSpecXYZ_E());
        EXPECT_TRUE(log.contains(
            "Resource (3 channels) has a non-matching color spec (5 channels), assuming sRGB,E instead"));
        ASSERT_TRUE(transform);
        // The fallback is checked through its matrix: it must equal the one that the sRGB,E spec
        // itself produces for the same target.
        float m[9], expected[9];
        ASSERT_TRUE(transform->getMatrix(m));
        ASSERT_TRUE(colorSpecSRGB_E()->transformTo(*colorSpecXYZ_E(), 1, 1)->getMatrix(expected));
        for (int i = 0; i < 9; ++i)
            EXPECT_FLOAT_EQ(m[i], expected[i]);
    }
}

TEST(ResourceColor, LongSpectraConvertThroughAHeapBuffer)
{
    std::vector<float> wavelengths;
    // Gives 81 wavelengths from 380 to 780 in steps of 5, so each lookup has to gather 81 input
    // channels before it can write three.
    for (int i = 0; i < 81; ++i)
        wavelengths.push_back(380.0f + 5.0f * i);
    Level image(2, 2, 1, wavelengths.size());
    // A constant image makes the interpolated, wrapped lookup return 0.5 in each channel wherever
    // it samples, so the expected colour can be computed from a flat spectrum without repeating
    // the interpolation.
    image.fill(0.5f);
    Resource r = texture({image}, ResourceType::Color);
    r.setColorSpec(makeSpectralColorSpec(wavelengths, "long"));
    const auto transform = r.colorTransformTo(colorSpecXYZ_E());
    ASSERT_TRUE(transform);
    ASSERT_EQ(transform->inputChannels(), wavelengths.size());
    std::vector<float> flat(wavelengths.size(), 0.5f);
    float expected[3], converted[3];
    transform->apply(flat.data(), flat.size(), flat.data() + flat.size(), expected, 3);
    ASSERT_TRUE(r.getConvertedValuesAt(converted, 3, 0.5f, 0.5f, {}, 0, true, colorSpecXYZ_E(), true));
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(converted[c], expected[c]);
}

TEST(ResourceQueries, MeanUsesTheCoarsestLevelAndMaxTheFinest)
{
    Level fine(4, 4, 1, 1);
    fine.fill(2.0f);
    fine(3, 3, 0, 0) = 9.0f;
    // The coarse level deliberately is not the average of the fine one, which would be (15 * 2 +
    // 9) / 16 = 2.4375. A mean of 3 can thus only come from the coarse level, and a maximum of 9
    // only from the fine one.
    Level coarse(1, 1, 1, 1);
    coarse.fill(3.0f);
    const Resource r = texture({fine, coarse});
    EXPECT_EQ(r.getMeanValue(), 3.0f);
    EXPECT_EQ(r.getMaxValue(), 9.0f);
    EXPECT_EQ(r.maxMipLevelCount(), 2u);
    EXPECT_TRUE(r.containsValueOtherThan(2.0f, 0));
    EXPECT_FALSE(r.containsValueOtherThan(3.0f, 1));
    EXPECT_THROW(r.containsValueOtherThan(3.0f, 2), std::out_of_range);
}

TEST(ResourceQueries, CommonPhysicalSizeIgnoresZeroSizes)
{
    auto sized = [](double w, double h) {
        auto r = std::make_shared<Resource>(1, ResourceType::Lobe, Resource::PhysicalSize{w, h}, TextureOrigin{}, false);
        return r;
    };
    Resource::PhysicalSize out{-1, -1};
    // One zero side is enough to leave a size out, so 0 x 5 does not conflict with 10 x 10, and
    // null entries are skipped too.
    EXPECT_TRUE(commonPhysicalSize({sized(10, 10), sized(0, 5), sized(10, 10), nullptr}, &out));
    EXPECT_EQ(out, (Resource::PhysicalSize{10, 10}));
    EXPECT_FALSE(commonPhysicalSize({sized(10, 10), sized(12, 10)}, &out));
    // On a conflict the output is overwritten with zeros, so the earlier 10 x 10 does not linger.
    EXPECT_EQ(out, (Resource::PhysicalSize{0, 0}));
    // NaN is not treated as a missing size but as a conflict. The output pointer may be null when
    // only the answer matters.
    EXPECT_FALSE(commonPhysicalSize({sized(10, 10), sized(std::nan(""), 10)}, nullptr));
    EXPECT_EQ(maxPhysicalWidth({sized(10, 3), sized(12, 1)}), 12.0);
}

// Appending a layer shares it, while assignment duplicates its pixels. A write through a is
// therefore seen in b, which holds the same layer, but not in c, whose texel keeps its coded 0.
TEST(ResourceEditing, CopyAssignmentCopiesPixelsOfSharedLayers)
{
    Resource a = texture({codedImage(2, 2, 1)});
    Resource b(0, ResourceType::Lobe, {0, 0}, {}, false);
    b.appendLayer(a.getLayers().front(), {}, {}); // shared with a
    Resource c(0, {}, {0, 0}, {}, false);
    c = b;
    (*a.getLayers().front())[0](0, 0, 0, 0) = 42.0f;
    EXPECT_EQ((*b.getLayers().front())[0](0, 0, 0, 0), 42.0f);
    EXPECT_EQ((*c.getLayers().front())[0](0, 0, 0, 0), 0.0f);
    EXPECT_EQ(c.getType(), ResourceType::Lobe);
}

TEST(ResourceEditing, DefaultDimensionNamesAndDefaultColorSpec)
{
    Resource r(1, ResourceType::Color, {1, 1}, {}, true);
    EXPECT_EQ(r.getDimensionNames(), (std::vector<std::wstring>{L"V", L"U", L"R,G,B"}));
    // The argument has three meanings: nullopt selects the built-in default, a null pointer
    // explicitly removes the spec, and a real spec is used only where the type takes one. A Normal
    // resource ignores it.
    r.setDefaultColorSpec(std::nullopt);
    EXPECT_EQ(r.getColorSpec(), colorSpecSRGB_E());
    r.setDefaultColorSpec(Resource::ColorSpecPtr{});
    EXPECT_FALSE(r.getColorSpec());
    Resource n(1, ResourceType::Normal, {1, 1}, {}, true);
    n.setDefaultColorSpec(colorSpecXYZ_E());
    EXPECT_FALSE(n.getColorSpec());
    EXPECT_EQ(n.getDimensionNames().back(), L"X,Y,Z");
}

} // namespace
} // namespace ymf::resource

namespace ymf::resource {
namespace {

TEST(ResourceLookup, PositionsInMillimetresAndConcatenatedResources)
{
    // 4 x 4 over 20 x 10 mm: x = 12 mm is u = 0.6, column 2; y = 8 mm row 3.
    Resource r(1, ResourceType::Lobe, {20.0, 10.0}, TextureOrigin::TOP_LEFT, false);
    r.appendLayer(std::make_shared<Resource::Layer>(1, codedImage(4, 4, 2)), {}, {});
    float values[3] = {};
    // Positions are divided by the physical size first: 12 / 20 = 0.6 and 8 / 10 = 0.8, the same
    // coordinates that the concatenated lookup below passes directly.
    ASSERT_TRUE(r.getValuesAtPosition(values, 2, {12.0, 8.0}, {}, 0, false, {}, false));
    EXPECT_EQ(values[0], 320.0f);
    EXPECT_EQ(values[1], 321.0f);

    auto first = std::make_shared<Resource>(r);
    auto second = std::make_shared<Resource>(0, ResourceType::Lobe, Resource::PhysicalSize{0, 0}, TextureOrigin{}, false);
    second->assignImage({5.0f});
    // Two channels from the first resource are followed by the single value of the second. The
    // requested count must equal the total of 3, so asking for 2 fails.
    ASSERT_TRUE(getConcatenatedValuesAt({first, second}, values, 3, 0.6f, 0.8f, {}, 0, false, false));
    EXPECT_EQ(values[1], 321.0f);
    EXPECT_EQ(values[2], 5.0f);
    EXPECT_FALSE(getConcatenatedValuesAt({first, second}, values, 2, 0.6f, 0.8f, {}, 0, false, false));
    EXPECT_FALSE(getConcatenatedValuesAt({first, nullptr}, values, 2, 0.6f, 0.8f, {}, 0, false, false));
    // A null resource makes a lookup fail but simply adds nothing to the channel total: 2 + 1 + 0
    // = 3.
    EXPECT_EQ(totalChannelCount({first, second, nullptr}), 3u);
}

} // namespace
} // namespace ymf::resource
