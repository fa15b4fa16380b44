/*
 * Exercises the two-sided backing definition from XML to a placed backing. Small documents are
 * built from strings and read, and both the stored records and the models derived from them are
 * compared with the input. A round trip starts from models instead, writes them and reads them
 * into a fresh definition. The last test creates a backing and shoots a ray at it, which ties the
 * placement and the two sides to the geometry.
 */
#include "translucency/BlackAndWhiteBackingDefinition.h"

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"
#include "translucency/SpectralConfig.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOMElement.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace black_and_white_backing_definition_test {

using namespace KELMIRO::translucency;
using KELMIRO::xmlGetChildElement;
using KELMIRO::xmlGetChildElements;
using KELMIRO::xmlGetRootElement;
using KELMIRO::xmlParseString;

// Builds one side's XML. The spectrum is 1 at both wavelengths, so the diffuse attribute reappears
// unchanged in each sample of the derived model.
const std::string side(float diffuse)
{
    return "<reflectance><brdf F0='0.04' diffuse='" + std::to_string(diffuse)
        + "' specular='0.1' spread='0.2'/><wavelengths>400 700</wavelengths><spectrum>1 1</spectrum></reflectance>";
}

TEST(BlackAndWhiteBackingDefinition, ReadsBothSidesWithTheBlackOneInAnyCase)
{
    // The black child is written in upper case while the reader asks for lower case, so the lookup
    // has to ignore case.
    const auto doc
        = xmlParseString("<backing serial='B-17'>" + side(0.8f) + "<BLACK>" + side(0.05f) + "</BLACK></backing>");
    BlackAndWhiteBackingDefinition definition;
    definition.readXml(xmlGetRootElement(*doc));
    EXPECT_EQ(definition.getIdentifier(), L"B-17");
    EXPECT_FLOAT_EQ(definition.getWhite().diffuse, 0.8f);
    EXPECT_FLOAT_EQ(definition.getBlack().diffuse, 0.05f);
    // The two samples come from the two entries in the wavelengths list.
    ASSERT_EQ(definition.getBlackBrdf().diffuseColor.size(), 2u);
    EXPECT_FLOAT_EQ(definition.getBlackBrdf().diffuseColor.getValues()[1], 0.05f);
    // The float literal is deliberate: the expected value is 0.2 rounded to float and then
    // widened, which differs from the double 0.2 by more than this comparison allows.
    EXPECT_DOUBLE_EQ(definition.getWhiteBrdf().roughness, 0.2f);

    // Without "serial" the identifier stays.
    const auto unnamed = xmlParseString("<backing>" + side(0.7f) + "<black>" + side(0.1f) + "</black></backing>");
    // Reading into the same object again replaces the white side, 0.8 by 0.7, while the identifier
    // from the first document remains.
    definition.readXml(xmlGetRootElement(*unnamed));
    EXPECT_EQ(definition.getIdentifier(), L"B-17");
    EXPECT_FLOAT_EQ(definition.getWhite().diffuse, 0.7f);
}

TEST(BlackAndWhiteBackingDefinition, AMissingBlackPartFailsAfterTheWhiteSideWasRead)
{
    const auto doc = xmlParseString("<backing serial='X'>" + side(0.6f) + "</backing>");
    BlackAndWhiteBackingDefinition definition;
    // Catching by hand allows the message to be compared and the partly read object to be examined
    // afterwards.
    try {
        definition.readXml(xmlGetRootElement(*doc));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot find black part of backing definition in XML");
    }
    EXPECT_EQ(definition.getIdentifier(), L"X");
    EXPECT_FLOAT_EQ(definition.getWhite().diffuse, 0.6f);
    EXPECT_TRUE(definition.getWhiteBrdf().diffuseColor.empty()); // models only after both sides

    // Here the black child exists but is empty, so the failure comes from reading that side and
    // not from the search for the child.
    const auto noReflectance = xmlParseString("<backing>" + side(0.6f) + "<black/></backing>");
    EXPECT_THROW(definition.readXml(xmlGetRootElement(*noReflectance)), std::runtime_error);
}

