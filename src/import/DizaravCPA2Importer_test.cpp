/*
 * Checks DizaravCPA2Importer from its parts up to whole imports into a temporary material file.
 * The first tests cover the example spectra, the colour specifications and the metadata without
 * running a fit. The last three call importIntoYmf, which fits, fills the metadata and writes,
 * once for a plain success, once with a view along the surface and once with too few samples. What
 * was stored is checked after the file is reopened, so the values come from the file and not from
 * objects still in memory.
 */
#include "import/DizaravCPA2Importer.h"
#include "import/ImporterSettings.h"
#include "import/MetaDataImportHandler.h"
#include "import/testing/ImporterLogCapture.h"

#include "fitting/carpaint/CarPaintEncoder.h"
#include "fitting/carpaint/testing/SyntheticPaint.h"
#include "fitting/testing/MeasurementTesting.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfXmlMetaDataDefinition.h"
#include "utils/Paths.h"
#include "utils/Progress.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "vk/measurement/ReflectanceSample.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <hdf5.h>

namespace dizarav_cpa2_importer_test {

using namespace KELMIRO::import;
namespace ft = KELMIRO::fitting::testing;
namespace cpt = KELMIRO::fitting::carpaint::testing;
using ::testing::Contains;
using ::testing::HasSubstr;

// Wavelengths in steps of 10: grid(400, 31) ends at 700 and grid(400, 36) at 750.
std::vector<float> grid(float first, std::size_t count)
{
    std::vector<float> result(count);
    for (std::size_t i = 0; i < count; ++i)
        result[i] = first + 10.0f * static_cast<float>(i);
    return result;
}

// A uniform spectral sample whose value at wavelength i is base + i.
std::shared_ptr<const vk::measurement::Sample> spectralSpot(const std::vector<float>& wavelengths, float base)
{
    // A uniform sample is an image of one pixel with one channel per wavelength. The rising values
    // let a test tell both the sample and the position within its spectrum.
    vk::Image<float> value(1, 1, 1, wavelengths.size());
    for (std::size_t i = 0; i < wavelengths.size(); ++i)
        value.data()[i] = base + static_cast<float>(i);
    // The two directions mirror each other about the surface normal, 30 degrees to each side.
    auto geometry = vk::measurement::BidirectionalSpotGeometry::fromCartesianCoordinates(
        Eigen::Vector3d(0.5, 0.0, 0.866), Eigen::Vector3d(-0.5, 0.0, 0.866), nullptr, L"r30as0");
    // The map only views the caller's vector; the VectorXf around it makes a copy that the sample
    // can keep.
    return std::make_shared<vk::measurement::ReflectanceSample>(
        vk::measurement::Sample::GeometryPointer(std::move(geometry)), std::move(value),
        Eigen::VectorXf(Eigen::Map<const Eigen::VectorXf>(wavelengths.data(), Eigen::Index(wavelengths.size()))));
}

// Same directions as the spectral spot but three equal channels, so it can never serve as an
// example spectrum.
std::shared_ptr<const vk::measurement::Sample> rgbSpot(float value)
{
    return ft::spotSample({0.5f, 0.0f, 0.866f}, {-0.5f, 0.0f, 0.866f}, {value, value, value});
}

// The model, serial number and SDK version set here are the ones the metadata tests look for.
std::shared_ptr<const vk::measurement::Measurement>
measurementOf(const std::vector<std::shared_ptr<const vk::measurement::Sample>>& samples)
{
    auto instrument = std::make_shared<vk::measurement::MultiAngleDeviceDescription>();
    instrument->setModel(L"Model X");
    instrument->setSerialNumber(L"SN 12");
    instrument->setSDKVersion(L"4.2");
    return std::make_shared<vk::measurement::Measurement>(ft::measurementOf(instrument, samples));
}

// Keys not listed stay unset, which the importer treats differently from false.
std::shared_ptr<ImporterSettings> settingsWith(std::initializer_list<std::pair<std::string, bool>> flags)
{
    auto settings = std::make_shared<ImporterSettings>();
    for (const auto& [key, value] : flags)
        settings->setValue(key, value);
    return settings;
}

// The first spectral sample fixes the wavelengths, and a later one joins only if it has the same
// ones. Samples without wavelengths are passed over and don't end the search. The spectra are
// checked both in memory and as stored.
TEST(DizaravCPA2Importer, ExampleSpectraOnlyFromSamplesOnTheFirstOnesWavelengths)
{
    const auto wavelengths = grid(400.0f, 31);
    struct Case
    {
        const char* why;
        std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
        // The value each expected spectrum has at 400, in sample order. Its length is also the
        // expected number of spectra; when it is empty, nothing may be stored.
        std::vector<float> firstValues;
    };
    const Case cases[] = {
        {"three spectra on 31 wavelengths",
         {spectralSpot(wavelengths, 0.0f), rgbSpot(0.5f), spectralSpot(wavelengths, 100.0f),
          spectralSpot(wavelengths, 200.0f)},
         {0.0f, 100.0f, 200.0f}},
        {"a spectrum on a longer grid is no example",
         {spectralSpot(wavelengths, 0.0f), spectralSpot(grid(400.0f, 36), 50.0f), spectralSpot(wavelengths, 100.0f),
          spectralSpot(wavelengths, 200.0f)},
         {0.0f, 100.0f, 200.0f}},
        {"no spectral sample", {rgbSpot(0.5f), rgbSpot(0.25f)}, {}},
    };
    for (const Case& c : cases) {
        DizaravCPA2Importer importer(L"M", std::make_shared<ImporterSettings>(), measurementOf(c.samples));
        const vk::SpectrumArray spectra = importer.exampleReflectanceSpectra();
        ASSERT_EQ(spectra.spectrumCount(), Eigen::Index(c.firstValues.size())) << c.why;

        ymf::node_testing::TemporaryYmfFile file;
        auto* material = file.file().getMaterials(true)->create("M", true);
        importer.writeExampleReflectanceSpectra(material);
        // A null material must be ignored. The checks below still find the data from the call
        // before.
        importer.writeExampleReflectanceSpectra(nullptr);
        file.reopen(true, false);
        auto* stored = ymf::findExampleReflectanceSpectra(file.file().getMaterial("M"));
        if (c.firstValues.empty()) {
            // Without spectra there must be no node at all, not an empty one.
            EXPECT_EQ(stored, nullptr) << c.why;
            continue;
        }
        ASSERT_NE(stored, nullptr) << c.why;
        std::vector<hsize_t> dims;
        ASSERT_TRUE(stored->readDatasetShape("Wavelengths", dims)) << c.why;
        EXPECT_EQ(dims, std::vector<hsize_t>{31}) << c.why;
        ASSERT_TRUE(stored->readDatasetShape("Data", dims)) << c.why;
        // One row per spectrum and one column per wavelength. The sample with 36 values would not
        // fit such a table.
        EXPECT_EQ(dims, (std::vector<hsize_t>{3, 31})) << c.why;
        std::vector<float> data(3 * 31);
        ASSERT_TRUE(stored->readDataset("Data", data.data(), data.size(), H5T_NATIVE_FLOAT)) << c.why;
        for (std::size_t row = 0; row < 3; ++row) {
            // Checks both ends of each row. For row 1 these are elements 31 and 61, with 100 and
            // 130, so swapped rows or a transposed table would show.
            EXPECT_EQ(data[row * 31], c.firstValues[row]) << c.why << ", row " << row;
            EXPECT_EQ(data[row * 31 + 30], c.firstValues[row] + 30.0f) << c.why << ", row " << row;
        }
    }
}

// Two separate things are tested: the specification the result is fitted in, which depends on the
// encoding setting, and those the encoder knows for its input, which depend only on the samples.
TEST(DizaravCPA2Importer, ColourSpecificationsOfTheFitAndOfTheEncoder)
{
    const auto wavelengths = grid(400.0f, 31);
    // The grids run from 400 to 700 and from 420 to 720. They share 420 to 700, which is 280 / 10
    // + 1 = 29 wavelengths.
    const auto spectralOnly = measurementOf({spectralSpot(wavelengths, 1.0f), spectralSpot(grid(420.0f, 31), 1.0f)});
    const auto mixed = measurementOf({rgbSpot(0.5f), spectralSpot(wavelengths, 1.0f)});

    // With the encoding unset the target is RGB, even though every sample is spectral.
    DizaravCPA2Importer unset(L"M", std::make_shared<ImporterSettings>(), spectralOnly);
    EXPECT_EQ(unset.targetColorSpec(), ymf::resource::colorSpecSRGB_E());
    DizaravCPA2Importer spectral(L"M", settingsWith({{ImporterSettings::keyEncodeRGB(), false}}), spectralOnly);
    ASSERT_NE(spectral.targetColorSpec(), nullptr);
    EXPECT_EQ(spectral.targetColorSpec()->channelCount(), 29u) << "the wavelengths both samples have";
    // Spectra are asked for but no sample has any, so the target falls back to RGB.
    DizaravCPA2Importer rgbOnly(L"M", settingsWith({{ImporterSettings::keyEncodeRGB(), false}}),
                                measurementOf({rgbSpot(0.5f)}));
    EXPECT_EQ(rgbOnly.targetColorSpec(), ymf::resource::colorSpecSRGB_E());

    const auto& onlySpectral = unset.carPaintEncoder().getSourceColorSpecs();
    // Both samples have 31 channels and so share one entry; the second is the RGB one that is
    // added when no sample supplies it.
    ASSERT_EQ(onlySpectral.size(), 2u);
    EXPECT_EQ(onlySpectral.at(3), ymf::resource::colorSpecSRGB_E());
    EXPECT_EQ(onlySpectral.at(31)->channelCount(), 31u);
    DizaravCPA2Importer both(L"M", std::make_shared<ImporterSettings>(), mixed);
    const auto& mixedSpecs = both.carPaintEncoder().getSourceColorSpecs();
    ASSERT_EQ(mixedSpecs.size(), 2u);
    // Compares pointers: the shared sRGB object must not have replaced the one made from the
    // sample.
    EXPECT_NE(mixedSpecs.at(3), ymf::resource::colorSpecSRGB_E()) << "the sample's own specification wins";
}

// Keeps the definitions that the importer's handler fills. Unlike a fixed path, the entry is an
// argument, because paint and device properties lie in different nodes.
class CarPaintMetaDataTest : public ::testing::Test
{
protected:
    // "<absent>" means the definitions have no such property, while a property that exists but was
    // never set reads as an empty text. The test of the missing property needs this difference.
    std::wstring valueOf(const std::string& entry, const std::wstring& name)
    {
        auto* node = definitions.document->getRoot()->findByPath(entry);
        if (node == nullptr || !node->hasValue(name))
            return L"<absent>";
        const ymf::YmfDocValue value = node->getValue(name);
        if (const auto* text = std::get_if<std::wstring>(&value))
            return *text;
        if (const auto* flag = std::get_if<bool>(&value))
            return *flag ? L"true" : L"false";
        return L"<other>";
    }

