/*
 * Checks that colour spaces survive the trip through their RGB-to-XYZ matrix, that fuzzy_equal
 * scales its tolerance by the float epsilon, and that names are found from the chromaticities
 * alone.
 */
#include "vk/color/ColorSpace.h"

#include "vk/color/ConversionToXYZ.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using vk::Chromaticity;
using vk::ColorSpace;

vk::MatrixT<float, 3, 3> toXYZ(const ColorSpace& space)
{
    return vk::conversion_to_XYZ(space.primaries, space.whitePoint);
}

TEST(ColorSpace, FromMatrixToXYZGivesThePrimariesAndWhitePointBack)
{
    for (const ColorSpace* space : {&ColorSpace::sRGB_D65, &ColorSpace::sRGB_EqualEnergy, &ColorSpace::XYZ}) {
        const ColorSpace back = ColorSpace::fromMatrixToXYZ(toXYZ(*space));
        // isApprox is relative to the norms, so a primary at (0, 0), as XYZ has, would need an
        // exact match; the absolute distance covers that case.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(back.primaries[i].isApprox(space->primaries[i], 1e-5f) ||
                        (back.primaries[i] - space->primaries[i]).norm() < 1e-6f);
        EXPECT_TRUE(back.whitePoint.isApprox(space->whitePoint, 1e-5f));
        EXPECT_TRUE(vk::fuzzy_equal(back, *space, 10000.0));
    }
    EXPECT_THROW(ColorSpace::fromMatrixToXYZ(vk::MatrixT<float, 3, 3>::Zero()), std::invalid_argument);
}

TEST(ColorSpace, FuzzyEqualAllowsTheToleranceInFloatEpsilons)
{
    // 10000 float epsilons are about 0.0012.
    ColorSpace moved = ColorSpace::sRGB_D65;
    moved.whitePoint.x() += 0.001f;
    EXPECT_TRUE(vk::fuzzy_equal(moved, ColorSpace::sRGB_D65, 10000.0));
    // The two steps add up to 0.002, past the limit of about 0.0012.
    moved.whitePoint.x() += 0.001f;
    EXPECT_FALSE(vk::fuzzy_equal(moved, ColorSpace::sRGB_D65, 10000.0));
    ColorSpace primary = ColorSpace::sRGB_D65;
    // The blue primary of sRGB has y = 0.06, so a single coordinate is off by 0.0015.
    primary.primaries[2].y() = 0.0615f;
    EXPECT_FALSE(vk::fuzzy_equal(primary, ColorSpace::sRGB_D65, 10000.0));
}

TEST(ColorSpace, NamedByPrimariesAndWhitePoint)
{
    EXPECT_EQ(ColorSpace::sRGB_D65.getName(), "sRGB,D65");
    EXPECT_EQ(ColorSpace::sRGB_EqualEnergy.getName(), "sRGB,E");
    EXPECT_EQ(ColorSpace::XYZ.getName(), "XYZ,E");
    EXPECT_EQ(ColorSpace::fromName("AdobeRGB").getName(), "AdobeRGB,D65");
    EXPECT_EQ(ColorSpace::fromMatrixToXYZ(toXYZ(ColorSpace::sRGB_EqualEnergy)).getName(), "sRGB,E");
    // The primaries have a name, but this white is 0.0073 away from D65 in x, so the whole name is
    // empty.
    EXPECT_EQ((ColorSpace{ColorSpace::sRGB_D65.primaries, Chromaticity(0.32f, 0.33f)}.getName()), "");
}

} // namespace
