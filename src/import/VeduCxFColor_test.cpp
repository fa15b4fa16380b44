/*
 * Exercises the CxF colour import with real files that the tests write into a temporary folder.
 * The fixture writes measurements under chosen names, imports them into a small material named "M"
 * and captures the log, so each test can compare the returned path, the stored resources and the
 * exact messages. The cases cover choosing a measurement by name, files that give no usable
 * colour, the optional fit, and spectra that cannot be stored.
 */
#include "import/VeduMaterialImporter.h"

#include "import/testing/ImporterLogCapture.h"
#include "measurement/CxFAdaptors.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <boost/filesystem/fstream.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vedu_cxf_color_test {

using KELMIRO::import::VeduMaterialImporter;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vk::measurement::Measurement;

// Exposes svbrdf so that tests can see whether a fit has written to it. The overrides do nothing,
// as importCxFColor is called directly.
class TestImporter : public VeduMaterialImporter
{
public:
    using VeduMaterialImporter::svbrdf;
    explicit TestImporter(const std::wstring& name) : VeduMaterialImporter(name, nullptr) {}
    bool fillMetaData(ymf::YmfDocEntry&, KELMIRO::import::MetaDataImportCallback&) override { return true; }
    bool collectResources(ymf::YmfMaterialNode&, KELMIRO::utils::ProgressListener*) override { return true; }
};

// Builds a measurement with one sample of three wavelengths, enough to count as non-empty in the
// import. Only the name varies between panels.
Measurement panel(const std::wstring& name)
{
    const auto instrument = std::make_shared<vk::measurement::MultiAngleDeviceDescription>(L"Maker", L"Model X", L"42");
    Measurement measurement(Measurement::InstrumentPointer(instrument), name);
    const auto geometry = vk::measurement::BidirectionalSpotGeometry::fromThetaAspecularCoordinates(
        {45.0, 15.0, {}}, std::make_shared<const vk::measurement::geometry::DiscAperture>(2.0));
    const vk::Spectrum spectrum(std::vector<float>{400.0f, 410.0f, 420.0f}, std::vector<float>{0.2f, 0.4f, 0.6f});
    measurement.addSample(
        Measurement::SamplePointer(vk::measurement::ReflectanceSample::fromReflectanceFactor(spectrum, geometry)));
    return measurement;
}

class VeduCxFColor : public ::testing::Test
{
protected:
    // Measurements are written in the order of names, and an empty list gives a valid file with
    // none. Pass a fileName when a test needs several files side by side, since the default would
    // reuse the same path.
    std::wstring writeCxF(const std::vector<std::wstring>& names, const std::string& fileName = "colour.cxf")
    {
        const auto writer = KELMIRO::cxf::CxFWriteAdaptor::create(0);
        for (const auto& name : names)
            writer->addMeasurement(panel(name));
        const auto path = folder.path() / fileName;
        writer->writeFile(vk::widePath(path));
        return vk::widePath(path);
    }

    // Produces the path as it appears in the log messages, for comparing whole lines.
    static std::string quoted(const std::wstring& path) { return "\"" + vk::utf8BoostPath(path).string() + "\""; }

    // Asks the fixture for the material node on each call, so it also works after the file has
    // been reopened.
    std::string import(const std::wstring& path, bool fit = false)
    {
        return importer.importCxFColor(ymf.materialNode(), path, fit);
    }

    vk::testing::TemporaryFolder folder;
    ymf::node_testing::SmallMaterial ymf; // material "M"
    TestImporter importer{L"M"};
    KELMIRO::import::testing::ImporterLogCapture log;
};

TEST_F(VeduCxFColor, TheOnlyMeasurementIsTakenWhateverItsNameAndStoredOnEachImportUnderANewName)
{
    const std::wstring path = writeCxF({L"Panel B"});
    EXPECT_EQ(import(path), "Panel B");
    // A second import of the same file does not replace the first spectra; they are stored next to
    // them with a suffix.
    EXPECT_EQ(import(path), "Panel B_1");
    EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("Multiple colors found"))));
    auto* resources = ymf.materialNode().getResources(false);
    ASSERT_NE(resources, nullptr);
    EXPECT_TRUE(resources->hasChild("Panel B"));
    EXPECT_TRUE(resources->hasChild("Panel B_1"));
}

