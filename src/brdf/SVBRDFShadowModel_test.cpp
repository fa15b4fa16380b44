/*
 * Checks the shadow models against values worked out by hand: coefficient counts, the polynomial,
 * grid lookups, separate channels and the texture layout. Grids are filled so that a result tells
 * which cell and channel it came from. Since applyShadow adds to its output, tests start from 0 to
 * see the bare contribution, or from 1 to see that the old value is kept.
 */
#include "brdf/SVBRDFShadowModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace svbrdf_shadow_model_test {

using namespace KELMIRO::brdf;

// A pixel record: normal (0, 0, 1), then the diffuse colour.
std::vector<float> pixel(float diffuse, int channels = 3)
{
    std::vector<float> record{0.0f, 0.0f, 1.0f};
    // A model may read one diffuse value per output channel, so the channel count here must cover
    // the count passed to applyShadow.
    record.resize(3 + channels, diffuse);
    return record;
}

TEST(SVBRDFShadowModel, CoefficientCountsOfTheModelsAnSvbrdfCreates)
{
    const struct
    {
        // The counts follow from the sizes the factory passes: 2 lobes * 4 = 8, 5 * 5 = 25 and 5 *
        // 5 * 3 = 75.
        int type;
        int count;
    } cases[] = {{1, 6}, {2, 8}, {3, 25}, {4, 75}};
    for (const auto& c : cases) {
        const auto model = createShadowModel(c.type);
        // ASSERT rather than EXPECT, because the next line dereferences the model.
        ASSERT_NE(model, nullptr) << c.type;
        EXPECT_EQ(model->numberOfCoefficients(), c.count) << c.type;
    }
    EXPECT_EQ(createShadowModel(0), nullptr);
    EXPECT_EQ(createShadowModel(5), nullptr);
    EXPECT_THROW(ExplicitShadowModelColor(0, 3), std::invalid_argument);
}

TEST(SVBRDFShadowModel, PtmDarkensOnlyWhereThePolynomialIsNegative)
{
    const PTMShadowModel ptm;
    // In the last case the polynomial is 0.36 + 1.28 + 1.44 + 2.4 + 4 - 20 = -10.52, and z = 0
    // leaves the floor, so -0.02104 is expected. The coefficients 1 to 5 all differ, so swapped
    // terms would change the sum.
    struct Case
    {
        std::vector<float> coefficients;
        float light[3];
        float diffuse;
        float expected;
        const char* why;
    } cases[] = {
        {{0, 0, 0, 0, 0, -0.5f}, {0, 0, 1}, 0.4f, -0.2f, "weight z · d"},
        {{0, 0, 0, 0, 0, 0.5f}, {0, 0, 1}, 0.4f, 0.0f, "positive polynomial adds nothing"},
        {{0, 0, 0, 0, 0, -0.5f}, {0, 0, 1}, 0.0f, -0.001f, "black diffuse keeps the floor 0.002"},
        // c1·y² + c0·x² + c2·x·y + c3·x + c4·y + c5 at (0.6, 0.8, 0): the
        // coefficients address their own terms.
        {{1, 2, 3, 4, 5, -20},
         {0.6f, 0.8f, 0},
         0.4f,
         0.002f * (2 * 0.64f + 0.36f + 3 * 0.48f + 2.4f + 4 - 20),
         "term order; grazing light uses the floor"},
    };
    for (const auto& c : cases) {
        const auto rec = pixel(c.diffuse);
        float out[3] = {0, 0, 0};
        ptm.applyShadow(out, 3, c.light[0], c.light[1], c.light[2], c.coefficients.data(), rec.data());
        for (float v : out)
            EXPECT_NEAR(v, c.expected, 1e-6f) << c.why;
    }

    // The image starts with a size, so the check sees it being cleared; the null coefficients must
    // not be read.
    vk::Image<vk::half> texture(2, 2, 1, 1);
    ptm.makeShadowTexture(texture, 1, 1, nullptr, 6);
    EXPECT_TRUE(texture.isEmpty());
    EXPECT_EQ(texture.width(), 0u);
}

TEST(SVBRDFShadowModel, ExplicitGridLookup)
{
    // Cell value = its index, so a lookup shows which cells it blends.
    std::vector<float> grid(25);
    // The index is column + 5 * row, which is linear, so a bilinear blend yields u + 5 * v: u =
    // 3.25 and v = 2 give 13.25.
    std::iota(grid.begin(), grid.end(), 0.0f);
    const ExplicitShadowModelDiffuse diffuse(5);
    const auto record = pixel(0.5f, 1);
    struct Case
    {
        // From straight above, (1 - z) * 0.5 is 0 and the floor 0.002 is the weight; at z = 0 the
        // weight is the full 0.5.
        float light[3];
        float expected;
        const char* why;
    } cases[] = {
        {{0, 0, 1}, 0.002f * 12, "from above: centre cell (2, 2), weight floor"},
        {{1, 0, 0}, 0.5f * 14, "grazing +x: column clamped to 4 in row 2"},
        {{-1, 0, 0}, 0.5f * 10, "grazing -x: column 0"},
        {{0, 1, 0}, 0.5f * 22, "grazing +y: row 4"},
        {{0.5f, 0, 0}, 0.5f * 13.25f, "between columns 3 and 4: u = 3.25"},
        {{0, 0, -1}, 0.0f, "from straight below: no grid point, nothing added"},
        {{0, 0, -2}, 0.0f, "below the projection: nothing added"},
        {{0, 0, std::numeric_limits<float>::quiet_NaN()}, 0.0f, "NaN direction: nothing added"},
    };
    for (const auto& c : cases) {
        float out = 0.0f;
        diffuse.applyShadow(&out, 1, c.light[0], c.light[1], c.light[2], grid.data(), record.data());
        EXPECT_NEAR(out, c.expected, 1e-5f) << c.why;
    }
}