    KELMIRO::YmfXmlMetaDataDefinition definitions;
};

// Runs the three states of the setting against the shipped definitions, with fresh definitions for
// each case so that nothing carries over. One RGB sample is enough, as no fit takes place.
TEST_F(CarPaintMetaDataTest, ClearCoatSettingDecidesTheCoatProperties)
{
    const auto shipped = KELMIRO::utils::findFileInSearchFolders({"Data/Ymf/Definitions"}, "VemkoMetaDataDefinitions.xml");
    ASSERT_FALSE(shipped.empty());
    struct Case
    {
        const char* why;
        std::shared_ptr<ImporterSettings> settings;
        const wchar_t* clearCoat;
        // The importer sets this flag only with a coat. In the other two cases the "false" is what
        // the definitions hold by themselves.
        const wchar_t* refraction;
    };
    const Case cases[] = {
        {"unset: the fit has a coat, the metadata say none", std::make_shared<ImporterSettings>(), L"None", L"false"},
        {"true", settingsWith({{ImporterSettings::keyClearCoat(), true}}), L"Smooth", L"true"},
        {"false", settingsWith({{ImporterSettings::keyClearCoat(), false}}), L"None", L"false"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(definitions.readFile(shipped));
        MetaDataImportHandler handler(definitions);
        DizaravCPA2Importer importer(L"M", c.settings, measurementOf({rgbSpot(0.5f)}));
        EXPECT_TRUE(importer.fillMetaData(*handler.entry(), handler)) << c.why;
        EXPECT_EQ(valueOf("com.vemko/ProcessingOptions", L"ProcessingMaterialClass"), L"Carpaint") << c.why;
        EXPECT_EQ(valueOf("com.vemko/ProcessingOptions", L"ProcessingClearCoat"), c.clearCoat) << c.why;
        EXPECT_EQ(valueOf("com.vemko/ProcessingOptions", L"ProcessingClearCoatRefraction"), c.refraction) << c.why;
        EXPECT_EQ(valueOf("com.vemko/ProcessingOptions", L"ProcessingCPAFormat"), L"Format2") << c.why;
        EXPECT_EQ(valueOf("com.vemko/ProcessingOptions", L"ProcessingFlakes"), L"false") << c.why;
        // The device's model is stored twice, as its type and as its model.
        EXPECT_EQ(valueOf("com.vemko/MeasuringDevice", L"DeviceType"), L"Model X") << c.why;
        EXPECT_EQ(valueOf("com.vemko/MeasuringDevice", L"DeviceModel"), L"Model X") << c.why;
        EXPECT_EQ(valueOf("com.vemko/MeasuringDevice", L"DeviceSerialNumber"), L"SN 12") << c.why;
        EXPECT_EQ(valueOf("com.vemko/MeasuringDevice", L"DeviceSDKVersion"), L"4.2") << c.why;
    }
}

// Shows what is left behind when fillMetaData gives up halfway: what was written earlier is kept,
// and later properties are not tried.
TEST_F(CarPaintMetaDataTest, StopsAtTheFirstMissingProperty)
{
    // These definitions know only the device model and the paint format. The material class, which
    // is the first paint property, is missing, so the importer stops there and never gets to the
    // format, although that one exists. The other device properties are missing too, but that
    // doesn't stop it.
    ASSERT_TRUE(definitions.readString(R"(<YmfMetaDataDefinitions ID="T" YmfNode="t">
      <Properties>
        <Property ID="Model" YmfProperty="DeviceModel" DataType="String"/>
        <Property ID="Format" YmfProperty="ProcessingCPAFormat" DataType="String"/>
      </Properties>
      <DedicatedProperties><DeviceModel ID="Model"/><ProcessingCPAFormat ID="Format"/></DedicatedProperties>
    </YmfMetaDataDefinitions>)"));
    MetaDataImportHandler handler(definitions);
    DizaravCPA2Importer importer(L"M", std::make_shared<ImporterSettings>(), measurementOf({rgbSpot(0.5f)}));
    EXPECT_FALSE(importer.fillMetaData(*handler.entry(), handler));
    EXPECT_EQ(valueOf("t", L"DeviceModel"), L"Model X") << "the device properties are written";
    EXPECT_EQ(valueOf("t", L"ProcessingCPAFormat"), L"") << "no car-paint property is";
}

// The full path with a synthetic paint that has enough geometries for the fit. The log text is
// added to the failure message, since importIntoYmf itself returns just a bool.
TEST(DizaravCPA2Importer, ImportsAFittedCarPaintWithMetaData)
{
    auto measurement = std::make_shared<vk::measurement::Measurement>(cpt::syntheticMeasurement());
    DizaravCPA2Importer importer(L"M", settingsWith({{ImporterSettings::keyClearCoat(), true}}), measurement);
    // The list of measurements is empty until an import has succeeded; afterwards it holds the
    // very object passed in, not a copy.
    EXPECT_TRUE(importer.measurements().empty());

    ymf::node_testing::TemporaryYmfFile file;
    KELMIRO::import::testing::ImporterLogCapture log;
    ASSERT_TRUE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress())) << log.text();
    ASSERT_EQ(importer.measurements().size(), 1u);
    EXPECT_EQ(importer.measurements().front(), measurement);

    file.reopen(true, false);
    auto* material = file.file().getMaterial("M");
    ASSERT_NE(material, nullptr);
    ASSERT_NE(material->getRepresentation(0), nullptr);
    EXPECT_EQ(ymf::findExampleReflectanceSpectra(material), nullptr) << "no spectral sample";
    // Reads the metadata back from the stored material, not from the definitions used during the
    // import.
    ymf::YmfDocument metaData(ymf::findMetaDataCollection(material), nullptr, false);
    auto* options = metaData.getRoot()->findByPath("com.vemko/ProcessingOptions");
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(std::get<std::wstring>(options->getValue(L"ProcessingClearCoat")), L"Smooth");
}

TEST(DizaravCPA2Importer, CoatedPaintWithAViewOnTheHorizonImports)
{
    // The r75as-15 view of some instruments lies along the surface, where a
    // coat transmits nothing: the geometry is left out, not the paint.
    auto measurement = std::make_shared<vk::measurement::Measurement>(cpt::syntheticMeasurement());
    // Light at 75 degrees has its mirror direction at 75 on the other side, and 15 degrees further
    // on the view is at 90, where its cosine is zero. The coat is switched on because it is the
    // coat that matters at this angle.
    measurement->addSample(vk::measurement::Measurement::SamplePointer(cpt::namedSpot(75, -15, {0.3f, 0.3f, 0.3f})));
    DizaravCPA2Importer importer(L"M", settingsWith({{ImporterSettings::keyClearCoat(), true}}), measurement);
    ymf::node_testing::TemporaryYmfFile file;
    KELMIRO::import::testing::ImporterLogCapture log;
    EXPECT_TRUE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress())) << log.text();
}

// One sample is too few for the fit. Since fitFromMeasurement itself returns only true, the
// failure reaches importIntoYmf as an exception, which must end in a false result and not leave
// the call.
TEST(DizaravCPA2Importer, FailedFitIsLoggedAndFailsTheImport)
{
    DizaravCPA2Importer importer(L"M", std::make_shared<ImporterSettings>(), measurementOf({rgbSpot(0.5f)}));
    ymf::node_testing::TemporaryYmfFile file;
    KELMIRO::import::testing::ImporterLogCapture log;
    EXPECT_FALSE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()));
    const auto lines = log.lines();
    // Two lines are expected, the general one in full and the cause as a part of its line, so text
    // around the cause may change. Other lines may be logged as well.
    EXPECT_THAT(lines, Contains("error|Collection of resources failed"));
    EXPECT_THAT(lines, Contains(HasSubstr("Insufficient number of color samples")));
}

} // namespace dizarav_cpa2_importer_test
