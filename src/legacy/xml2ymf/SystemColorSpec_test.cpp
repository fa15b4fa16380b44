/*
 * Checks makeSystemColorSpec on small header texts parsed in memory, looking at the returned spec,
 * the exceptions and the captured log lines. The tests on header content pass a null device, so no
 * averaging can step in for what the header leaves out. The last test goes the other way: it
 * imports a device with several cameras and lights into a temporary file, then passes an empty
 * header so that both averages are used.
 */
#include "legacy/xml2ymf/SystemColorSpec.h"

#include "legacy/xml2ymf/testing/HeaderTesting.h"
#include "legacy/xml2ymf/DeviceSpecImport.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlLogger.h"
#include "utils/logging/testing/LogCapture.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace KELMIRO::xml2ymf {
namespace {

using testing::ParsedXml;

using ::testing::HasSubstr;
using ::testing::Not;

// Makes a space-separated list: numbers(7, 400, 50) runs from 400 to 700. A step of 0 repeats the
// first number, so numbers(30, 1, 0) is thirty ones.
std::string numbers(int count, int first, int step)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(first + i * step) + " ";
    return text;
}

// Three smooth, distinct channel responses on 400 .. 700 nm.
std::string threeChannelResponse()
{
    // Each response lists seven values, one for each of the seven wavelengths.
    return "<spectralresp><wavelengths>" + numbers(7, 400, 50) + "</wavelengths>" +
           R"(<response channel="0">0 0 0.1 0.3 0.6 0.9 1</response>)" +
           R"(<response channel="1">0.1 0.5 1 0.8 0.3 0.1 0</response>)" +
           R"(<response channel="2">1 0.8 0.3 0.1 0 0 0</response></spectralresp>)";
}

// With a null device neither fallback is tried, so the error line must appear without the two
// "Note:" lines that announce an average.
TEST(SystemColorSpec, NothingDefinesTheChannelsWithoutResponseOrDevice)
{
    testing::XmlLogLines capture;
    EXPECT_FALSE(makeSystemColorSpec(ParsedXml("<measurement/>").root(), nullptr, "system"));
    EXPECT_THAT(capture.text(), HasSubstr("XML does not contain sufficient information to derive the system "
                                              "color spec. No system color spec will be imported to the Ymf file."));
    EXPECT_THAT(capture.text(), Not(HasSubstr("Note:")));
}

// Covers both malformed forms: 31 wavelengths against 30 values, and wavelengths with no values
// element at all. Neither header has a response, which does not matter because the light is
// checked before the projection is made.
TEST(SystemColorSpec, LightSpectrumMustPairItsValues)
{
    const ParsedXml xml("<m><lightspectrum><wavelengths>" + numbers(31, 400, 10) + "</wavelengths><spectrum>" +
                        numbers(30, 1, 0) + "</spectrum></lightspectrum></m>");
    // Caught by hand so that the message can be compared; ADD_FAILURE reports the case where
    // nothing is thrown.
    try {
        makeSystemColorSpec(xml.root(), nullptr, "system");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Inconsistency between wavelengths and values in common light spectrum of XML");
    }
    const ParsedXml halfLight("<m><lightspectrum><wavelengths>400</wavelengths></lightspectrum></m>");
    EXPECT_THROW(makeSystemColorSpec(halfLight.root(), nullptr, "system"), std::runtime_error);
}

// A single channel cannot use a 3 by 3 matrix, so the XYZ matrix must leave no direct transform
// and only cause a note. The header has no light either, which does not keep the spec from being
// made.
TEST(SystemColorSpec, OneChannelIgnoresColorMatrices)
{
    testing::XmlLogLines capture;
    const ParsedXml xml(R"(<m><spectralresp><wavelengths>400 500 600</wavelengths><response>1 2 1</response>
        </spectralresp><colormatrices><colormatrix space="XYZ">1 0 0 0 1 0 0 0 1</colormatrix></colormatrices></m>)");
    const auto spec = makeSystemColorSpec(xml.root(), nullptr, "system");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->getName(), "system");
    EXPECT_EQ(spec->channelCount(), 1u);
    EXPECT_TRUE(spec->getReconstruction()->directTransforms.empty());
    EXPECT_THAT(capture.text(), HasSubstr("Note: XML contains trichromatic 'colormatrices' for non-trichromatic "
                                              "system color spec. Ignored."));
}

