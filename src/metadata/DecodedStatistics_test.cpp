/*
 * Checks which statistics are reported as present and whether the colour conversions give known
 * results. The presence tests fill a record field by field and query the getters, using zero, NaN
 * and an unknown unit as edge cases. The colour tests use greys and the equal-energy white, whose
 * results can be worked out by hand.
 */
#include "metadata/DecodedStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Libraries::Materials::Descriptor {
namespace {

void expectNear(const Color3& actual, const Color3& expected, float tolerance)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

TEST(DecodedStatistics, RecordWithOnlyANameAnswersEmpty)
{
    // The sizes start at 0 and the units start empty, so a fresh record needs no setup to have
    // nothing to report.
    DecodedStatistics statistics;
    statistics.materialName = L"M";
    EXPECT_FALSE(statistics.getDominantColorLabD65());
    EXPECT_FALSE(statistics.getDominantColorRgbD65());
    EXPECT_FALSE(statistics.getDominantColorRgbD50());
    EXPECT_FALSE(statistics.getDisplacementGeometricUnit());
    EXPECT_FALSE(statistics.getDisplacementMaxValue());
    EXPECT_FALSE(statistics.getSizeGeometricUnit());
    EXPECT_FALSE(statistics.getWidth());
    EXPECT_FALSE(statistics.getDiffuseMapGeometricUnit());
    EXPECT_FALSE(statistics.getRoughnessMapHeight());
}

TEST(DecodedStatistics, SizesArePresentOnlyWithAnArea)
{
    DecodedStatistics statistics;
    statistics.sizeUnit = GeometricUnitBase::mm;
    statistics.width = 15;
    statistics.height = 40;
    // The height stays 0, so 30 * 0 leaves the normal map without an area.
    statistics.normalMapWidth = 30;
    statistics.alphaMapWidth = std::numeric_limits<float>::quiet_NaN();
    statistics.alphaMapHeight = 1;

    EXPECT_EQ(statistics.getSizeGeometricUnit(), GeometricUnit(GeometricUnitBase::mm));
    EXPECT_EQ(statistics.getWidth(), 15.0f);
    EXPECT_EQ(statistics.getHeight(), 40.0f);
    EXPECT_FALSE(statistics.getNormalMapWidth()) << "no height, no area";
    EXPECT_FALSE(statistics.getNormalMapGeometricUnit());
    EXPECT_TRUE(statistics.getAlphaMapWidth()) << "NaN counts as an area";
    EXPECT_EQ(statistics.getAlphaMapGeometricUnit(), GeometricUnit(GeometricUnitBase::mm));

    // A unit name the program does not know is no unit.
    statistics.sizeUnit = GeometricUnit(std::wstring(L"ft"));
    // All maps share sizeUnit, so the alpha map loses its unit as well although its area still
    // counts.
    EXPECT_FALSE(statistics.getSizeGeometricUnit());
    EXPECT_FALSE(statistics.getAlphaMapGeometricUnit());
    EXPECT_EQ(GeometricUnit(GeometricUnitBase::um).wstring(), L"um");
}

TEST(DecodedStatistics, AdaptingEqualEnergyWhiteGivesTheTargetWhite)
{
    const auto [adapted, white] = adaptToWhitePoint({1, 1, 1}, 0.3127f, 0.3290f);
    // The white comes straight from the formula and is held to 1e-6; the adapted colour has also
    // passed through a matrix and its inverse, hence the wider 1e-4 below.
    expectNear(white, {0.3127f / 0.3290f, 1.0f, (1 - 0.3127f - 0.3290f) / 0.3290f}, 1e-6f);
    expectNear(adapted, white, 1e-4f);
}

TEST(DecodedStatistics, EqualEnergyGreyIsNeutralAtD65)
{
    DecodedStatistics statistics;
    const float linear = 0.2140411f; // sRGB 0.5
    statistics.dominantColor = {linear, linear, linear};
    // Relative to equal-energy white: adapting maps it onto the D65 grey.
    const auto lab = statistics.getDominantColorLabD65();
    ASSERT_TRUE(lab);
    // L is 116 * 0.5982 - 16 = 53.39, where 0.5982 is the cube root of 0.2140411.
    expectNear(*lab, {53.39f, 0, 0}, 0.05f);
    const auto rgb = statistics.getDominantColorRgbD65();
    ASSERT_TRUE(rgb);
    // The tolerance is below half an 8-bit step (0.00196).
    expectNear(*rgb, {0.5f, 0.5f, 0.5f}, 0.0015f);
    // Only the presence of the D50 colour is checked here, not its components.
    EXPECT_TRUE(statistics.getDominantColorRgbD50());
}

} // namespace
} // namespace Libraries::Materials::Descriptor
