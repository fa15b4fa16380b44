/*
 * Checks the three converters with small vectors whose results can be worked out by hand. The
 * plain and fill-up converters are tested for averaging, padding and the refusal of long vectors.
 * The trichromatic one is tested first with a conversion that changes nothing, then with a real
 * change of space and back.
 */
#include "fitting/svbrdffitting/ColorConverter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::svbrdffitting {
namespace {

TEST(ColorConverterTest, PlainAndFillUpConverters)
{
    const ColorConverter<float> plain;
    const Eigen::MatrixXd weights = plain.channelWeights(4);
    ASSERT_EQ(weights.rows(), 1);
    ASSERT_EQ(weights.cols(), 4);
    // 1/4 has an exact binary form, so exact comparison is fine.
    EXPECT_EQ(weights(0, 3), 0.25);
    std::vector<float> colour = {0.2f, 0.4f, 0.6f};
    EXPECT_FLOAT_EQ(plain.toIntensity(colour), 0.4f);
    EXPECT_EQ(colour.size(), 3u);

    const FillupColorConverter<float> fill(5);
    fill.toOutput(colour);
    EXPECT_EQ(colour, (std::vector<float>{0.2f, 0.4f, 0.6f, 0.0f, 0.0f}));
    // A vector that already has five channels passes through unchanged.
    fill.toOutput(colour);
    EXPECT_EQ(colour.size(), 5u);
    // The sixth value exceeds the five channels and must trigger the exception.
    colour.push_back(1.0f);
    try {
        fill.toOutput(colour);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "This FillupColorConverter expects input vectors with 5 channels");
    }
}

TEST(ColorConverterTest, TrichromaticIntensityInTheWorkingSpace)
{
    Eigen::MatrixXd weights(1, 3);
    // All weight lies on the second channel, so the intensity of (0.3, 0.5, 0.2) is 0.5.
    weights << 0.0, 1.0, 0.0;
    const TrichromaticColorConverter<float> identity(brdffitting::ColorConversionInfo(),
                                                     ymf::resource::colorSpecXYZ_E(), weights);
    std::vector<float> colour = {0.3f, 0.5f, 0.2f};
    EXPECT_FLOAT_EQ(identity.toIntensity(colour), 0.5f);
    EXPECT_EQ(colour, (std::vector<float>{0.3f, 0.5f, 0.2f}));
    EXPECT_EQ(identity.channelWeights(3)(0, 1), 1.0);
    EXPECT_THROW(identity.channelWeights(4), std::runtime_error);
    std::vector<float> two = {1.0f, 2.0f};
    EXPECT_THROW(identity.toIntensity(two), std::runtime_error);

    // Output in linear sRGB: toOutput undoes what toIntensity did.
    const TrichromaticColorConverter<float> srgb(brdffitting::ColorConversionInfo(),
                                                 ymf::resource::colorSpecSRGB_E(), weights);
    std::vector<float> rgb = {0.3f, 0.5f, 0.2f};
    srgb.toIntensity(rgb);
    // Proves that the colour really moved; otherwise the round trip below would also pass for a
    // converter that does nothing.
    EXPECT_GT(std::abs(rgb[0] - 0.3f), 1e-3f);
    srgb.toOutput(rgb);
    EXPECT_NEAR(rgb[0], 0.3f, 1e-5f);
    EXPECT_NEAR(rgb[1], 0.5f, 1e-5f);
    EXPECT_NEAR(rgb[2], 0.2f, 1e-5f);
}

} // namespace
} // namespace KELMIRO::fitting::svbrdffitting
