/*
 * Tests the two-stage car-paint importer and its material source on synthetic measurements. The
 * importer tests cover rejected input, a spectral fit with flakes, an RGB fallback without flakes
 * and a fit that fails, and compare the importer's measurement list with what it was given.
 * Successful runs are reopened from the temporary file, so the later checks look at what was
 * stored. The last test covers the choices and defaults of the source and the ownership it shares
 * with its importer.
 */
#include "import/TelvanirCPA2Importer.h"

#include "import/CarPaintEncoderSettings.h"
#include "import/ImporterSettings.h"
#include "import/testing/CarPaintMeasurements.h"
#include "import/testing/ImporterLogCapture.h"

#include "fitting/carpaint/CarPaintEncoder.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocument.h"
#include "utils/Progress.h"
#include "utils/ProgressListener.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace telvanir_cpa2_importer_test {

using namespace KELMIRO::import;
using KELMIRO::import::testing::carPaintMeasurement;
using ::testing::Contains;
using ::testing::HasSubstr;
using Measurements = TelvanirCPA2Importer::SharedMeasurements;

// Keeps what the importer reports so that a test can search the log lines afterwards. It never
// asks for cancellation, so a run goes on until it succeeds or fails.
class RecordingListener : public KELMIRO::utils::ProgressListener
{
public:
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { fractions.push_back(fraction); }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring& text) override { lines.push_back(text); }

    std::vector<double> fractions;
    std::vector<std::wstring> lines;
};

// Each call makes a new description object. The spectral test combines measurements from two such
// calls, so one instrument need not mean one object.
std::shared_ptr<const vk::measurement::DeviceDescription> dvt44()
{
    return std::make_shared<vk::measurement::DVT44DeviceDescription>(L"S-44");
}

// Tells only that the material exists and has a first representation; it does not look into the
// flake data.
bool flakesOf(ymf::YmfFile& file, const std::string& material)
{
    auto* node = file.getMaterial(material);
    return node != nullptr && node->getRepresentation(0) != nullptr;
}

// Answers in text so that a missing option, a false one and one that is not boolean stay distinct
// in a failed comparison. The material name is fixed to "M".
std::wstring processingOption(ymf::YmfFile& file, const std::wstring& name)
{
    ymf::YmfDocument metaData(ymf::findMetaDataCollection(file.getMaterial("M")), nullptr, false);
    auto* options = metaData.getRoot()->findByPath("com.vemko/ProcessingOptions");
    if (options == nullptr || !options->hasValue(name))
        return L"<absent>";
    const ymf::YmfDocValue value = options->getValue(name);
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? L"true" : L"false";
    return L"<other>";
}

