/*
 * Checks the RGB-to-XYZ matrix against the standard sRGB figures, against the properties that
 * define it, and against its inverse. Input that defines no colour space has to throw instead of
 * giving a matrix. The sRGB primaries and D65 white below are shared by several tests.
 */
#include "vk/color/ConversionToXYZ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using vk::Chromaticity;
using vk::Primaries;

const Primaries sRGB{Chromaticity(0.64f, 0.33f), Chromaticity(0.30f, 0.60f), Chromaticity(0.15f, 0.06f)};
const Chromaticity D65(0.3127f, 0.3290f);

TEST(ConversionToXYZ, SRGBPrimariesWithD65GiveTheStandardMatrix)
{
    // IEC 61966-2-1 derived from the same chromaticities.
    const double expected[3][3] = {
        {0.4123908, 0.3575843, 0.1804808},
        {0.2126390, 0.7151687, 0.0721923},
        {0.0193308, 0.1191948, 0.9505322},
    };
    const vk::MatrixT<float, 3, 3> m = vk::conversion_to_XYZ(sRGB, D65);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m(r, c), expected[r][c], 1e-4) << "row " << r << " column " << c;
}

TEST(ConversionToXYZ, WhiteMapsToTheWhitePointAndEachPrimaryToItsChromaticity)
{
    // The third primary has y = 0.0001, so it carries almost no luminance and its z is 0.9633.
    const Primaries primaries{Chromaticity(0.7347f, 0.2653f), Chromaticity(0.1596f, 0.8404f),
                              Chromaticity(0.0366f, 0.0001f)};
    const Chromaticity white(0.3457f, 0.3585f);
    const vk::MatrixT<float, 3, 3> m = vk::conversion_to_XYZ(primaries, white);

    // Multiplying by ones adds up the three columns, which must give the white point at Y = 1.
    const vk::MatrixT<float, 3, 1> xyz = m * vk::MatrixT<float, 3, 1>::Ones();
    EXPECT_NEAR(xyz.y(), 1.0f, 1e-5f);
    EXPECT_NEAR(xyz.x() / xyz.sum(), white.x(), 1e-5f);
    EXPECT_NEAR(xyz.y() / xyz.sum(), white.y(), 1e-5f);
    // Scaling a column does not change its chromaticity, so each one must still show its primary.
    for (int i = 0; i < 3; ++i) {
        const vk::MatrixT<float, 3, 1> column = m.col(i);
        EXPECT_NEAR(column.x() / column.sum(), primaries[std::size_t(i)].x(), 1e-4f) << "primary " << i;
        EXPECT_NEAR(column.y() / column.sum(), primaries[std::size_t(i)].y(), 1e-4f) << "primary " << i;
    }
}

TEST(ConversionToXYZ, XYZPrimariesWithEqualEnergyWhiteGiveTheIdentity)
{
    // Two of the three primaries have y = 0.
    const Primaries corners{Chromaticity(1.0f, 0.0f), Chromaticity(0.0f, 1.0f), Chromaticity(0.0f, 0.0f)};
    // The corner directions are the unit vectors and this white has XYZ (1, 1, 1), so each column
    // is scaled by 1.
    const vk::MatrixT<float, 3, 3> m = vk::conversion_to_XYZ(corners, Chromaticity(1.0f / 3.0f, 1.0f / 3.0f));
    EXPECT_TRUE(m.isApprox(vk::MatrixT<float, 3, 3>::Identity(), 1e-6f)) << m;
}

TEST(ConversionToXYZ, FromXYZInvertsToXYZ)
{
    const vk::MatrixT<float, 3, 3> to = vk::conversion_to_XYZ(sRGB, D65);
    const vk::MatrixT<float, 3, 3> from = vk::conversion_from_XYZ(sRGB, D65);
    // Each matrix was rounded to float separately, so the product is the identity only within a
    // tolerance.
    EXPECT_TRUE((from * to).isIdentity(1e-6f)) << from * to;
    EXPECT_THROW(vk::conversion_from_XYZ(sRGB, Chromaticity(0.3f, 0.0f)), std::invalid_argument);
}

TEST(ConversionToXYZ, RefusesChromaticitiesThatDoNotDefineAColourSpace)
{
    struct Case { Primaries primaries; Chromaticity white; const char* why; };
    // Collinear chromaticities give linearly dependent columns (x, y, 1 - x - y): here (0.2, 0.2,
    // 0.6) + (0.4, 0.4, 0.2) is twice (0.3, 0.3, 0.4).
    const Case cases[] = {
        {sRGB, Chromaticity(0.3f, 0.0f), "white point with y = 0"},
        {{Chromaticity(0.2f, 0.2f), Chromaticity(0.3f, 0.3f), Chromaticity(0.4f, 0.4f)}, D65, "collinear primaries"},
        {{sRGB[0], sRGB[0], sRGB[2]}, D65, "two equal primaries"},
        {{Chromaticity(std::nanf(""), 0.3f), sRGB[1], sRGB[2]}, D65, "NaN primary"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(vk::conversion_to_XYZ(c.primaries, c.white), std::invalid_argument) << c.why;
}

} // namespace
