/*
 * Checks the colour-space parser and the constant spaces against the library's own values. The
 * parser tests run most texts both strictly and leniently and capture the log, since the two modes
 * differ in the result and in whether a warning appears. Expected spaces are compared by
 * primaries, white point and matrix, so a matrix that does not belong to its chromaticities fails
 * as well.
 */
#include "ymf/colorspec/ColorSpaces.h"

#include "vk/color/ConversionToXYZ.h"
#include "ymf/core/testing/YmfTestSupport.h"

#include <gtest/gtest.h>

namespace {

using ymf::resource::parseColorSpace;
using ymf::resource::TrichromaticColorSpace;

const vk::Chromaticity equalEnergyWhite(1.0f / 3.0f, 1.0f / 3.0f);

// ASSERT_TRUE leaves this helper at once, which keeps the dereferences below from touching an
// empty optional; the calling test itself goes on.
void expectSpace(const std::optional<TrichromaticColorSpace>& space, const vk::ColorSpace& expected,
                 const std::string& why)
{
    ASSERT_TRUE(space) << why;
    EXPECT_EQ(space->colorSpace.primaries, expected.primaries) << why;
    EXPECT_EQ(space->colorSpace.whitePoint, expected.whitePoint) << why;
    EXPECT_EQ(space->toXYZ, vk::conversion_to_XYZ(expected.primaries, expected.whitePoint)) << why;
}

// The warning quotes the text as it was passed in, blanks included, not the trimmed pieces.
std::string warningFor(const std::string& text)
{
    return "warning|Unknown/invalid sub-strings in color space string '" + text + "' ignored.";
}

TEST(ParseColorSpace, PrimariesAndWhitePointInEitherOrderGiveTheSameSpace)
{
    const vk::ColorSpace sRGBWithE{vk::ColorSpace::sRGB_D65.primaries, equalEnergyWhite};
    // The last text passes in strict mode only if its empty pieces are dropped: counted, they
    // would make five pieces against the two used.
    for (const char* text : {"sRGB,E", " sRGB , E ", "E,sRGB", "\tE,sRGB\n", ",sRGB,,E,"}) {
        for (const bool strict : {false, true}) {
            ymf::testing::CapturedLog log;
            expectSpace(parseColorSpace(text, strict), sRGBWithE, std::string(text) + (strict ? " strict" : ""));
            EXPECT_EQ(log.text(), "") << text;
        }
    }
    expectSpace(parseColorSpace("XYZ,D50", true), {vk::ColorSpace::XYZ.primaries, vk::Chromaticity(0.3457f, 0.3585f)},
                "XYZ,D50");
}

TEST(ParseColorSpace, APrimariesNameAloneGivesTheLibrarySpaceOfThatName)
{
    expectSpace(parseColorSpace("sRGB", true), vk::ColorSpace::sRGB_D65, "sRGB");
    expectSpace(parseColorSpace(" XYZ ", true), vk::ColorSpace::XYZ, "XYZ");
    expectSpace(parseColorSpace("AdobeRGB", true), vk::ColorSpace::fromName("AdobeRGB"), "AdobeRGB");
}

TEST(ParseColorSpace, SurplusPiecesAreRefusedWhenStrictAndOtherwiseWarnedAbout)
{
    struct Case { std::string text; vk::ColorSpace lenient; };
    // The first white point found wins, so "sRGB,E,D65" keeps E and D65 becomes the surplus piece.
    // In "Lab , sRGB" the unknown name comes first and must not stop the search.
    const Case cases[] = {
        {"sRGB,E,Lab", {vk::ColorSpace::sRGB_D65.primaries, equalEnergyWhite}},
        {"sRGB,sRGB", vk::ColorSpace::sRGB_D65},
        {"sRGB,E,D65", {vk::ColorSpace::sRGB_D65.primaries, equalEnergyWhite}},
        {"Lab , sRGB", vk::ColorSpace::sRGB_D65},
    };
    for (const auto& c : cases) {
        {
            // The inner block destroys this log before the lenient run creates its own.
            ymf::testing::CapturedLog log;
            EXPECT_FALSE(parseColorSpace(c.text, true)) << c.text;
            EXPECT_EQ(log.text(), "") << c.text;
        }
        ymf::testing::CapturedLog log;
        expectSpace(parseColorSpace(c.text, false), c.lenient, c.text);
        EXPECT_EQ(log.count(warningFor(c.text)), 1) << log.text();
    }
}

TEST(ParseColorSpace, TextsWithoutPrimariesGiveNothingAndLogNothing)
{
    // Without primaries the parser returns before it counts pieces, so even the unknown "Lab"
    // causes no warning. "srgb,E" shows that the primaries lookup minds upper and lower case.
    for (const char* text : {"", ",", " , ", "E", "D65,E", "Lab", "srgb,E"}) {
        for (const bool strict : {false, true}) {
            ymf::testing::CapturedLog log;
            EXPECT_FALSE(parseColorSpace(text, strict)) << '"' << text << '"';
            EXPECT_EQ(log.text(), "") << text;
        }
    }
}

TEST(ConstantColorSpaces, HoldTheLibrarySpacesWithTheirMatrices)
{
    // Addresses are compared, because callers rely on getting one shared object and not an equal
    // copy.
    EXPECT_EQ(&ymf::resource::colorSpaceSRGB_D65(), &ymf::resource::colorSpaceSRGB_D65());
    EXPECT_EQ(ymf::resource::colorSpaceSRGB_D65().whitePoint, vk::ColorSpace::sRGB_D65.whitePoint);

    // White (1, 1, 1) lands on the white point at Y = 1.
    const vk::MatrixT<float, 3, 1> ones = vk::MatrixT<float, 3, 1>::Ones();
    const TrichromaticColorSpace& srgbE = ymf::resource::colorSpaceSRGB_E();
    EXPECT_EQ(&srgbE, &ymf::resource::colorSpaceSRGB_E());
    EXPECT_EQ(srgbE.colorSpace.whitePoint, equalEnergyWhite);
    EXPECT_TRUE((srgbE.toXYZ * ones).isApprox(ones, 1e-6f)) << srgbE.toXYZ * ones;

    const TrichromaticColorSpace& xyz = ymf::resource::colorSpaceXYZ();
    EXPECT_TRUE(xyz.toXYZ.isApprox(vk::MatrixT<float, 3, 3>::Identity(), 1e-6f)) << xyz.toXYZ;

    const TrichromaticColorSpace d65(ymf::resource::colorSpaceSRGB_D65());
    const vk::MatrixT<float, 3, 1> white = d65.toXYZ * ones;
    // With Y = 1, a white point (x, y) has X = x / y and Z = (1 - x - y) / y. For (0.3127, 0.3290)
    // that is 0.3127 / 0.3290 = 0.950456 and 0.3583 / 0.3290 = 1.089058.
    EXPECT_NEAR(white.x(), 0.950456, 1e-6);
    EXPECT_NEAR(white.y(), 1.0, 1e-6);
    EXPECT_NEAR(white.z(), 1.089058, 1e-6);
}

} // namespace