// Only the XYZ matrix may produce a direct transform. The identity for "system" passes silently,
// while the "cRGB" matrix, with 2 as its first element, counts as a non-identity map of the system
// space to itself and must warn.
TEST(SystemColorSpec, ThreeChannelsTakeTheXyzMatrixAndWarnAboutSystemMatrices)
{
    const struct
    {
        const char* matrices;
        bool reconstruction;
        bool warning;
    } cases[] = {
        {R"(<colormatrix space="system">1 0 0 0 1 0 0 0 1</colormatrix>)", false, false},
        {R"(<colormatrix space="cRGB">2 0 0 0 1 0 0 0 1</colormatrix>)", false, true},
        {R"(<colormatrix space="XYZ">0.4 0.3 0.2 0.2 0.7 0.1 0 0.1 0.9</colormatrix>)", true, false},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps a warning from one case from being found in the next.
        testing::XmlLogLines capture;
        const ParsedXml xml("<m>" + threeChannelResponse() + "<colormatrices>" + c.matrices + "</colormatrices></m>");
        const auto spec = makeSystemColorSpec(xml.root(), nullptr, "system");
        ASSERT_TRUE(spec) << c.matrices;
        EXPECT_EQ(spec->channelCount(), 3u);
        EXPECT_EQ(spec->getReconstruction()->findDirectTransform(ymf::resource::standardCanonicalProjection()) !=
                      nullptr,
                  c.reconstruction)
            << c.matrices;
        // Compares presence with the expected flag, so an unexpected warning fails as well as a
        // missing one.
        EXPECT_EQ(capture.text().find("Non-identity self-referring (system) color matrix encountered") !=
                      std::string::npos,
                  c.warning)
            << c.matrices;
    }
}

// Only the response differs between the cameras; the calibration is fixed text, as the averaging
// does not read it.
std::string camera(const std::string& response)
{
    return R"(<camera><calib3d><zoom zoom="9"><intrinsic>1 0 0 0 1 0 0 0 1</intrinsic><translation>0 0 1</translation>
        <rotation>0 0 0</rotation></zoom></calib3d><spectralresp>)" + response + "</spectralresp></camera>";
}

// The third camera has one channel instead of three and must be left out, or its values of 100
// would show in the mean. The second light has no spectrum and must not be counted in the divisor.
TEST(SystemColorSpec, AveragesTheWrittenCamerasAndLeds)
{
    const ParsedXml header("<measurement><cameras>" +
                           camera(R"(<wavelengths>400 500 600</wavelengths><response channel="0">1 1 1</response>
                               <response channel="1">2 2 2</response><response channel="2">3 3 3</response>)") +
                           camera(R"(<wavelengths>400 600</wavelengths><response channel="0">3 5</response>
                               <response channel="1">0 0</response><response channel="2">1 1</response>)") +
                           camera(R"(<wavelengths>400 600</wavelengths><response>100 100</response>)") +
                           R"(</cameras><lights>
        <light><position>0 0 1</position><spectrum><wavelengths>400 600</wavelengths><spectrum>1 3</spectrum></spectrum></light>
        <light><position>0 0 1</position></light>
        <light><position>0 0 1</position><spectrum><wavelengths>400 500 600</wavelengths><spectrum>3 3 3</spectrum></spectrum></light>
        </lights></measurement>)");
    ymf::node_testing::TemporaryYmfFile file;
    bool pixelSizeKnown = false;
    ymf::YmfZypDeviceSpecNode* device =
        importDeviceSpec("D", file.file().getDeviceSpecs(true), header.root(), {}, nullptr, pixelSizeKnown);
    ASSERT_NE(device, nullptr);

    testing::XmlLogLines capture;
    // This header holds neither response nor light, so both have to come from the device.
    const auto spec = makeSystemColorSpec(ParsedXml("<measurement/>").root(), device, "system");
    ASSERT_TRUE(spec);
    const ymf::resource::CanonicalSpectralProjectionSpec& canonical = *spec->getProjection()->canonical;
    vk::SpectrumArray::Values expected(3, 3);
    // Rows are channels, columns the first camera's 400, 500 and 600 nm. Channel 0 averages 1 1 1
    // with 3 4 5, where 4 is interpolated between 3 and 5. Channel 1 averages 2 with 0, channel 2
    // averages 3 with 1.
    expected << 2, 2.5, 3, 1, 1, 1, 2, 2, 2;
    EXPECT_EQ(canonical.spectralResponse.values(), expected);
    // On the first light's 400 and 600 nm: (1 + 3) / 2 = 2 and (3 + 3) / 2 = 3.
    EXPECT_EQ(canonical.lightSpectrum.getValues(), Eigen::Vector2f(2, 3));
    EXPECT_THAT(capture.text(), HasSubstr("Note: XML does not contain a global 'spectralresp' element."));
    EXPECT_THAT(capture.text(), HasSubstr("Note: XML does not contain a global 'lightspectrum' element."));
}

} // namespace
} // namespace KELMIRO::xml2ymf
