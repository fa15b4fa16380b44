/*
 * Tests a backing side's reflectance in three respects: reading from XML, writing back to it, and
 * conversion to and from a Cook-Torrance record. XML tests parse a small literal document and hand
 * its root to readXml or writeXml as the side's element. Failed reads are checked for their
 * message and for the fields they leave behind. The conversion tests use short spectra whose means
 * are easy to work out by hand.
 */
#include "translucency/BackingReflectance.h"

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOMElement.hpp>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace backing_reflectance_test {

using namespace KELMIRO::translucency;
using KELMIRO::xmlGetAttribute;
using KELMIRO::xmlGetChildElement;
using KELMIRO::xmlGetRootElement;
using KELMIRO::xmlParseString;

constexpr float quarterPi = static_cast<float>(std::numbers::pi / 4);

// Copies the values into a vector so that a whole spectrum can be compared, and printed on
// failure, in one expectation.
std::vector<float> valuesOf(const vk::Spectrum& spectrum)
{
    return {spectrum.getValues().data(), spectrum.getValues().data() + spectrum.size()};
}

vk::Spectrum spectrum(std::vector<float> wavelengths, std::vector<float> values)
{
    return vk::Spectrum(wavelengths, values);
}

TEST(BackingReflectance, ReadsASideAndTakesTheDiffuseShapeForAMissingSpecularOne)
{
    // The capitals in "Reflectance" and "BRDF" and the blanks around 0.04 are deliberate input:
    // tags are found whatever their case, and a padded number still reads.
    const auto doc = xmlParseString("<side><Reflectance><BRDF F0=' 0.04 ' diffuse='0.8' specular='0.1' spread='0.2'/>"
                                    "<wavelengths>400 500</wavelengths><spectrum>0.5 1</spectrum>"
                                    "</Reflectance></side>");
    BackingReflectance side;
    side.readXml(xmlGetRootElement(*doc));
    EXPECT_EQ(side.F0, 0.04f);
    EXPECT_EQ(side.diffuse, 0.8f);
    EXPECT_EQ(side.specular, 0.1f);
    EXPECT_EQ(side.spread, 0.2f);
    EXPECT_EQ(side.diffuseSpectrum, spectrum({400, 500}, {0.5f, 1}));
    EXPECT_EQ(side.specularSpectrum, side.diffuseSpectrum);

    // With a bare "brdf" the four numbers keep their initial values. Empty "wavelengths" and
    // "spectrum" elements give an empty spectrum, not an error, and the specular spectrum is then
    // read from its own element instead of copying the empty one.
    const auto bare = xmlParseString("<side><reflectance><brdf/><wavelengths/><spectrum/>"
                                     "<specular><wavelengths>600</wavelengths><spectrum>2</spectrum></specular>"
                                     "</reflectance></side>");
    BackingReflectance defaults;
    defaults.readXml(xmlGetRootElement(*bare));
    EXPECT_EQ(defaults.diffuse, 0.0f);
    EXPECT_EQ(defaults.specular, 0.0f);
    EXPECT_EQ(defaults.spread, 0.5f);
    EXPECT_EQ(defaults.F0, 1.0f);
    EXPECT_TRUE(defaults.diffuseSpectrum.empty());
    EXPECT_EQ(defaults.specularSpectrum, spectrum({600}, {2}));
}

TEST(BackingReflectance, HostileSidesFailWithTheirErrorAndKeepWhatWasRead)
{
    struct Case
    {
        std::string xml;
        std::string message;
        float diffuseAfter; // what the failed read leaves in `diffuse` (started at 7)
    };
    // The expected diffuse value shows how far each read came: 7 means it stopped before the
    // attributes, 0.3 that it failed later, in a spectrum. "5O0" contains the letter O, which
    // makes it no number. In the last row the diffuse spectrum is fine and only the specular one,
    // with three wavelengths and two values, fails.
    const std::vector<Case> cases{
        {"<side/>", "Cannot find reflectance tag for black and white backing", 7},
        {"<side><reflectance><wavelengths/><spectrum/></reflectance></side>",
         "Cannot find brdf tag for black and white backing", 7},
        {"<side><reflectance><brdf diffuse='0.3'/><spectrum/></reflectance></side>", "Cannot find wavelengths tag",
         0.3f},
        {"<side><reflectance><brdf diffuse='0.3'/><wavelengths>400</wavelengths></reflectance></side>",
         "Cannot find spectrum tag", 0.3f},
        {"<side><reflectance><brdf diffuse='0.3'/><wavelengths>400 5O0</wavelengths><spectrum>1 1</spectrum>"
         "</reflectance></side>",
         "Meta data interpretation error: can't read floats", 0.3f},
        {"<side><reflectance><brdf diffuse='0.3'/><wavelengths>400 500</wavelengths><spectrum>1</spectrum>"
         "</reflectance></side>",
         "Spectrum has a different number of wavelengths and values", 0.3f},
        {"<side><reflectance><brdf diffuse='0.3'/><wavelengths>400</wavelengths><spectrum>1</spectrum>"
         "<specular><wavelengths>400 500 600</wavelengths><spectrum>1 2</spectrum></specular></reflectance></side>",
         "Spectrum has a different number of wavelengths and values", 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const auto doc = xmlParseString(c.xml);
        BackingReflectance side;
        // Seven is neither the initial 0 nor a value in the XML, so an untouched field can be told
        // from one that was reset.
        side.diffuse = 7;
        try {
            side.readXml(xmlGetRootElement(*doc));
            // ADD_FAILURE does not leave the function, so the checks below and the remaining rows
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(side.diffuse, c.diffuseAfter);
        // Holds for the last row too: where a specular element exists, the diffuse spectrum is not
        // copied, and the failed read stores nothing.
        EXPECT_TRUE(side.specularSpectrum.empty());
    }

    const auto doc = xmlParseString("<side><reflectance><brdf spread='wide'/></reflectance></side>");
    BackingReflectance side;
    // The type of the error is left open here; what counts is that the unreadable spread does not
    // replace the initial 0.5.
    EXPECT_ANY_THROW(side.readXml(xmlGetRootElement(*doc)));
    EXPECT_EQ(side.spread, 0.5f);
}

TEST(BackingReflectance, WritesWhatItReadsAndNoSpecularElementForAnEmptySpectrum)
{
    BackingReflectance side;
    side.diffuseSpectrum = spectrum({400, 700}, {0.25f, 0.75f});
    side.diffuse = 0.9f;
    side.spread = 0.125f;
    side.F0 = 0.05f;

    const auto doc = xmlParseString("<side/>");
    xercesc::DOMElement* root = xmlGetRootElement(*doc);
    side.writeXml(root);
    const xercesc::DOMElement* reflectance = xmlGetChildElement(root, L"reflectance");
    ASSERT_NE(reflectance, nullptr);
    EXPECT_EQ(xmlGetChildElement(reflectance, L"specular"), nullptr);
    // The attribute holds the short decimal form, not the longer expansion of the nearest float.
    EXPECT_EQ(xmlGetAttribute(xmlGetChildElement(reflectance, L"brdf"), L"F0", L""), L"0.05");

    BackingReflectance read;
    read.readXml(root);
    EXPECT_EQ(read.diffuseSpectrum, side.diffuseSpectrum);
    // The side was written with an empty specular spectrum, so reading it back supplies the
    // diffuse one.
    EXPECT_EQ(read.specularSpectrum, side.diffuseSpectrum);
    EXPECT_EQ(read.diffuse, side.diffuse);
    EXPECT_EQ(read.spread, side.spread);
    EXPECT_EQ(read.F0, side.F0);

    // Written again into the same element: the children are reused.
    side.specularSpectrum = spectrum({500}, {3});
    side.specular = 0.5f;
    // The first of these writes adds the specular element to the existing tree, and the second
    // finds every element in place. One child under the root shows that "reflectance" was not
    // added again.
    side.writeXml(root);
    side.writeXml(root);
    EXPECT_EQ(root->getChildElementCount(), 1u);
    // The same object is read into again, so its specular spectrum, until now a copy of the
    // diffuse one, has to be replaced.
    read.readXml(root);
    EXPECT_EQ(read.specularSpectrum, side.specularSpectrum);
    EXPECT_EQ(read.specular, 0.5f);
}

TEST(BackingReflectance, ConvertsToACookTorranceLobeAndBack)
{
    BackingReflectance side;
    side.diffuse = 0.5f;
    side.diffuseSpectrum = spectrum({400, 500}, {0.2f, 0.4f});
    side.specular = 1.0f;
    side.specularSpectrum = spectrum({400, 500}, {1, 1});
    side.spread = 0.3f;
    side.F0 = 0.04f;

    CookTorranceBackingBrdf model;
    side.toCookTorrance(model);
    // 0.5 × {0.2, 0.4} = {0.1, 0.2}. Exact comparison works because halving a float of this size
    // loses no bits.
    EXPECT_EQ(valuesOf(model.diffuseColor), (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(valuesOf(model.specularColor), (std::vector<float>{quarterPi, quarterPi}));
    EXPECT_EQ(model.diffuseColor.getWavelengths(), side.diffuseSpectrum.getWavelengths());
    EXPECT_EQ(model.roughness, 0.3f);
    EXPECT_EQ(model.f0, 0.04f);

    const BackingReflectance back = BackingReflectance::fromCookTorrance(model);
    // The mean of 0.1 and 0.2 is 0.15, and 0.1 / 0.15 = 2/3. The factor is not the 0.5 that went
    // in, because the conversion picks a new split of the same product.
    EXPECT_FLOAT_EQ(back.diffuse, 0.15f);
    EXPECT_FLOAT_EQ(back.diffuseSpectrum.getValues()[0], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(back.diffuseSpectrum.getValues()[1], 4.0f / 3.0f);
    // The mean of the specular colour is π/4, and dividing by π/4 gives back 1.
    EXPECT_FLOAT_EQ(back.specular, 1.0f);
    EXPECT_EQ(back.spread, 0.3f);
    EXPECT_EQ(back.F0, 0.04f);

    // The specular part survives a round trip through the record.
    CookTorranceBackingBrdf again;
    back.toCookTorrance(again);
    // Compared within a few rounding steps, since dividing by the mean and multiplying it back
    // rounds more than once: 0.15 × {2/3, 4/3} is again {0.1, 0.2}.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FLOAT_EQ(again.diffuseColor.getValues()[i], model.diffuseColor.getValues()[i]);
        EXPECT_FLOAT_EQ(again.specularColor.getValues()[i], model.specularColor.getValues()[i]);
    }
}

TEST(BackingReflectance, BlackOrEmptyColoursConvertWithoutNaNs)
{
    // Covers both ways to a zero factor at once: the diffuse colour is black, and the specular one
    // is left empty.
    CookTorranceBackingBrdf model;
    model.diffuseColor = spectrum({400, 500}, {0, 0});
    const BackingReflectance side = BackingReflectance::fromCookTorrance(model);
    EXPECT_EQ(side.diffuse, 0.0f);
    // Dividing these zeros by their mean would be 0/0, so the colour itself has to come back as
    // the spectrum.
    EXPECT_EQ(valuesOf(side.diffuseSpectrum), (std::vector<float>{0, 0}));
    EXPECT_EQ(side.specular, 0.0f);
    EXPECT_TRUE(side.specularSpectrum.empty());

    CookTorranceBackingBrdf back;
    side.toCookTorrance(back);
    EXPECT_EQ(valuesOf(back.diffuseColor), (std::vector<float>{0, 0}));
    EXPECT_TRUE(back.specularColor.empty());
}

TEST(BackingReflectance, NewLobeStartsAtTheModelDefaults)
{
    const CookTorranceBackingBrdf model;
    EXPECT_TRUE(model.diffuseColor.empty());
    EXPECT_TRUE(model.specularColor.empty());
    // Ranges are checked, not exact numbers, so the defaults may change as long as they describe a
    // usable lobe.
    EXPECT_TRUE(std::isfinite(model.roughness) && model.roughness > 0);
    EXPECT_TRUE(model.f0 > 0 && model.f0 <= 1);
}

} // namespace backing_reflectance_test
