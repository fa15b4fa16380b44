/*
 * Checks where values land in the parameter blocks, in uniform and in per-texel mode, and when a
 * lookup is refused. The uniform cases fill fitting arrays with recognisable numbers and compare
 * the start of the block with the expected layout. The per-texel case builds small maps whose
 * values encode their texel, so a wrong texel, channel or record position shows up as a different
 * number.
 */
#include "fitting/brdffitting/BrdfInputParameters.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>

#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/svbrdffitting/SvbrdfInputData.h"
#include "fitting/testing/FittingTesting.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

TEST(BrdfInputParametersTest, UniformBlockFollowsTheLayout)
{
    struct Case
    {
        int lobe, fresnel, sheen;
        std::vector<float> expected;
    };
    // diffuse, specular, Fresnel, lobe, rotation, then sheen lobe and sheen
    // integral only with a sheen lobe.
    const Case cases[] = {
        {2, 0, 0, {0.5f, 0.25f, 0.1f, 0.2f, 0.75f}},
        {1, 1, 0, {0.5f, 0.25f, 0.04f, 0.1f, 0.75f}},
        {1, 1, 1, {0.5f, 0.25f, 0.04f, 0.1f, 0.75f, 0.3f, 0.125f}},
    };
    for (const Case& c : cases) {
        testing::FitArrays arrays(3, c.lobe, c.fresnel, c.sheen);
        // Doubling a float is exact, so 0.1f * 2 equals the literal 0.2f in the expected list.
        for (int i = 0; i < c.lobe; ++i)
            arrays.lobe[i] = 0.1f * static_cast<float>(i + 1);
        // Set even where the Fresnel or sheen count is 0: the first case expects 0.1 right after
        // 0.25, so 0.04 must stay out of its block.
        arrays.fresnel[0] = 0.04f;
        arrays.sheen[0] = 0.3f;
        arrays.data.diffuseIntegral = 0.5f;
        arrays.data.specularIntegral = 0.25f;
        arrays.data.sheenIntegral = 0.125f;
        arrays.data.rotation = 0.75f;
        BrdfInputParameters<float> parameters;
        parameters.setFromFittingData(arrays.data, c.lobe, c.fresnel, c.sheen);
        // Uniform mode has no record list, so even an arbitrary position has to yield the shared
        // block.
        const float* block = parameters.parameters(12345);
        EXPECT_EQ(std::vector<float>(block, block + c.expected.size()), c.expected);
        EXPECT_EQ(parameters.rotationCount(), 1u);
    }
}

TEST(BrdfInputParametersTest, RefusesUseWithoutBlocks)
{
    BrdfInputParameters<float> parameters;
    // The inner catch checks the message and rethrows, because EXPECT_THROW has to see the
    // exception leave the statement.
    EXPECT_THROW(
        {
            try {
                parameters.parameters(0);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid use of BrdfInputParameters!");
                throw;
            }
        },
        std::runtime_error);

    testing::FitArrays arrays(1, 1, 0, 0);
    parameters.setFromFittingData(arrays.data, 1, 0, 0);
    parameters.clear();
    EXPECT_THROW(parameters.parameters(0), std::runtime_error);
    EXPECT_EQ(parameters.specularCount(), 0u);
}

TEST(BrdfInputParametersTest, MapsGiveEachRecordTheBlockOfItsTexel)
{
    using svbrdffitting::SampleIndex;
    using Data = svbrdffitting::FittingStep<float>::FittingData;
    // Texel t = x + 2y begins at element t * channels, so texel 2 of the two-channel lobe map
    // holds 10 + 4 and 10 + 5.
    const auto map = [](std::uint64_t channels, float start) {
        auto texture = boost::make_shared<KELMIRO::utils::Texture<float>>(2, 2, 1, channels);
        for (std::uint64_t i = 0; i < texture->elementCount(); ++i)
            texture->data()[i] = start + static_cast<float>(i);
        return texture;
    };
    Data maps;
    maps.diffuse = map(3, 0);    // texel t: 3t, 3t + 1, 3t + 2, intensity 3t + 1
    maps.specular = map(1, 100); // texel t: 100 + t
    maps.lobe = map(2, 10);
    maps.fresnel = map(1, 50);
    maps.sheen = map(1, 200);
    maps.sheenLobe = map(1, 300);
    const auto converter = boost::make_shared<svbrdffitting::ColorConverter<float>>();

    BrdfInputParameters<float> parameters;
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> texels{{1, 0}, {0, 1}};
    // Regions: luminance with point and area light, then colour with point and area light.
    const std::vector<SampleIndex> indices{
        {0, 1, 0, 0, svbrdffitting::Spectral, svbrdffitting::Area},
        {1, 0, 0, 0, svbrdffitting::Trichromatic, svbrdffitting::Point},
        {1, 0, 0, 0, svbrdffitting::Luminance, svbrdffitting::Area},
        {0, 1, 0, 0, svbrdffitting::Unspecific, svbrdffitting::Point},
        {0, 1, 0, 0, svbrdffitting::Luminance, svbrdffitting::Point},
    };
    // Record positions follow the regions, not the index list: the last index, luminance with a
    // point light, becomes record 0. The Unspecific index gets no record, which leaves four and
    // makes position 4 the first invalid one.
    parameters.setFromParameterMaps(maps, texels, indices, converter);
    EXPECT_EQ(parameters.fresnelCount(), 1u);
    EXPECT_EQ(parameters.specularCount(), 2u);
    EXPECT_EQ(parameters.rotationCount(), 0u);
    EXPECT_EQ(parameters.sheenCount(), 1u);

    // Texel (0, 1) is texel 2: diffuse 7, specular 102, F0 52, lobe 14 15,
    // sheen lobe 302, sheen 202.
    const std::vector<float> second{7, 102, 52, 14, 15, 302, 202};
    const std::vector<float> first{4, 101, 51, 12, 13, 301, 201};
    const auto block = [&](std::uint64_t record) {
        const float* values = parameters.parameters(record);
        return std::vector<float>(values, values + 7);
    };
    EXPECT_EQ(block(0), second); // luminance, point
    EXPECT_EQ(block(1), first);  // luminance, area
    EXPECT_EQ(block(2), first);  // colour, point
    EXPECT_EQ(block(3), second); // colour, area
    EXPECT_THROW(parameters.parameters(4), std::runtime_error);

    // Texel (1, 1) lies inside the maps but is not in the texel list; (2, 0) further down is
    // listed but lies outside the 2 x 2 maps.
    const std::vector<SampleIndex> stray{{1, 1, 0, 0, svbrdffitting::Luminance, svbrdffitting::Point}};
    EXPECT_THROW(parameters.setFromParameterMaps(maps, texels, stray, converter), std::runtime_error);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> outside{{2, 0}};
    EXPECT_THROW(parameters.setFromParameterMaps(maps, outside, {}, converter), std::runtime_error);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