TEST_F(VeduCxFColor, OfSeveralMeasurementsTheOneNamedLikeTheMaterialIsTaken)
{
    EXPECT_EQ(import(writeCxF({L"A", L"M", L"B"})), "M");
    // The warning appears even though the name match settles the choice.
    EXPECT_THAT(log.lines(), ElementsAre("warning|Multiple colors found"));
}

TEST_F(VeduCxFColor, NoMatchingOrNoMeasurementStoresNothing)
{
    const std::wstring two = writeCxF({L"A", L"B"}, "two.cxf");
    EXPECT_EQ(import(two), "");
    const std::wstring empty = writeCxF({}, "empty.cxf");
    EXPECT_EQ(import(empty), "");
    const std::wstring missing = vk::widePath(folder.path() / "missing.cxf");
    EXPECT_EQ(import(missing), "");
    // Two unmatched colours give both warnings, while the empty file gives only the second,
    // because the first needs a count above one.
    EXPECT_THAT(log.lines(),
                ElementsAre("warning|Multiple colors found", "warning|No measurement found in CxF file " + quoted(two),
                            "warning|No measurement found in CxF file " + quoted(empty),
                            "warning|Failed to open CxF file " + quoted(missing)));
    auto* resources = ymf.materialNode().getResources(false);
    // The collection exists although nothing was imported, since importCxFColor requests it before
    // opening the file; hence the check for zero children.
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(resources->numChildren(), 0u);
}

TEST_F(VeduCxFColor, ANameBeyondAsciiMatchesExactlyOrInItsPlainAsciiForm)
{
    // A material named with a character beyond Latin-1 matches a measurement
    // whose name has '?' in its place.
    TestImporter euro(L"5\u20AC");
    auto* material = ymf.file().getMaterials(false)->create(euro.materialName(), false);
    ASSERT_NE(material, nullptr);
    // The returned path holds the escaped node name, so the expected name is escaped too.
    EXPECT_EQ(euro.importCxFColor(*material, writeCxF({L"5?", L"x"}, "ascii.cxf"), false), ymf::escapeNodeName(L"5?"));
    EXPECT_EQ(euro.importCxFColor(*material, writeCxF({L"5?", L"5\u20AC"}, "exact.cxf"), false),
              ymf::escapeNodeName(L"5\u20AC"));
}

TEST_F(VeduCxFColor, AnUnreadableMeasurementIsReportedWithTheLibrarysReason)
{
    const std::wstring good = writeCxF({L"Panel"}, "good.cxf");
    std::stringstream xml;
    xml << boost::filesystem::ifstream(vk::utf8BoostPath(good)).rdbuf();
    std::string text = xml.str();
    const std::size_t wavelength = text.find("Wavelength=\"400\"");
    // Without this check, a changed way of writing the attribute would make replace throw on npos.
    ASSERT_NE(wavelength, std::string::npos);
    // 16 is the length of the text searched for, quotes included, so exactly that attribute is
    // swapped and the rest of the file stays valid.
    text.replace(wavelength, 16, "Wavelength=\"red\"");
    const auto bad = folder.path() / "bad.cxf";
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // it is imported.
    boost::filesystem::ofstream(bad) << text;

    EXPECT_EQ(import(vk::widePath(bad)), "");
    EXPECT_THAT(log.lines(),
                ElementsAre("warning|Cannot read measurement 0\"Panel\" in CxF file " + quoted(vk::widePath(bad))
                            + ": CxF error: Wavelength \"red\" is not a valid value"));
}

TEST_F(VeduCxFColor, TheFitWritesIntoTheSvbrdfAndTheSpectraStayEitherWay)
{
    // Shows that the model is unset beforehand, so the check at the end proves that the fit
    // supplied it.
    EXPECT_FALSE(importer.svbrdf.brdfModel);
    EXPECT_EQ(import(writeCxF({L"Panel"}), true), "Panel");
    EXPECT_TRUE(importer.svbrdf.brdfModel);
}

TEST_F(VeduCxFColor, SpectraThatCannotBeStoredEndTheImportWithAnError)
{
    const std::wstring path = writeCxF({L"Panel"});
    // After this reopen the spectra can no longer be stored, while the resource collection is
    // still found; the error therefore comes from the storing step.
    ymf.reopen(true);
    EXPECT_EQ(import(path, true), "");
    EXPECT_THAT(log.lines(),
                ElementsAre("error|Measurement Panel from " + quoted(path) + " could not be stored in Ymf"));
    EXPECT_FALSE(importer.svbrdf.brdfModel) << "no fit without stored spectra";
}

} // namespace vedu_cxf_color_test