TEST(SVBRDFShadowModel, ColourGridShadowsEachChannelFromItsOwnValues)
{
    const ExplicitShadowModelColor color(5, 3);
    std::vector<float> grid(75, 0.0f);
    // Cell 12 is column 2 of row 2, which a light from straight above hits exactly (u = v = 0.5 *
    // 5 - 0.5 = 2), so no other cell has weight.
    grid[12 * 3 + 0] = 1.0f;
    grid[12 * 3 + 1] = 2.0f;
    grid[12 * 3 + 2] = 3.0f;
    // Four diffuse values, so the fourth output stays at 1 for want of grid values, not of a
    // diffuse colour.
    const auto record = pixel(0.5f, 4);
    float out[4] = {1, 1, 1, 1};
    color.applyShadow(out, 4, 0, 0, 1, grid.data(), record.data());
    EXPECT_FLOAT_EQ(out[0], 1.002f);
    EXPECT_FLOAT_EQ(out[1], 1.004f);
    EXPECT_FLOAT_EQ(out[2], 1.006f);
    EXPECT_FLOAT_EQ(out[3], 1.0f) << "no grid values for a fourth channel";

    // A grid of one channel shadows every channel, as the shader reads it.
    const ExplicitShadowModelColor grey(5, 1);
    std::vector<float> greyGrid(25, 0.0f);
    greyGrid[12] = 1.0f;
    float greyOut[3] = {1, 1, 1};
    grey.applyShadow(greyOut, 3, 0, 0, 1, greyGrid.data(), record.data());
    for (float value : greyOut)
        EXPECT_FLOAT_EQ(value, 1.002f);

    // out still holds the colour grid's result, so an unchanged 1.002 shows that the lobes add
    // nothing.
    const CosLobesShadowModel lobes(2);
    lobes.applyShadow(out, 4, 0, 0, 1, grid.data(), record.data());
    EXPECT_FLOAT_EQ(out[0], 1.002f);
}

TEST(SVBRDFShadowModel, ShadowTextureTilesEachPixelsGrid)
{
    // 2 × 1 pixels, 2 × 2 grids of 2 channels, stride 10 (padding after the grid).
    const ExplicitShadowModelColor color(2, 2);
    // Each grid fills 8 of its 10 values; the last two keep -7, which would show up if padding
    // were read. The others encode 100 * pixel + 10 * cell + channel.
    std::vector<float> coefficients(20, -7.0f);
    for (int p = 0; p < 2; ++p)
        for (int cell = 0; cell < 4; ++cell)
            for (int c = 0; c < 2; ++c)
                coefficients[p * 10 + cell * 2 + c] = 100.0f * p + 10.0f * cell + c;
    // Set after the fill: one value above the largest finite half (65504) and one that a half can
    // only round.
    coefficients[0] = 70000.0f;
    coefficients[1] = 1.0f / 3.0f;

    vk::Image<vk::half> texture;
    color.makeShadowTexture(texture, 2, 1, coefficients.data(), 10);
    ASSERT_EQ(texture.width(), 4u);
    ASSERT_EQ(texture.height(), 2u);
    ASSERT_EQ(texture.depth(), 1u);
    ASSERT_EQ(texture.channels(), 2u);
    EXPECT_TRUE(std::isinf(float(texture(0, 0, 0, 0)))) << "beyond the half range";
    EXPECT_EQ(float(texture(0, 0, 0, 1)), float(vk::half(1.0f / 3.0f)));
    // Grid row j, column k of pixel x sits at (x·n + k, j).
    EXPECT_EQ(float(texture(1, 0, 0, 1)), 11.0f);
    EXPECT_EQ(float(texture(0, 1, 0, 0)), 20.0f);
    // Column 3 is 1 * 2 + 1: pixel 1, grid column 1, row 1, so cell 3 and channel 1 give 131.
    EXPECT_EQ(float(texture(3, 1, 0, 1)), 131.0f);

    // Same size: the buffer is reused, not reallocated.
    const vk::half* before = texture.data();
    color.makeShadowTexture(texture, 2, 1, coefficients.data(), 10);
    EXPECT_EQ(texture.data(), before);
}

} // namespace svbrdf_shadow_model_test
