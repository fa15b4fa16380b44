#include "fitting/brdffitting/BrdfInputParameters.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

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
        for (int i = 0; i < c.lobe; ++i)
            arrays.lobe[i] = 0.1f * static_cast<float>(i + 1);
        arrays.fresnel[0] = 0.04f;
        arrays.sheen[0] = 0.3f;
        arrays.data.diffuseIntegral = 0.5f;
        arrays.data.specularIntegral = 0.25f;
        arrays.data.sheenIntegral = 0.125f;
        arrays.data.rotation = 0.75f;
        BrdfInputParameters<float> parameters;
        parameters.setFromFittingData(arrays.data, c.lobe, c.fresnel, c.sheen);
        const float* block = parameters.parameters(12345);
        EXPECT_EQ(std::vector<float>(block, block + c.expected.size()), c.expected);
        EXPECT_EQ(parameters.rotationCount(), 1u);
    }
}

TEST(BrdfInputParametersTest, RefusesUseWithoutBlocks)
{
    BrdfInputParameters<float> parameters;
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

} // namespace
} // namespace KELMIRO::fitting::brdffitting