TEST(BlackAndWhiteBackingDefinition, BackingsSetFromModelsSurviveAWriteAndARead)
{
    CookTorranceBackingBrdf white;
    // The three values differ, so a lost or swapped sample would show after the round trip.
    white.diffuseColor = vk::Spectrum(std::vector<float>{400, 550, 700}, std::vector<float>{0.8f, 0.85f, 0.9f});
    white.specularColor = vk::Spectrum(std::vector<float>{400, 550, 700}, std::vector<float>{0.05f, 0.05f, 0.05f});
    white.roughness = 0.3;
    white.f0 = 0.04;
    CookTorranceBackingBrdf black = white;
    black.diffuseColor = vk::Spectrum(std::vector<float>{400, 550, 700}, std::vector<float>{0.02f, 0.03f, 0.04f});

    BlackAndWhiteBackingDefinition definition;
    definition.setIdentifier(L"serial 9");
    definition.setWhiteBrdf(white);
    definition.setBlackBrdf(black);

    // The document starts with an empty black child and is written twice. The count of one below
    // covers both reusing a child that was already there and not adding another on the second
    // write.
    const auto doc = xmlParseString("<backing><black/></backing>");
    xercesc::DOMElement* root = xmlGetRootElement(*doc);
    definition.writeXml(root);
    definition.writeXml(root);
    KELMIRO::XmlElementList blacks;
    xmlGetChildElements(root, blacks, L"black");
    EXPECT_EQ(blacks.size(), 1u);

    // A fresh object makes sure that the values compared come from the XML and are not left over
    // from the setters.
    BlackAndWhiteBackingDefinition read;
    read.readXml(root);
    EXPECT_EQ(read.getIdentifier(), L"serial 9");
    // Pointers pair each given model with the one read back, so the same checks run for both sides
    // without copying the models. The tolerances allow for rounding on the way through the record
    // and its text.
    for (const auto& [given, got] :
         {std::pair{&white, &read.getWhiteBrdf()}, std::pair{&black, &read.getBlackBrdf()}}) {
        ASSERT_EQ(got->diffuseColor.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(got->diffuseColor.getValues()[i], given->diffuseColor.getValues()[i], 1e-6);
        EXPECT_NEAR(got->roughness, 0.3, 1e-6);
        EXPECT_NEAR(got->f0, 0.04, 1e-6);
    }
}

TEST(BlackAndWhiteBackingDefinition, PlacesTheMeasuredBackingByThePlacement)
{
    CookTorranceBackingBrdf grey;
    grey.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.5f, 0.5f});
    grey.specularColor = grey.diffuseColor;
    CookTorranceBackingBrdf dark = grey;
    dark.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.01f, 0.01f});
    BlackAndWhiteBackingDefinition definition;
    definition.setWhiteBrdf(grey);
    definition.setBlackBrdf(dark);
    Placement placement;
    placement.translation = Vec3(0.0, 0.0, 5.0);
    // The factory returns the base type, and the cast gives access to the two surfaces while also
    // proving which kind of backing was made.
    const auto backing = std::dynamic_pointer_cast<MeasuredBRDFTwoColorBack>(
        definition.createBacking(SpectralConfig{false, 3, 400.0f, 700.0f}, placement));
    ASSERT_TRUE(backing);
    Ray ray;
    ray.origin = {2.0, 3.0, 10.0};
    ray.direction = {0.0, 0.0, -1.0};
    SurfaceHit hit;
    double t = 0.0;
    ASSERT_TRUE(backing->intersectFromOutside(ray, hit, 100.0, &t));
    // From z = 10 straight down to the plane at z = 5 the distance is 5, well within the limit of
    // 100.
    EXPECT_DOUBLE_EQ(t, 5.0);
    // The placement's rotation was left at its default, so its third column is +z and its first is
    // +x.
    EXPECT_EQ(hit.normal, Vec3(0, 0, 1));
    EXPECT_EQ(hit.tangent, Vec3(1, 0, 0));
    // White where v < 0, black elsewhere.
    EXPECT_NEAR(backing->getSurfaceA().diffuse[1], 0.5f, 1e-6);
    // The two sides have clearly different diffuse values, 0.5 and 0.01, so a swap of white and
    // black would fail here.
    EXPECT_NEAR(backing->getSurfaceB().diffuse[1], 0.01f, 1e-6);
}

} // namespace black_and_white_backing_definition_test
