/*
 * Checks which shadow model each legacy type creates, how a colour grid acts on one channel, and
 * how large the exported grid texture is.
 */
#include "legacy/btfdecode/ShadowModels.h"

#include <gtest/gtest.h>

#include <vector>

namespace KELMIRO::legacy::btfdecode {
namespace {

TEST(LegacyShadowModels, ShadowTypesCreateTheirModelsWithTheFilesChannelCount)
{
    // The grids hold 5 x 5 = 25 values, times the channel count for type 4: 75 with three
    // channels, 25 with one. Unknown types give null, as type 0 does.
    const struct
    {
        int type;
        int channels;
        bool exists;
        int parameters;
    } cases[] = {
        {0, 3, false, 0}, {1, 3, true, 6},  {2, 3, true, 8},  {3, 3, true, 25},
        {4, 3, true, 75}, {4, 1, true, 25}, {5, 3, false, 0}, {15, 3, false, 0},
    };
    for (const auto& c : cases) {
        const auto model = createLegacyShadowModel(c.type, c.channels);
        ASSERT_EQ(model != nullptr, c.exists) << c.type;
        if (model) {
            EXPECT_EQ(model->numberOfCoefficients(), c.parameters) << c.type;
        }
    }
    EXPECT_TRUE(isExplicitShadowType(3));
    EXPECT_TRUE(isExplicitShadowType(4));
    EXPECT_FALSE(isExplicitShadowType(1));
}

TEST(LegacyShadowModels, SingleChannelColourGridShadowsTheOneChannel)
{
    // Light straight above: the centre cell (2, 2) with weight 1, and
    // 1 - L.z = 0 leaves the floor 0.002 as the weight.
    const auto model = createLegacyShadowModel(4, 1);
    std::vector<float> table(25, 0.0f);
    // Column 2 of row 2 is entry 12, the centre; the other cells stay zero, so no neighbour can
    // add to the result.
    table[2 + 5 * 2] = 10.0f;
    const float texel[4] = {0.0f, 0.0f, 1.0f, 0.7f};
    float value = 1.0f;
    model->applyShadow(&value, 1, 0.0f, 0.0f, 1.0f, table.data(), texel);
    EXPECT_FLOAT_EQ(value, 1.0f + 0.002f * 10.0f);
}

TEST(LegacyShadowModels, ExplicitTextureTilesEveryTexel)
{
    const auto model = createLegacyShadowModel(3, 3);
    // Eight texels with 25 values each, packed without a gap, so the stride passed below is 25.
    std::vector<float> parameters(4 * 2 * 25, 1.0f);
    vk::Image<vk::half> image;
    model->makeShadowTexture(image, 4, 2, parameters.data(), 25);
    // Each texel becomes a tile of 5 x 5: 4 * 5 wide and 2 * 5 high.
    EXPECT_EQ(image.width(), 20u);
    EXPECT_EQ(image.height(), 10u);
    EXPECT_EQ(image.channels(), 1u);
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