// Both errors arise while the importer is being constructed, from combining the samples, so no
// import has to run. The exact text is compared because both cases throw the same type.
TEST(TelvanirCPA2Importer, NeedsMeasurementsOfOneInstrument)
{
    struct Case
    {
        Measurements measurements;
        const char* error;
    };
    const Case cases[] = {
        {{}, "cannot combine samples of empty measurement list"},
        {{carPaintMeasurement(dvt44(), L"a", 8, 8, 1),
          carPaintMeasurement(std::make_shared<vk::measurement::HGTColvaneDeviceDescription>(L"S-1"), L"b", 8, 8, 2)},
         "cannot combine samples from different instruments"},
    };
    for (const Case& c : cases) {
        try {
            TelvanirCPA2Importer importer(L"M", c.measurements);
            // Reached only when the constructor returns normally.
            ADD_FAILURE() << "no exception for " << c.error;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

// Two measurements of one instrument go in. The checks follow both stages: 31 channels in the
// colour table show the spectral BRDF fit, 3 channels with a reconstruction show the RGB flakes.
TEST(TelvanirCPA2Importer, FitsSpectrallyFromTheCombinedSpotsAndMakesFlakesFromAllMeasurements)
{
    const Measurements measurements{carPaintMeasurement(dvt44(), L"a", 64, 64, 1),
                                    carPaintMeasurement(dvt44(), L"b", 64, 64, 11)};
    TelvanirCPA2Importer importer(L"M", measurements);
    importer.settings()->setValue(ImporterSettings::keyEncodeRGB(), false);
    importer.settings()->setValue(ImporterSettings::keyFlakeTextureSize(), std::int32_t(64));
    // The list is still empty before the run, although the constructor was given two measurements.
    EXPECT_TRUE(importer.measurements().empty());

    ymf::node_testing::TemporaryYmfFile file;
    KELMIRO::import::testing::ImporterLogCapture log;
    RecordingListener listener;
    ASSERT_TRUE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress(&listener))) << log.text();
    // After a successful fit the list holds the two original measurements in their order, not the
    // combined one.
    EXPECT_EQ(importer.measurements(),
              (DizaravMaterialImporter::MeasurementList(measurements.begin(), measurements.end())));

    const auto& data = importer.carPaintEncoder().getData();
    ASSERT_NE(data.colorTable.colorSpec, nullptr);
    EXPECT_EQ(data.colorTable.colorSpec->channelCount(), 31u) << "the BRDF stage works on the spots' wavelengths";
    EXPECT_GT(data.flakes.numThetaF, 0u);
    ASSERT_NE(data.flakes.colorSpec, nullptr);
    EXPECT_EQ(data.flakes.colorSpec->channelCount(), 3u);
    EXPECT_TRUE(data.flakes.colorSpec->hasSpectralReconstruction(true))
        << "the flakes reconstruct spectra from the example spectra";

    // The checks from here on read the material back from the file and no longer the encoder's
    // memory.
    file.reopen(true, false);
    EXPECT_TRUE(flakesOf(file.file(), "M"));
    EXPECT_NE(ymf::findExampleReflectanceSpectra(file.file().getMaterial("M")), nullptr);
    EXPECT_EQ(processingOption(file.file(), L"ProcessingFlakes"), L"true");
}

// Covers the two branches that the spectral test leaves out: no common wavelengths, and a flake
// size of 0.
TEST(TelvanirCPA2Importer, WithoutFlakeSizeClearsTheFlakesAndFallsBackToRgb)
{
    // The last argument leaves the measurement without spectra, as the fallback message expected
    // below confirms.
    const auto measurement = carPaintMeasurement(dvt44(), L"a", 16, 16, 1, false);
    TelvanirCPA2Importer importer(L"M", {measurement});
    // RGB encoding is switched off on purpose: the 3 channels below must come from the fallback
    // and not from the setting.
    importer.settings()->setValue(ImporterSettings::keyEncodeRGB(), false);
    importer.settings()->setValue(ImporterSettings::keyFlakeTextureSize(), std::int32_t(0));

    ymf::node_testing::TemporaryYmfFile file;
    KELMIRO::import::testing::ImporterLogCapture log;
    RecordingListener listener;
    ASSERT_TRUE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress(&listener))) << log.text();
    EXPECT_THAT(listener.lines, Contains(L"Measurement data is not spectral - fall back to RGB processing"));
    EXPECT_EQ(importer.carPaintEncoder().getData().flakes.numThetaF, 0u);
    EXPECT_EQ(importer.carPaintEncoder().getData().colorTable.colorSpec->channelCount(), 3u);
    file.reopen(true, false);
    // The option must be present and false; "<absent>" would fail. The importer's own override
    // writes only true, so the false value comes from elsewhere.
    EXPECT_EQ(processingOption(file.file(), L"ProcessingFlakes"), L"false");
}

