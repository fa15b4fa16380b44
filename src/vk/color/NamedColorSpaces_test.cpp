/*
 * Checks the named colour spaces in two ways: by the RGB-to-XYZ matrices that follow from their
 * primaries and white points, and by looking up names that must or must not be known. Unknown
 * names give an empty optional for primaries and white points but an exception for whole spaces.
 */
#include "vk/color/ColorSpace.h"
#include "vk/color/ConversionToXYZ.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using vk::Chromaticity;
using vk::ColorSpace;

bool sameSpace(const ColorSpace& a, const ColorSpace& b)
{
    return a.primaries == b.primaries && a.whitePoint == b.whitePoint;
}

TEST(NamedColorSpaces, SRGBWithD65WhiteMapsRGBWhiteToTheD65WhitePoint)
{
    const ColorSpace& space = ColorSpace::sRGB_D65;
    // Multiplying by ones adds up the columns, which is the XYZ of RGB white. With Y = 1 the
    // expected values follow from the chromaticity: X = 0.3127 / 0.3290 = 0.950456 and Z = (1 -
    // 0.3127 - 0.3290) / 0.3290 = 1.089058.
    const vk::MatrixT<float, 3, 1> white = vk::conversion_to_XYZ(space.primaries, space.whitePoint)
                                           * vk::MatrixT<float, 3, 1>::Ones();
    EXPECT_NEAR(white.x(), 0.950456, 1e-6);
    EXPECT_NEAR(white.y(), 1.0, 1e-6);
    EXPECT_NEAR(white.z(), 1.089058, 1e-6);
}

TEST(NamedColorSpaces, ConstantSpacesHaveTheirPrimariesAndWhitePoints)
{
    const Chromaticity equalEnergy(1.0f / 3.0f, 1.0f / 3.0f);
    EXPECT_EQ(ColorSpace::sRGB_EqualEnergy.primaries, ColorSpace::sRGB_D65.primaries);
    EXPECT_EQ(ColorSpace::sRGB_EqualEnergy.whitePoint, equalEnergy);
    EXPECT_EQ(ColorSpace::sRGB_D65.whitePoint, Chromaticity(0.3127f, 0.3290f));
    const ColorSpace& xyz = ColorSpace::XYZ;
    // Primaries at the corners of the XYZ system with an equal-energy white make the conversion
    // the identity, up to rounding.
    EXPECT_TRUE(vk::conversion_to_XYZ(xyz.primaries, xyz.whitePoint).isApprox(vk::MatrixT<float, 3, 3>::Identity(), 1e-6f));
}

TEST(NamedColorSpaces, NamesGivePrimariesWhitePointsAndSpaces)
{
    EXPECT_TRUE(sameSpace(ColorSpace::fromName("sRGB"), ColorSpace::sRGB_D65));
    EXPECT_TRUE(sameSpace(ColorSpace::fromName("XYZ"), ColorSpace::XYZ));
    // Green is the primary that sets AdobeRGB apart from sRGB; red and blue are the same in both.
    EXPECT_EQ(ColorSpace::fromName("AdobeRGB").primaries[1], Chromaticity(0.21f, 0.71f));
    EXPECT_EQ(vk::primaries::from_name("sRGB"), ColorSpace::sRGB_D65.primaries);
    EXPECT_EQ(vk::primaries::from_name("XYZ"), ColorSpace::XYZ.primaries);
    EXPECT_EQ(vk::whitepoint::from_name("D65"), ColorSpace::sRGB_D65.whitePoint);
    EXPECT_EQ(vk::whitepoint::from_name("E"), Chromaticity(1.0f / 3.0f, 1.0f / 3.0f));
    EXPECT_EQ(vk::whitepoint::from_name("A"), Chromaticity(0.4476f, 0.4074f));

    // Names are exact; primaries and white points are separate vocabularies.
    for (const char* name : {"srgb", "", " sRGB", "D65", "E"})
        EXPECT_FALSE(vk::primaries::from_name(name)) << name;
    for (const char* name : {"d65", "sRGB", "XYZ", "FL2"})
        EXPECT_FALSE(vk::whitepoint::from_name(name)) << name;
    // D65 names a white point only, so it is no space either.
    for (const char* name : {"D65", "", "Lab"})
        EXPECT_THROW(ColorSpace::fromName(name), std::runtime_error) << name;
}

} // namespace
