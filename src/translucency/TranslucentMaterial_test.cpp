/*
 * Checks how TranslucentMaterial is read from XML, what survives a failed read, that writing is
 * refused, and that copies share their colour specs. Two further tests exercise the spectrum
 * reader and writer directly, including a round trip. The documents are built from short strings,
 * mostly with the help of coefficient(), and the errors are compared by their exact text through
 * expectError().
 */
#include "translucency/TranslucentMaterial.h"

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"
#include "translucency/SpectrumXml.h"
#include "ymf/colorspec/ColorSpec.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOMElement.hpp>

#include <functional>

#include <stdexcept>
#include <string>
#include <vector>

namespace translucent_material_xml_test {

using namespace KELMIRO::translucency;
using KELMIRO::xmlGetChildElement;
using KELMIRO::xmlGetRootElement;
using KELMIRO::xmlGetText;
using KELMIRO::xmlParseString;

// Copies the values into a standard vector, which can be compared with a literal list and is
// printed element by element when a check fails.
std::vector<float> asVector(const Eigen::VectorXf& values)
{
    return {values.data(), values.data() + values.size()};
}

// The arguments are pasted in unescaped, so they must not contain characters that are special in
// XML.
std::string coefficient(const std::string& name, const std::string& wavelengths, const std::string& values)
{
    return "<coefficient name='" + name + "'><wavelengths>" + wavelengths + "</wavelengths><spectrum>" + values
        + "</spectrum></coefficient>";
}

// Fails when nothing is thrown as well as when the text differs. An exception that is not a
// runtime_error passes through and fails the test.
void expectError(const std::function<void()>& call, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "no error, expected \"" << message << "\"";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), message);
    }
}

