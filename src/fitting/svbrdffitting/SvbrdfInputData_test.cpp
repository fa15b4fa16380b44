/*
 * Checks how sample indices are collected, cleared and read through an in-memory input. Most tests
 * fill that input with fullInput, collect indices for a list of pixels and reduce them with
 * pixelsWith to the set of pixels that still have a sample of one light type. Index vectors are
 * reused between calls, so several expectations hold only if a call replaces the earlier contents.
 */
#include "fitting/svbrdffitting/SvbrdfInputData.h"

#include <gtest/gtest.h>

#include <set>

#include "fitting/testing/InMemoryInputData.h"

namespace KELMIRO::fitting::svbrdffitting {
namespace {

using testing::InMemoryInputData;

// Every pixel of a width × height input gets one point-light and one
// area-light sample, each with a colour and a one-value (integral) value.
InMemoryInputData fullInput(std::uint64_t width, std::uint64_t height)
{
    InMemoryInputData input(width, height, 1, 1);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            for (const std::int32_t lightType : {Point, Area})
                for (const std::int32_t colorType : {Trichromatic, Luminance}) {
                    InMemoryInputData::Entry e;
                    // Area entries get a point light as well. The light type in the key is what
                    // tells the two apart.
                    e.light = InMemoryInputData::pointLight({0.0f, 0.0f, 1.0f});
                    e.values.assign(colorType == Luminance ? 1 : 3, 0.5f);
                    input.add({x, y, 0, 0, colorType, lightType}, e);
                }
    return input;
}

// Lists the pixels row by row with x running fastest, so 4 × 3 gives (0, 0) first and (3, 2) last.
std::vector<Pixel> allPixels(std::uint64_t width, std::uint64_t height)
{
    std::vector<Pixel> pixels;
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            pixels.emplace_back(x, y);
    return pixels;
}

// The set counts a pixel once however many samples it has. Its size is therefore a number of
// pixels, while the size of the index vector is a number of samples.
std::set<Pixel> pixelsWith(const std::vector<SampleIndex>& indices, std::int32_t lightType)
{
    std::set<Pixel> pixels;
    for (const SampleIndex& i : indices)
        if (i.lightType == lightType)
            pixels.emplace(i.x, i.y);
    return pixels;
}

TEST(SvbrdfInputDataTest, AreaLightSamplesOfTwelvePixelsAreLimitedToTenReproducibly)
{
    const InMemoryInputData input = fullInput(4, 3);
    std::vector<SampleIndex> first, second;
    input.collectSampleIndices(allPixels(4, 3), first, false, Luminance, Any, 1);
    input.collectSampleIndices(allPixels(4, 3), second, false, Luminance, Any, 1);

    EXPECT_EQ(pixelsWith(first, Point).size(), 12u);
    EXPECT_EQ(pixelsWith(first, Area).size(), 10u);
    // Selecting Luminance leaves one sample per pixel and light type: 12 point-light plus 10
    // area-light samples. Only the area-light samples are thinned.
    EXPECT_EQ(first.size(), 22u);
    // Comparing the vectors covers the order too, so both calls must pick the same ten pixels and
    // list them alike.
    EXPECT_EQ(first, second);

    // Without the limit every pixel keeps its area-light sample.
    input.collectSampleIndices(allPixels(4, 3), first, false, Luminance, Any, 0);
    EXPECT_EQ(pixelsWith(first, Area).size(), 12u);
}

// Ten is the boundary: neither a list of exactly ten pixels nor a longer one with ten valid pixels
// may lose area-light samples.
TEST(SvbrdfInputDataTest, TenPixelsOrTenValidPixelsAreNeverThinned)
{
    const InMemoryInputData ten = fullInput(5, 2);
    std::vector<SampleIndex> indices;
    ten.collectSampleIndices(allPixels(5, 2), indices, false, Luminance, Area, 1);
    EXPECT_EQ(pixelsWith(indices, Area).size(), 10u);

    // Twelve pixels of which two are masked out: ten valid ones stay.
    InMemoryInputData masked = fullInput(4, 3);
    auto mask = std::make_shared<vk::Image<float>>(4, 3, 1, 1);
    mask->fill(1.0f);
    (*mask)(0, 0, 0, 0) = 0.0f;
    (*mask)(3, 2, 0, 0) = 0.0f;
    // The mask is set after the samples were added, so the two masked corners still have samples
    // and only the mask can keep them out.
    masked.mask = mask;
    masked.collectSampleIndices(allPixels(4, 3), indices, false, Luminance, Any, 1);
    // The vector still holds the 5 × 2 result. Had the call appended, pixels such as (4, 0) would
    // push the count above ten.
    EXPECT_EQ(pixelsWith(indices, Area).size(), 10u);
    EXPECT_EQ(pixelsWith(indices, Point).size(), 10u);
    EXPECT_EQ(pixelsWith(indices, Point).count(Pixel(0, 0)), 0u);
    EXPECT_EQ(masked.numValidPixels(), 10u);
    EXPECT_EQ(ten.numValidPixels(), 10u);
}

TEST(SvbrdfInputDataTest, IndicesOfOnePixelComeAreaFirstThenByColourType)
{
    const InMemoryInputData input = fullInput(1, 1);
    std::vector<SampleIndex> indices;
    input.collectPixelSampleIndices(0, 0, indices, false, Unspecific, Any);
    // fullInput adds Point before Area, so this order is not the order of insertion.
    const std::vector<SampleIndex> expected = {
        {0, 0, 0, 0, Trichromatic, Area},
        {0, 0, 0, 0, Luminance, Area},
        {0, 0, 0, 0, Trichromatic, Point},
        {0, 0, 0, 0, Luminance, Point},
    };
    EXPECT_EQ(indices, expected);

    // The kind mask 2 × flag + 1 reaches the input: flag true still selects
    // ordinary samples.
    input.collectPixelSampleIndices(0, 0, indices, true, Trichromatic, Point);
    EXPECT_EQ(indices, std::vector<SampleIndex>{expected[2]});
}

TEST(SvbrdfInputDataTest, UnknownLightTypesFail)
{
    const InMemoryInputData input = fullInput(1, 1);
    std::vector<SampleIndex> indices;
    for (const std::int32_t lightType : {0, 4}) {
        try {
            input.collectSampleIndices(allPixels(1, 1), indices, false, Unspecific, lightType, 1);
            // ADD_FAILURE does not leave the test, so the second light type is tried even if the
            // first was accepted.
            ADD_FAILURE() << "light type " << lightType << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "invalid light type");
        }
    }
}

TEST(SvbrdfInputDataTest, ClearingCountsAndReachesEverySelectedSample)
{
    const InMemoryInputData input = fullInput(2, 2);
    // Five equal indices: duplicates are not merged, and each one counts as a cleared sample.
    std::vector<SampleIndex> five(5, SampleIndex{0, 0, 0, 0, Luminance, Point});
    EXPECT_EQ(input.clearSamples(five), 5u);
    EXPECT_EQ(input.cleared.size(), 5u);

    input.cleared.clear();
    const auto isArea = [](const SvbrdfInputData<float>&, const SampleIndex& i) { return i.lightType == Area; };
    // Four pixels × area light × two colour types.
    EXPECT_EQ(input.clearSamplesWhere(isArea), 8u);
    ASSERT_EQ(input.cleared.size(), 8u);
    for (const SampleIndex& i : input.cleared)
        EXPECT_EQ(i.lightType, Area);
    // With an index list the predicate sees just those indices. All five are point-light samples,
    // so nothing is cleared.
    EXPECT_EQ(input.clearSamplesWhere(five, isArea), 0u);
}

TEST(SvbrdfInputDataTest, GetSampleDeliversViewLightValuesAndWeight)
{
    InMemoryInputData input(1, 1, 1, 0);
    InMemoryInputData::Entry e;
    // View and light tilt along different axes, so mixing them up would show in the components
    // checked below.
    e.view = {0.6f, 0.0f, 0.8f};
    e.light = InMemoryInputData::pointLight({0.0f, 0.6f, 0.8f});
    e.values = {1.0f, 2.0f, 3.0f};
    e.weight = 0.25f;
    input.add({0, 0, 0, 0, Trichromatic, Point}, e);

    float view[3];
    SampleLight light;
    std::vector<float> values;
    // Starts at a value other than the stored weight, so 0.25 can only come from getSample.
    float scale = 1.0f;
    input.getSample({0, 0, 0, 0, Trichromatic, Point}, view, light, values, scale);
    EXPECT_FLOAT_EQ(view[0], 0.6f);
    EXPECT_FLOAT_EQ(view[2], 0.8f);
    ASSERT_EQ(light.directions.size(), 1u);
    EXPECT_FLOAT_EQ(light.directions[0][1], 0.6f);
    EXPECT_EQ(values, (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_FLOAT_EQ(scale, 0.25f);
}

TEST(SvbrdfInputDataTest, InputsWithoutCoatSupportRefuseAClearCoat)
{
    InMemoryInputData input(1, 1, 1, 0);
    std::vector<float> scratch;
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    try {
        // The qualified name calls the base class version directly, even if the in-memory class
        // has its own.
        input.SvbrdfInputData<float>::applyClearCoat(0, 0, normal, 1.5f, scratch);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "coating not supported");
    }
}

} // namespace
} // namespace KELMIRO::fitting::svbrdffitting
