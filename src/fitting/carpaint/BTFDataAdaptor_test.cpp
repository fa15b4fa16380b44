/*
 * Checks how flake textures end up as half-float slices in a CarpaintBTF that the adaptor only
 * points to. Each test sizes the BTF with initialize and then reads its patches directly: one
 * patch per thetaI row, with thetaF as the depth within it. setFlakeTexture fills one slice and
 * empties the source texture, or throws and leaves both sides as they were.
 */
#include "fitting/carpaint/BTFDataAdaptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

TEST(BTFDataAdaptorTest, InitializeAllocatesTheBinsInUse)
{
    struct Case
    {
        std::vector<FlakeAngleBin> bins;
        std::size_t rows;
        std::uint64_t slices;
    };
    // Rows and slices follow the highest index in use, not the number of bins: the three bins
    // reach thetaF 3 and thetaI 5, so 4 slices and 6 rows. An empty list still gives one of each.
    for (const Case& c : {Case{{}, 1, 1}, Case{{{0, 0}, {3, 1}, {2, 5}}, 6, 4}}) {
        cpa2::CarpaintBTF btf;
        BTFDataAdaptor adaptor(btf);
        adaptor.initialize(8, 4, 2.0f, 24, 12, c.bins, ymf::resource::colorSpecSRGB_E());
        ASSERT_EQ(btf.patches.size(), c.rows);
        EXPECT_EQ(btf.patches.front().width(), 8u);
        EXPECT_EQ(btf.patches.front().height(), 4u);
        EXPECT_EQ(btf.patches.front().depth(), c.slices);
        EXPECT_EQ(btf.patches.front().channels(), 3u);
        // 8 pixels at 2 pixels per unit.
        EXPECT_FLOAT_EQ(btf.width, 4.0f);
        EXPECT_EQ(btf.numThetaF, 24u);
    }
}

TEST(BTFDataAdaptorTest, TexturesBecomeHalfSlicesAndAreReleased)
{
    cpa2::CarpaintBTF btf;
    BTFDataAdaptor adaptor(btf);
    adaptor.initialize(2, 1, 1.0f, 24, 12, {{0, 0}, {1, 1}}, ymf::resource::colorSpecSRGB_E());
    adaptor.setValueRange(-1.0f, 1.0f);

    KELMIRO::utils::Texture<float> texture(2, 1, 1, 3);
    // Chosen for the conversion to half: 70000 exceeds the largest finite half, 65504, and becomes
    // infinite, while 1e-8 is less than half the smallest subnormal (about 6e-8) and rounds to
    // zero.
    const float values[6] = {1.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 70000.0f, -70000.0f, 1e-8f};
    std::copy(values, values + 6, texture.data());
    adaptor.setFlakeTexture(1, 1, texture);
    EXPECT_TRUE(texture.isEmpty());
    EXPECT_EQ(texture.width() + texture.height() + texture.depth() + texture.channels(), 0u);

    const auto& row = btf.patches[1];
    EXPECT_EQ(float(row(0, 0, 1, 0)), 1.0f);
    // -0.0f compares equal to 0.0f, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(float(row(0, 0, 1, 1))));
    EXPECT_EQ(float(row(0, 0, 1, 1)), 0.0f);
    EXPECT_TRUE(std::isnan(float(row(0, 0, 1, 2))));
    EXPECT_EQ(float(row(1, 0, 1, 0)), std::numeric_limits<float>::infinity());
    EXPECT_EQ(float(row(1, 0, 1, 1)), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(float(row(1, 0, 1, 2)), 0.0f);
    // Other slices stay zero.
    EXPECT_EQ(float(row(0, 0, 0, 0)), 0.0f);
}

TEST(BTFDataAdaptorTest, RefusedTexturesKeepTheirData)
{
    cpa2::CarpaintBTF btf;
    BTFDataAdaptor adaptor(btf);
    // One bin at (1, 1) gives two rows and two slices, so 2 is the first index refused on either
    // axis.
    adaptor.initialize(2, 2, 1.0f, 24, 12, {{1, 1}}, ymf::resource::colorSpecSRGB_E());
    struct Case
    {
        std::uint64_t thetaF;
        std::uint64_t thetaI;
        std::uint64_t width;
        const char* message;
    };
    for (const Case& c : {Case{0, 2, 2, "Out of bounds of image array"}, Case{2, 0, 2, "Out of bounds of image array"},
                          Case{0, 0, 3, "Incompatible slice size"}}) {
        KELMIRO::utils::Texture<float> texture(c.width, 2, 1, 3);
        texture.fill(0.5f);
        try {
            adaptor.setFlakeTexture(c.thetaF, c.thetaI, texture);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(texture.width(), c.width);
        EXPECT_EQ(texture(0, 0, 0, 0), 0.5f);
    }
    for (const auto& row : btf.patches)
        for (std::uint64_t i = 0; i < row.elementCount(); ++i)
            EXPECT_EQ(float(row.data()[i]), 0.0f);
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