// The fit has no uniform sample to work on, so collecting the resources stops before the full list
// is put in place.
TEST(TelvanirCPA2Importer, FailedFitKeepsOnlyTheCombinedMeasurement)
{
    // Flake images only: no spot to fit the BRDF to.
    auto measurement = std::make_shared<vk::measurement::Measurement>(
        vk::measurement::Measurement::InstrumentPointer(dvt44()), L"a");
    measurement->addSample(vk::measurement::Measurement::SamplePointer(std::shared_ptr<const vk::measurement::Sample>(
        KELMIRO::fitting::carpaint::testing::flakeImage(45, 15, 16, 16, 1))));
    TelvanirCPA2Importer importer(L"M", {measurement});
    ymf::node_testing::TemporaryYmfFile file;
    KELMIRO::import::testing::ImporterLogCapture log;
    // The failure comes back as false with an error in the log; an exception leaving this call
    // would fail the test.
    EXPECT_FALSE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()));
    EXPECT_THAT(log.lines(), Contains("error|Collection of resources failed"));
    ASSERT_EQ(importer.measurements().size(), 1u);
    // The remaining entry is the combined measurement, a different object from the one passed in,
    // and it is empty because its only sample was filtered out.
    EXPECT_NE(importer.measurements().front(), measurement);
    EXPECT_TRUE(importer.measurements().front()->getSamples().empty()) << "the flake image is not uniform";
}

// Checks first the values a new source offers, then that its importer uses the very same settings
// object, and last that creating an importer needs a source owned by a shared pointer.
TEST(TelvanirCPA2MaterialSource, OffersTheFlakeSettingsAndSharesThemWithItsImporter)
{
    using KELMIRO::utils::SettingValue;
    auto source = std::make_shared<TelvanirCPA2MaterialSource>(L"M", carPaintMeasurement(dvt44(), L"a", 8, 8, 1));
    EXPECT_EQ(source->choices(ImporterSettings::keyFlakeTextureSize()),
              (std::vector<SettingValue>{0, 256, 512, 768, 1024}));
    EXPECT_EQ(source->choices(ImporterSettings::keyFlakeTextureAL()), (std::vector<SettingValue>{5.0f, 7.5f, 12.5f}));
    EXPECT_EQ(source->choices(ImporterSettings::keyFlakeTextureThetaIComp()),
              (std::vector<SettingValue>{1.0f, 0.5f, 0.25f}));
    EXPECT_TRUE(source->accepts(*source));

    // The size of 512 and the 7.5 are set by the source's constructor. The other three values are
    // not set there, so this also guards defaults from further down.
    const auto untouched = makeEncoderSettings(*source);
    EXPECT_EQ(untouched.flakeTextureSize, 512);
    EXPECT_EQ(untouched.flakeTextureAL, 7.5f);
    EXPECT_EQ(untouched.clearCoatIor, 1.5f);
    EXPECT_EQ(untouched.numThetaF, 24u);
    EXPECT_EQ(untouched.numThetaI, 12u);

    const auto importer = std::dynamic_pointer_cast<TelvanirCPA2Importer>(source->createImporter());
    ASSERT_NE(importer, nullptr);
    EXPECT_EQ(importer->materialName(), ymf::YmfNodeName("M"));
    // Changed after the importer was made: seeing 256 instead of 512 through the importer shows
    // that the settings are shared and not copied.
    source->setValue(ImporterSettings::keyFlakeTextureSize(), std::int32_t(256));
    EXPECT_EQ(importer->settings()->getInt(ImporterSettings::keyFlakeTextureSize()), 256);
    // A weak pointer does not count as an owner, so after the reset only the importer can keep the
    // source alive.
    const std::weak_ptr<TelvanirCPA2MaterialSource> watched = source;
    source.reset();
    EXPECT_FALSE(watched.expired()) << "the importer keeps the source's settings alive";

    // Lives on the stack with no shared pointer owning it, so shared_from_this() throws inside
    // createImporter().
    TelvanirCPA2MaterialSource unowned(L"M", carPaintMeasurement(dvt44(), L"a", 8, 8, 1));
    EXPECT_THROW(unowned.createImporter(), std::bad_weak_ptr);
}

} // namespace telvanir_cpa2_importer_test