// Pins the values that a description may rely on when it leaves an entry out.
TEST(TranslucentMaterialXml, ElementWithoutEntriesKeepsTheDefaults)
{
    const auto doc = xmlParseString("<material/>");
    TranslucentMaterial material;
    material.readXml(xmlGetRootElement(*doc));
    EXPECT_EQ(material.ior, 1.0);
    EXPECT_EQ(material.g, 0.0);
    EXPECT_EQ(material.phaseFunction, "HenyeyGreenstein");
    EXPECT_EQ(material.sigmaA.getColorSpec()->getName(), "XYZ,E");
    EXPECT_EQ(asVector(material.sigmaS.getValues()), (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(material.getIdentifier().empty());
}

TEST(TranslucentMaterialXml, ReadsEntriesAndCoefficientsWhateverTheirCase)
{
    // Mixes the accepted forms: an int entry for a floating-point field, values given as an
    // attribute or as text, and tags and names in varying case.
    const auto doc = xmlParseString("<material><int name='ior' value='2'/><float name='PHASEG'>0.25</float>"
                                    "<string name='phasefunc' value='Other'/>"
                                    + coefficient("SigmaA", "400 500", "0.5 0.75") + "<COEFFICIENT name='SIGMAS'>"
                                    "<Wavelengths>450</Wavelengths><SPECTRUM>3</SPECTRUM></COEFFICIENT>"
                                    + coefficient("sigmaa", "400 500 600", "1 2 3") + "</material>");
    TranslucentMaterial material;
    material.readXml(xmlGetRootElement(*doc));
    EXPECT_EQ(material.ior, 2.0);
    EXPECT_EQ(material.g, 0.25);
    EXPECT_EQ(material.phaseFunction, "Other");
    // The second sigmaa replaces the first.
    EXPECT_EQ(asVector(material.sigmaA.getValues()), (std::vector<float>{1, 2, 3}));
    // The wavelengths are replaced together with the values: three remain, not the two of the
    // first element or a mixture of both.
    EXPECT_EQ(material.sigmaA.getWavelengths(), (std::vector<float>{400, 500, 600}));
    EXPECT_EQ(material.sigmaA.getColorSpec()->getName(), "spectral");
    EXPECT_EQ(asVector(material.sigmaS.getValues()), (std::vector<float>{3}));
    EXPECT_EQ(material.sigmaS.getWavelengths(), (std::vector<float>{450}));
}

TEST(TranslucentMaterialXml, FailuresKeepWhatWasReadBefore)
{
    struct Case
    {
        // The child that makes the read fail; the loop places it after a valid ior entry and a
        // valid sigmaa.
        std::string body;
        std::string message;
    };
    // The first case shows that only case is ignored in names, not spelling. The others fail
    // inside the spectrum reader, through a missing tag, text that is not a number, or lists of
    // unequal length.
    const std::vector<Case> cases{
        {coefficient("sigma_a", "400", "1"), "Unsupported coefficient in translucent material description"},
        {"<coefficient name='sigmas'><spectrum>1</spectrum></coefficient>", "Cannot find wavelengths tag"},
        {"<coefficient name='sigmas'><wavelengths>1</wavelengths></coefficient>", "Cannot find spectrum tag"},
        {coefficient("sigmas", "400 500", "1 x"), "Meta data interpretation error: can't read floats"},
        {coefficient("sigmas", "400 500", "1,2"), "Meta data interpretation error: can't read floats"},
        // A spectrum with more wavelengths than values is never read past its end.
        {coefficient("sigmas", "400 500 600", "1 2"), "Spectrum has a different number of wavelengths and values"},
        {coefficient("sigmas", "400", "1 2"), "Spectrum has a different number of wavelengths and values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto doc = xmlParseString("<m><float name='ior' value='1.5'/>" + coefficient("sigmaa", "500", "7")
                                        + c.body + "</m>");
        TranslucentMaterial material;
        expectError([&] { material.readXml(xmlGetRootElement(*doc)); }, c.message);
        // Both were read before the failing child and must stay set.
        EXPECT_EQ(material.ior, 1.5);
        EXPECT_EQ(asVector(material.sigmaA.getValues()), (std::vector<float>{7}));
        // The target is assigned only after its spectrum has been read completely, so sigmaS still
        // has the colour spec from the constructor.
        EXPECT_EQ(material.sigmaS.getColorSpec()->getName(), "XYZ,E");
    }

    const auto doc = xmlParseString("<m><float name='ior' value='one'/></m>");
    TranslucentMaterial material;
    // Only the fact of a failure is checked, not its type or text. The field must keep its default
    // because the value could not be converted.
    EXPECT_ANY_THROW(material.readXml(xmlGetRootElement(*doc)));
    EXPECT_EQ(material.ior, 1.0);
}

TEST(TranslucentMaterialXml, WritingIsRefused)
{
    const auto doc = xmlParseString("<m/>");
    const TranslucentMaterial material;
    expectError([&] { material.writeXml(xmlGetRootElement(*doc)); },
                "Writing TranslucentMaterial to XML not implemented");
    // The refusal must come before anything is added to the element.
    EXPECT_EQ(xmlGetRootElement(*doc)->getFirstChild(), nullptr);
}

TEST(TranslucentMaterialXml, CopiesShareColourSpecsAndResources)
{
    TranslucentMaterial source;
    source.setIdentifier(L"chip");
    source.ior = 1.4;
    source.sigmaA = ymf::resource::UniformColor(vk::Spectrum(std::vector<float>{400}, std::vector<float>{2}));
    TranslucentMaterial copy;
    copy = source;
    // Assigning the material to itself must leave it intact, which the checks below confirm.
    copy = copy;
    EXPECT_EQ(copy.getIdentifier(), L"chip");
    EXPECT_EQ(copy.ior, 1.4);
    EXPECT_EQ(copy.sigmaA.getColorSpec(), source.sigmaA.getColorSpec());
    EXPECT_EQ(asVector(copy.sigmaA.getValues()), (std::vector<float>{2}));
}

TEST(SpectrumXml, ReadsFloatListsOfAnyLayoutAndRefusesOtherWords)
{
    struct Case
    {
        std::string text;
        std::vector<float> values;
        // Tells whether the reader must throw; the values are then left empty and not looked at.
        bool refused;
    };
    const std::vector<Case> cases{
        {"", {}, false},
        {"   ", {}, false},
        {"1 2 3", {1, 2, 3}, false},
        {"1 2 3 ", {1, 2, 3}, false},
        {"\n 1\t2 3", {1, 2, 3}, false},
        {"1,2", {}, true},
        {"1 2a", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        // The same text serves as wavelengths and values, so the counts agree and a refusal can
        // only come from the text itself.
        const auto doc = xmlParseString("<s><wavelengths>" + c.text + "</wavelengths><spectrum>" + c.text
                                        + "</spectrum></s>");
        // Starting from a spectrum that holds 9 makes both outcomes visible: a refused text must
        // leave it in place, and an accepted one must replace it, even with an empty list.
        vk::Spectrum spectrum(std::vector<float>{9}, std::vector<float>{9});
        if (c.refused) {
            EXPECT_THROW(readSpectrumXml(spectrum, xmlGetRootElement(*doc)), std::runtime_error);
            EXPECT_EQ(asVector(spectrum.getValues()), (std::vector<float>{9}));
        } else {
            readSpectrumXml(spectrum, xmlGetRootElement(*doc));
            EXPECT_EQ(asVector(spectrum.getWavelengths()), c.values);
            EXPECT_EQ(asVector(spectrum.getValues()), c.values);
        }
    }
}

TEST(SpectrumXml, WritesShortestNumbersSeparatedBySingleSpacesAndReadsThemBack)
{
    // An older element in upper case is already present. The writer must replace it instead of
    // adding a second one, hence the two children expected below.
    const auto doc = xmlParseString("<s><SPECTRUM>old</SPECTRUM></s>");
    xercesc::DOMElement* root = xmlGetRootElement(*doc);
    const vk::Spectrum spectrum(std::vector<float>{400, 550.5f, 700}, std::vector<float>{0.1f, 1e-7f, 2});
    writeSpectrumXml(spectrum, root);
    EXPECT_EQ(xmlGetText(xmlGetChildElement(root, L"wavelengths"), false), L"400 550.5 700");
    // The float nearest to 0.1 is written as 0.1 and not with its further digits, yet must read
    // back as the same float.
    EXPECT_EQ(xmlGetText(xmlGetChildElement(root, L"spectrum"), false), L"0.1 1e-07 2");
    EXPECT_EQ(root->getChildElementCount(), 2u);

    vk::Spectrum read;
    readSpectrumXml(read, root);
    EXPECT_EQ(read, spectrum);

    // Writes an empty spectrum over the previous one. Since read still holds three entries, the
    // check shows that reading empty lists clears it.
    writeSpectrumXml(vk::Spectrum(), root);
    readSpectrumXml(read, root);
    EXPECT_TRUE(read.empty());
}

} // namespace translucent_material_xml_test
