/*
 * Checks how sphere measurements become fitting scenes and then coefficients. Most tests give a
 * processor a measurement, a chip, a backing, an initializer and an optimizer, call process(), and
 * compare the outcome with literal values. An initializer that throws on being called stops the
 * run once the data sets exist, so layouts are checked without paying for a fit, while refused
 * layouts end earlier with their own error text. The last test closes the loop: it simulates the
 * captured scenes with known coefficients, feeds the curves back as a measurement and expects the
 * same coefficients from the full fit.
 */
#include "translucency/SphereMeasurementProcessor.h"

#include "vk/base/testing/TemporaryFolder.h"
#include "translucency/BlackAndWhiteBackingDefinition.h"
#include "translucency/ErrorMetric.h"
#include "translucency/Light.h"
#include "translucency/ParameterInitializer.h"
#include "translucency/ParameterOptimizer.h"
#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/ParameterInitializerKubelkaMunk.h"
#include "translucency/ParameterOptimizerStep.h"
#include "translucency/PerChannelFineAdjust.h"
#include "translucency/PerChannelParameterRefiner.h"
#include "translucency/testing/DataSetScene.h"
#include "translucency/SampleGeometryDefinition.h"
#include "utils/ProgressListener.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/TransmittanceSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace sphere_measurement_processor_test {

using namespace KELMIRO::translucency;
using vk::measurement::Measurement;
using vk::measurement::ReflectanceSample;
using vk::measurement::SphereDeviceDescription;
using vk::measurement::TransmittanceSample;

// Stops the fit at the estimation and keeps the data sets it was given.
class CapturingInitializer : public ParameterInitializer
{
public:
    // Deriving from std::runtime_error means handlers that expect a refusal also catch this one,
    // so they must compare the text: a layout accepted by mistake shows up as "captured" instead
    // of the expected message.
    struct Captured : std::runtime_error
    {
        Captured()
            : std::runtime_error("captured")
        {
        }
    };

    CapturingInitializer()
        : ParameterInitializer(std::make_shared<DeltaLMetric>())
    {
    }
    // The exception leaves through process(), so refinement is not reached. The result argument
    // stays unfilled, which is fine because nobody reads it after the throw.
    void computeParameters(Result&, const TranslucentMaterial&, const std::vector<SimpleModelPoint>&,
                           KELMIRO::utils::ProgressListener*) override
    {
        // Has to come before the throw. The copied shared pointers keep the data sets alive after
        // the processor that built them is gone, which the round trip relies on.
        seen = dataSets;
        throw Captured();
    }
    // Replaced on each call and untouched when process() fails before the estimation, so it stays
    // empty if the first run is refused.
    std::vector<std::shared_ptr<FittingBase::DataSet>> seen;
};

// Writes fixed start coefficients.
class FixedInitializer : public ParameterInitializer
{
public:
    FixedInitializer()
        : ParameterInitializer(std::make_shared<DeltaLMetric>())
    {
    }
    // Uses the inherited spectral configuration, so the channels must have been chosen before the
    // estimation is called.
    void computeParameters(Result& out, const TranslucentMaterial&, const std::vector<SimpleModelPoint>&,
                           KELMIRO::utils::ProgressListener*) override
    {
        // One pair per channel, absorption first and scattering second: 0.2 ends up in sigmaA and
        // 3.0 in sigmaS, as the estimate-then-refine test checks.
        out.coefficients.assign(static_cast<std::size_t>(spectralConfig.numChannels), {0.2, 3.0});
        out.meanError = 1.0;
    }
};

// Keeps what the optimizer shows its steps.
class RecordingStep : public ParameterOptimizerStep
{
public:
    // Reads the incoming scattering before overwriting it. The step therefore proves both
    // directions: 3.0 seen here means the estimate arrived, and 2.5 found in the processor's
    // material afterwards means the refinement was kept.
    RefineResult refineParameters(const ParameterOptimizerInterface* optimizer, TranslucentMaterial& material,
                                  KELMIRO::utils::ProgressListener*) override
    {
        monteCarlo = optimizer->usesMonteCarlo();
        dataSets = optimizer->getInputDataSets().size();
        channels = optimizer->getSpectralConfig().numChannels;
        sigmaS = material.sigmaS[0];
        material.sigmaS[0] = 2.5f;
        return {0.0};
    }
    std::string name() const override { return "recording"; }
    std::wstring description() const override { return L"Recording"; }

    // The starting values differ from what the test expects (false, 2, 31 and 3.0), so a step that
    // is never run fails the checks instead of passing by accident.
    bool monteCarlo = true;
    std::size_t dataSets = 0;
    int channels = 0;
    float sigmaS = 0.0f;
};

// Collects the log text in one string and never asks for cancellation, so a run ends by finishing
// or by an exception.
class RecordingListener : public KELMIRO::utils::ProgressListener
{
public:
    // Appends without a separator; the line breaks seen in the expected texts come from the
    // messages themselves.
    void log(const std::wstring& text) override { logged += text; }
    bool isCanceled() const override { return false; }
    void setProgress(double) override { }
    void setActionText(const std::wstring&) override { }
    std::wstring logged;
};

// A valid, non-null backing that is not a BlackAndWhiteBackingDefinition, for the case where two
// reflectances demand that very type.
class OtherBacking : public BackingDefinition
{
public:
    std::shared_ptr<Backing> createBacking(const SpectralConfig&, const Placement&) const override { return nullptr; }
    void readXml(const xercesc::DOMElement*) override { }
    void writeXml(xercesc::DOMElement*) const override { }
};

// A flat spectrum of the level on first, first + step, ... (count values).
vk::Spectrum flat(float level, int count = 31, float first = 400.0f, float step = 10.0f)
{
    // The last wavelength is first + step * (count - 1): the defaults end at 400 + 10 * 30 = 700,
    // and 85 values from 360 in steps of 5 end at 780.
    std::vector<float> wavelengths;
    for (int i = 0; i < count; ++i)
        wavelengths.push_back(first + step * static_cast<float>(i));
    return vk::Spectrum(wavelengths, std::vector<float>(static_cast<std::size_t>(count), level));
}

// The level counts only while the spectrum is left empty; a spectrum with wavelengths replaces it
// entirely.
std::shared_ptr<const vk::measurement::Sample> reflectance(float level, const std::wstring& name = L"R",
                                                           vk::Spectrum spectrum = {})
{
    auto sample = std::make_shared<ReflectanceSample>(spectrum.getWavelengths().size() ? spectrum : flat(level),
                                                      SphereDeviceDescription::createD8Spin(nullptr));
    // The name must be set here, since the sample is handed out as const. Layouts with several
    // thicknesses read the thickness from it.
    sample->setName(name);
    return sample;
}

std::shared_ptr<const vk::measurement::Sample> transmittance(float level, const std::wstring& name = L"T")
{
    auto sample = std::make_shared<TransmittanceSample>(flat(level), SphereDeviceDescription::createT0(nullptr));
    sample->setName(name);
    return sample;
}

// Keeps the order of the given samples, which some tests shuffle on purpose. An empty list yields
// a measurement without samples, which process() refuses as not spectral.
std::shared_ptr<Measurement> measurementOf(const std::vector<std::shared_ptr<const vk::measurement::Sample>>& samples)
{
    const Measurement::InstrumentPointer instrument(
        std::shared_ptr<const vk::measurement::DeviceDescription>(std::make_shared<const SphereDeviceDescription>()));
    auto measurement = std::make_shared<Measurement>(instrument, L"chips");
    for (const auto& sample : samples)
        measurement->addSample(sample);
    return measurement;
}

// Pieces keep the order of the list, and data sets are later expected in that order. An empty list
// gives a chip without pieces, which setChipDefinition rejects.
std::shared_ptr<MultiThicknessChipDefinition> chip(const std::vector<double>& thicknesses)
{
    auto definition = std::make_shared<MultiThicknessChipDefinition>(20.0);
    for (const double thickness : thicknesses)
        definition->addPiece(thickness, 10.0);
    return definition;
}

std::shared_ptr<BlackAndWhiteBackingDefinition> twoColourBacking()
{
    auto backing = std::make_shared<BlackAndWhiteBackingDefinition>();
    CookTorranceBackingBrdf white;
    white.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.8f, 0.8f});
    white.specularColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.0f, 0.0f});
    // Copied after the specular colour is set to zero, so both halves are purely diffuse and
    // differ in their diffuse level alone, 0.8 against 0.05. Both spectra are constant from 400 to
    // 700.
    CookTorranceBackingBrdf black = white;
    black.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.05f, 0.05f});
    backing->setWhiteBrdf(white);
    backing->setBlackBrdf(black);
    return backing;
}

// GoogleTest builds a new fixture object for each test, so the processor, the captured data sets
// and the log always start empty.
class SphereMeasurementProcessorTest : public ::testing::Test
{
protected:
    SphereMeasurementProcessorTest()
        : processor(TranslucentMaterial())
    {
    }

    // Installs the capturing initializer, so a later process() ends either with Captured or with
    // an earlier refusal. The optimizer has no steps and is not reached. Geometry fields of the
    // processor may still be changed between this call and process().
    void configure(std::shared_ptr<Measurement> measurement, std::shared_ptr<MultiThicknessChipDefinition> definition,
                   std::shared_ptr<BackingDefinition> backing)
    {
        processor.setMeasurement(std::move(measurement));
        processor.setChipDefinition(std::move(definition));
        processor.setBackingDefinition(std::move(backing));
        processor.setInitializer(initializer);
        processor.setOptimizer(std::make_shared<ParameterOptimizer>(std::make_shared<DeltaLMetric>()));
    }

    // The data sets the estimation receives.
    std::vector<std::shared_ptr<FittingBase::DataSet>> dataSets()
    {
        // A non-fatal check: if process() fails in another way, the returned list is empty on the
        // first run. Callers therefore assert the size before they index into it.
        EXPECT_THROW(processor.process(&listener), CapturingInitializer::Captured);
        return initializer->seen;
    }

    // Turns the outcome into text for comparison. An accepted layout gives "captured" rather than
    // "no error", because Captured is a std::exception too.
    std::string errorOfProcess()
    {
        try {
            processor.process(&listener);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    SphereMeasurementProcessor processor;
    std::shared_ptr<CapturingInitializer> initializer = std::make_shared<CapturingInitializer>();
    RecordingListener listener;
};

TEST_F(SphereMeasurementProcessorTest, ChoosesAtMost36ChannelsFromTheMeasuredWavelengths)
{
    // The limit is inclusive: 36 bands pass unchanged, 37 are cut. With 85 bands from 360 to 780,
    // the range 380 to 730 still holds 71 wavelengths at 5 nm, so 36 new channels are laid inside
    // it and their ends, 382.4 and 727.6, no longer fall on measured wavelengths.
    const struct
    {
        int count;
        float first;
        float step;
        int channels;
        float firstChannel;
        float lastChannel;
        std::wstring log;
    } cases[] = {
        {85, 360.0f, 5.0f, 36, 382.4f, 727.6f,
         L"Input data has unsupported number of spectral bands (85 > 36)!\n"
         L"Truncating spectral range to 380 - 730\n"
         L"Configured to 36 spectral channels (382.4 - 727.6 nm)\n"},
        {31, 400.0f, 10.0f, 31, 400.0f, 700.0f, L"Configured to 31 spectral channels (400.0 - 700.0 nm)\n"},
        {36, 380.0f, 10.0f, 36, 380.0f, 730.0f, L"Configured to 36 spectral channels (380.0 - 730.0 nm)\n"},
        // Both ends go in one pass, even though the first already reaches 36.
        {37, 370.0f, 10.0f, 35, 380.0f, 720.0f,
         L"Input data has unsupported number of spectral bands (37 > 36)!\n"
         L"Truncating spectral range to 380 - 720\n"
         L"Configured to 35 spectral channels (380.0 - 720.0 nm)\n"},
    };
    for (const auto& c : cases) {
        SphereMeasurementProcessor local{TranslucentMaterial()};
        // The spectrum overrides the level 0 passed to reflectance() below; its values do not
        // matter here, just its wavelengths.
        const auto spectrum = flat(0.5f, c.count, c.first, c.step);
        // Three reflectance samples fit no layout: the fit stops right after
        // the channels are chosen.
        local.setMeasurement(measurementOf(
            {reflectance(0, L"a", spectrum), reflectance(0, L"b", spectrum), reflectance(0, L"c", spectrum)}));
        local.setChipDefinition(chip({1.0}));
        local.setInitializer(initializer);
        local.setOptimizer(std::make_shared<ParameterOptimizer>(std::make_shared<DeltaLMetric>()));
        // A new listener per case, because the whole log is compared and text from an earlier case
        // would break the match.
        RecordingListener recording;
        try {
            local.process(&recording);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Unsupported sphere measurement data");
        }
        // Compares the complete log, so it also shows that the run stopped before the "Parameter
        // estimation..." line was written.
        EXPECT_EQ(recording.logged, c.log) << c.count;
        const SpectralConfig& config = local.getSpectralConfig();
        EXPECT_FALSE(config.isXYZ);
        EXPECT_EQ(config.numChannels, c.channels) << c.count;
        // The tolerance is half a unit of the single decimal given in the table, since resampled
        // channel ends such as 382.4 are rounded there.
        EXPECT_NEAR(config.firstWavelength, c.firstChannel, 0.05) << c.count;
        EXPECT_NEAR(config.lastWavelength, c.lastChannel, 0.05) << c.count;
    }
}

TEST_F(SphereMeasurementProcessorTest, WritesTheChosenWavelengthsWhileDebugging)
{
    const vk::testing::TemporaryFolder scratch;
    // The test does not create this subfolder itself, so the processor has to do so before it can
    // write there.
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    processor.setDebugOutput(folder, 1);
    configure(measurementOf({reflectance(0.1f), reflectance(0.2f), reflectance(0.3f)}), chip({1.0}),
              twoColourBacking());
    // Three reflectances fit no layout, yet the file read below must exist: the wavelengths are
    // written before the layout is examined, so they are available for a refused measurement too.
    EXPECT_EQ(errorOfProcess(), "Unsupported sphere measurement data");
    std::ifstream file(folder / "wavelengths.txt");
    std::vector<double> values;
    // Reads numbers until extraction fails, at the end of the file or at text that is no number;
    // the count check below catches a list cut short.
    for (double value = 0.0; file >> value;)
        values.push_back(value);
    ASSERT_EQ(values.size(), 31u);
    EXPECT_EQ(values.front(), 400.0);
    EXPECT_EQ(values[1], 410.0);
    EXPECT_EQ(values.back(), 700.0);
}

// The transmittance is added first, but the reflectance set is still expected at index 0 and the
// transmission set at index 1.
TEST_F(SphereMeasurementProcessorTest, OneThicknessGivesAReflectanceAndATransmissionDataSet)
{
    const auto backing = twoColourBacking();
    // Sample order decides the pairing only within a kind.
    configure(measurementOf({transmittance(0.2f), reflectance(0.45f)}), chip({1.5}), backing);
    // Set after configure() and before process(), which reads them when it builds the scene. The
    // radius 3 is what the spot corners below are derived from.
    processor.apertureRadius = 3.0;
    processor.sphereRadius = 60.0;
    processor.sphereOpeningRadius = 12.0;
    const auto sets = dataSets();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(listener.logged.find(L"Parameter estimation...\n") != std::wstring::npos, true);

    // Half the side of the square inscribed in the aperture circle: 3 * 0.5 * 1.4142 = 2.1213. Its
    // corners then lie at 2.1213 * 1.4142 = 3 from the centre, exactly on the circle.
    const double s = 3.0 * 0.5 * std::sqrt(2.0);
    for (const auto& set : sets) {
        ASSERT_EQ(set->measuredCurves.size(), 1u);
        const Curve& curve = set->measuredCurves[0];
        ASSERT_EQ(curve.spots.size(), 1u);
        EXPECT_EQ(curve.numChannels, 31);
        EXPECT_DOUBLE_EQ(curve.spots[0].corners[0][0], -s);
        EXPECT_DOUBLE_EQ(curve.spots[0].corners[0][1], -s);
        EXPECT_DOUBLE_EQ(curve.spots[0].corners[2][0], s);
        EXPECT_DOUBLE_EQ(curve.spots[0].corners[2][1], s);
        // The spot sits on the top face of the chip for both kinds, so transmitted light is also
        // viewed from above.
        EXPECT_EQ(curve.spots[0].height, 1.5);
        ASSERT_TRUE(set->sampleGeometry);
        ASSERT_EQ(set->sampleGeometry->pieceCount(), 1u);
        EXPECT_EQ(set->sampleGeometry->pieceThickness(0), 1.5);
        const auto* light = dynamic_cast<const SphereLight*>(set->lightSource.get());
        ASSERT_NE(light, nullptr);
    }

    const auto& r = *sets[0];
    EXPECT_NEAR(r.measuredCurves[0].value(0, 10), 0.45f, 1e-6);
    // The start curve of a reflectance is the measured value divided by 0.9, here 0.45 / 0.9 =
    // 0.5, while the measured curve stays as it was. The transmission below gets no such factor.
    EXPECT_FLOAT_EQ(r.initCurves[0].value(0, 10), static_cast<float>(r.measuredCurves[0].value(0, 10) / 0.9));
    EXPECT_EQ(r.backingDefinition, backing);
    // One object creator goes with the backing under the chip; the transmission set has neither,
    // so nothing blocks the light from below.
    EXPECT_EQ(r.objectCreators.size(), 1u);
    EXPECT_FALSE(r.lightSource->isTransmission());
    // d:8 viewed from 2 m.
    EXPECT_NEAR(r.direction[2], 2000.0 * std::cos(8.0 * M_PI / 180.0), 1e-6);
    // Checks the length of the sideways part, not its azimuth, so the view may tilt toward either
    // side. The numbers are about 1980.5 upward and 278.3 sideways.
    EXPECT_NEAR(std::hypot(r.direction[0], r.direction[1]), 2000.0 * std::sin(8.0 * M_PI / 180.0), 1e-6);
    const auto& rLight = dynamic_cast<const SphereLight&>(*r.lightSource);
    // The illuminating sphere touches the top of the chip, at the thickness 1.5, for reflectance;
    // for transmission its pole is at height 0, the underside.
    EXPECT_EQ(rLight.getPole(), Vec3(0, 0, 1.5));

    const auto& t = *sets[1];
    EXPECT_NEAR(t.measuredCurves[0].value(0, 10), 0.2f, 1e-6);
    EXPECT_EQ(t.initCurves[0].value(0, 10), t.measuredCurves[0].value(0, 10));
    EXPECT_EQ(t.backingDefinition, nullptr);
    EXPECT_TRUE(t.objectCreators.empty());
    EXPECT_TRUE(t.lightSource->isTransmission());
    EXPECT_NEAR(t.direction[2], 2000.0, 1e-9);
    EXPECT_EQ(dynamic_cast<const SphereLight&>(*t.lightSource).getPole(), Vec3(0, 0, 0));
}

TEST_F(SphereMeasurementProcessorTest, ASampleViewedAlongTheSurfaceIsLeftOut)
{
    // Beside the d:8 reflectance and the transmittance of one chip, a
    // reading whose detector lies on the horizon: it carries no reflectance,
    // and taken in it would turn the chip into a black-and-white backing
    // measurement.
    auto grazing = std::make_shared<ReflectanceSample>(
        flat(0.7f), vk::measurement::SphereGeometry::createForReflectance(Eigen::Vector3d::UnitX(), nullptr, L"D90"));
    // Must exist before process() runs, since the warning is written while the samples are sorted.
    KELMIRO::testing::LogCapture log(KELMIRO::testing::recordsWithSeverity());
    configure(measurementOf({reflectance(0.45f), grazing, transmittance(0.2f)}), chip({1.5}), twoColourBacking());
    const auto sets = dataSets();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_NEAR(sets[0]->measuredCurves[0].value(0, 10), 0.45f, 1e-6);
    EXPECT_FALSE(sets[0]->lightSource->isTransmission());
    EXPECT_NEAR(sets[1]->measuredCurves[0].value(0, 10), 0.2f, 1e-6);
    EXPECT_TRUE(sets[1]->lightSource->isTransmission());
    const std::string text = log.text();
    const std::string warning = "warning|Left out sample D90: its view lies at or below the horizon";
    const auto first = text.find(warning);
    EXPECT_NE(first, std::string::npos) << text;
    // A second search just behind the first hit proves that the warning appears once. If the first
    // search failed, npos + 1 wraps to 0 and this search finds nothing either, so only the check
    // above fails.
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
}

TEST_F(SphereMeasurementProcessorTest, SeveralThicknessesPairSamplesWithPiecesByTheNumberInTheirNames)
{
    // Levels tell the samples apart: 0.1 per mm for reflectance, 0.05 for
    // transmission.
    configure(measurementOf({reflectance(0.2f, L"chip 2.00 mm"), transmittance(0.05f, L"T 1.004"),
                             transmittance(0.1f, L"2.00 T"), reflectance(0.1f, L"chip 1.00 mm")}),
              chip({1.0, 2.0}), twoColourBacking());
    // Expected order is by piece, reflectance before transmission within each: R 1.00, T 1.00, R
    // 2.00, T 2.00, although the samples were added as R 2.00, T 1.004, T 2.00, R 1.00.
    const auto sets = dataSets();
    ASSERT_EQ(sets.size(), 4u);
    // Traced by name: "chip 1.00 mm" has 0.1, "T 1.004" 0.05, "chip 2.00 mm" 0.2 and "2.00 T" 0.1.
    // The levels 0.1 at index 0 and 3 are told apart by thickness and kind.
    const float expected[] = {0.1f, 0.05f, 0.2f, 0.1f};
    const double thickness[] = {1.0, 1.0, 2.0, 2.0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(sets[i]->measuredCurves[0].value(0, 0), expected[i], 1e-6) << i;
        EXPECT_EQ(sets[i]->sampleGeometry->pieceThickness(0), thickness[i]) << i;
        EXPECT_EQ(sets[i]->lightSource->isTransmission(), i % 2 == 1) << i;
    }
}

TEST_F(SphereMeasurementProcessorTest, ANameOneHundredthOffMatchesNoPiece)
{
    configure(measurementOf({reflectance(0.1f, L"1.00"), reflectance(0.2f, L"2.00"), transmittance(0.1f, L"1.01"),
                             transmittance(0.1f, L"2.00")}),
              chip({1.0, 2.0}), twoColourBacking());
    // The reflectances pair up, but "1.01" is not accepted for the 1.00 piece, and the error names
    // the thickness left without a partner.
    EXPECT_EQ(errorOfProcess(), "No transmission sample found for thickness 1.00 mm");

    // The tolerance lies between 0.004 and 0.01: 0.996 still counts as 1.0, 0.99 does not. The
    // later 7.5 is not considered, as the first decimal number decides.
    EXPECT_TRUE(sampleMatchesThickness(*reflectance(0, L"x 0.996 y 7.5"), 1.0));
    EXPECT_FALSE(sampleMatchesThickness(*reflectance(0, L"x 0.99"), 1.0));
    // A whole number without a decimal point is skipped, even when it equals the thickness;
    // likewise the 3 in the next name is passed over in favour of 1.000.
    EXPECT_FALSE(sampleMatchesThickness(*reflectance(0, L"thick 1 mm"), 1.0));
    EXPECT_TRUE(sampleMatchesThickness(*reflectance(0, L"3 pieces, 1.000"), 1.0));
    EXPECT_TRUE(sampleMatchesThickness(*reflectance(0, L"1. 22.x 1.0"), 1.0))
        << "the first number with digits after its point";
    // A point without digits after it does not make a decimal number, so this name holds none and
    // matches nothing.
    EXPECT_FALSE(sampleMatchesThickness(*reflectance(0, L"1."), 1.0));
    // Names come from files: a long run of digits ends the scan without
    // backtracking (a regular expression recursed once per character here).
    EXPECT_FALSE(sampleMatchesThickness(*reflectance(0, std::wstring(200000, L'7') + L" mm"), 1.0));
    EXPECT_TRUE(sampleMatchesThickness(*reflectance(0, std::wstring(200000, L'x') + L"1.0"), 1.0));
}

TEST_F(SphereMeasurementProcessorTest, BlackAndWhiteBackingPutsTheDarkerSpectrumAtPlusTwoS)
{
    // Runs both sample orders, which must give the same scene: the spectra decide which spot a
    // sample gets, not their place in the measurement.
    for (const bool brighterFirst : {false, true}) {
        SCOPED_TRACE(brighterFirst);
        SphereMeasurementProcessor local{TranslucentMaterial()};
        // Belongs to this pass alone, so data sets from the other order cannot satisfy the checks.
        auto capture = std::make_shared<CapturingInitializer>();
        const auto definition = chip({0.8});
        const auto dark = reflectance(0.1f, L"over black");
        const auto bright = reflectance(0.6f, L"over white");
        local.setMeasurement(brighterFirst ? measurementOf({bright, dark}) : measurementOf({dark, bright}));
        local.setChipDefinition(definition);
        local.setBackingDefinition(twoColourBacking());
        local.setInitializer(capture);
        local.setOptimizer(std::make_shared<ParameterOptimizer>(std::make_shared<DeltaLMetric>()));
        // Passing no listener is allowed; process() then runs without reporting.
        EXPECT_THROW(local.process(nullptr), CapturingInitializer::Captured);
        ASSERT_EQ(capture->seen.size(), 1u);
        const auto& set = *capture->seen[0];
        ASSERT_EQ(set.measuredCurves.size(), 1u);
        const Curve& curve = set.measuredCurves[0];
        ASSERT_EQ(curve.spots.size(), 2u);
        // Radius 4 is the processor's default, as this test sets none: s = 4 * 0.5 * 1.4142 =
        // 2.8284. The dark spot reaches from s to 3s in y (2.83 to 8.49) and the bright one starts
        // at -3s, leaving a gap of 2s around the line where the two colours meet.
        const double s = 4.0 * 0.5 * std::sqrt(2.0);
        EXPECT_DOUBLE_EQ(curve.spots[0].corners[0][1], 2 * s - s);
        EXPECT_DOUBLE_EQ(curve.spots[0].corners[2][1], 2 * s + s);
        EXPECT_DOUBLE_EQ(curve.spots[1].corners[0][1], -2 * s - s);
        EXPECT_EQ(curve.spots[1].height, 0.8);
        EXPECT_NEAR(curve.value(0, 3), 0.1f, 1e-6);
        EXPECT_NEAR(curve.value(1, 3), 0.6f, 1e-6);
        // The factor of 1 / 0.9 applies to the bright spot as well: 0.6 becomes about 0.667.
        EXPECT_FLOAT_EQ(set.initCurves[0].value(1, 3), static_cast<float>(curve.value(1, 3) / 0.9));
        // The measured chip itself, not a stand-in.
        EXPECT_EQ(set.sampleGeometry.get(), static_cast<SampleGeometryDefinition*>(definition.get()));
        EXPECT_EQ(set.objectCreators.size(), 1u);
        EXPECT_FALSE(set.lightSource->isTransmission());
    }
}

TEST_F(SphereMeasurementProcessorTest, RefusesMeasurementsItCannotFit)
{
    // Two reflectances are read as one chip over black and white, so they need that backing type;
    // another type and a null pointer give the same message. A transmittance alone or a third
    // reflectance fits no layout whatever the backing.
    const struct
    {
        std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
        std::shared_ptr<BackingDefinition> backing;
        std::string error;
    } cases[] = {
        {{}, twoColourBacking(), "Input data is not spectral"},
        {{reflectance(0.1f), reflectance(0.5f)},
         std::make_shared<OtherBacking>(),
         "Unsupported backing definition for RoB/RoW measurement"},
        {{reflectance(0.1f), reflectance(0.5f)}, nullptr, "Unsupported backing definition for RoB/RoW measurement"},
        {{reflectance(0.1f), reflectance(0.5f), reflectance(0.3f)},
         twoColourBacking(),
         "Unsupported sphere measurement data"},
        {{transmittance(0.1f)}, twoColourBacking(), "Unsupported sphere measurement data"},
    };
    for (const auto& c : cases) {
        SphereMeasurementProcessor local{TranslucentMaterial()};
        local.setMeasurement(measurementOf(c.samples));
        local.setChipDefinition(chip({1.0}));
        local.setBackingDefinition(c.backing);
        local.setInitializer(initializer);
        local.setOptimizer(std::make_shared<ParameterOptimizer>(std::make_shared<DeltaLMetric>()));
        try {
            local.process(nullptr);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const std::runtime_error& error) {
            // An accepted layout would also land here, because Captured is a runtime_error, and
            // would fail on its text.
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }

    // An empty chip is rejected when it is set, not when process() runs; the null pointer below
    // takes the same path and gets the same message.
    EXPECT_THROW(processor.setChipDefinition(chip({})), std::runtime_error);
    try {
        processor.setChipDefinition(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Chip definition needs to be non-empty");
    }
}

TEST_F(SphereMeasurementProcessorTest, EstimatesThenRefinesItsOwnCopyOfTheMaterial)
{
    TranslucentMaterial start;
    start.ior = 1.5;
    // Hides the fixture's processor, because this test needs a start material of its own; the
    // fixture's listener is still used.
    SphereMeasurementProcessor processor(start);
    auto optimizer = std::make_shared<ParameterOptimizer>(std::make_shared<DeltaLMetric>());
    auto step = std::make_shared<RecordingStep>();
    optimizer->addStep(step);
    processor.setMeasurement(measurementOf({reflectance(0.4f), transmittance(0.2f)}));
    processor.setChipDefinition(chip({1.0}));
    processor.setBackingDefinition(twoColourBacking());
    processor.setInitializer(std::make_shared<FixedInitializer>());
    processor.setOptimizer(optimizer);
    processor.process(&listener);

    EXPECT_FALSE(step->monteCarlo);
    EXPECT_EQ(step->dataSets, 2u);
    EXPECT_EQ(step->channels, 31);
    EXPECT_FLOAT_EQ(step->sigmaS, 3.0f);
    EXPECT_FLOAT_EQ(processor.getMaterial().sigmaS[0], 2.5f);
    // Channel 30 is the last of 31, so this shows that the estimate reached the end of the
    // spectrum and that the step, which changed sigmaS[0] alone, left it in place.
    EXPECT_FLOAT_EQ(processor.getMaterial().sigmaA[30], 0.2f);
    EXPECT_EQ(optimizer->getDebugImageWidth(), 0);

    const std::wstring& log = listener.logged;
    const auto configured = log.find(L"Configured to 31 spectral channels (400.0 - 700.0 nm)\n");
    const auto estimation = log.find(L"Parameter estimation...\n");
    const auto refinement = log.find(L"Parameter refinement...\n");
    // Starts at the refinement headline, so indentation earlier in the log cannot satisfy the
    // check. If the headline is absent, the search starts at npos and finds nothing.
    const auto initial = log.find(L"  ", refinement);
    ASSERT_NE(configured, std::wstring::npos) << log;
    ASSERT_NE(estimation, std::wstring::npos) << log;
    ASSERT_NE(refinement, std::wstring::npos) << log;
    EXPECT_LT(configured, estimation);
    EXPECT_LT(estimation, refinement);
    // The refinement's own lines come indented.
    EXPECT_NE(initial, std::wstring::npos) << log;
}

TEST_F(SphereMeasurementProcessorTest, RefinementAlwaysUsesTheDiscretizedFluxEngine)
{
    auto optimizer = std::make_shared<ParameterOptimizer>(std::make_shared<DeltaLMetric>());
    // The settings are copied, changed and set again, so fields not mentioned here keep the
    // optimizer's own values.
    RenderSettings settings = optimizer->refineRenderSettings();
    settings.engineType = 2;
    settings.numSamples = 1234;
    optimizer->setRefineRenderSettings(settings);
    processor.setOptimizer(optimizer);
    // setOptimizer changes the caller's optimizer at once through the shared pointer, without
    // waiting for process(). It replaces the engine alone: 2 becomes 1, while the 1234 samples
    // survive.
    EXPECT_EQ(optimizer->refineRenderSettings().engineType, 1);
    EXPECT_EQ(optimizer->refineRenderSettings().numSamples, 1234);
}

TEST(SphereMeasurementRoundTrip, EveryLayoutFitsBackTheCoefficients)
{
    // Eight channels, simulated by the discretized-flux engine in the scenes
    // the processor builds, then fitted back from Kubelka-Munk start values
    // by per-channel refinement and fine adjustment, twice with the same
    // result.
    const int channels = 8;
    const SpectralConfig config = KELMIRO::translucency::testing::spectralChannels(channels, 400.0f, 680.0f);
    // Each channel has its own pair, with absorption rising and scattering falling, so a mix-up of
    // channels cannot pass unnoticed. Both lists need exactly one value per channel.
    const std::vector<float> sigmaA{0.05f, 0.08f, 0.1f, 0.15f, 0.2f, 0.3f, 0.4f, 0.5f};
    const std::vector<float> sigmaS{6.0f, 5.5f, 5.0f, 4.5f, 4.0f, 3.5f, 3.0f, 2.5f};
    const TranslucentMaterial truth = KELMIRO::translucency::testing::translucentMaterial(config, sigmaA, sigmaS);
    const auto backing = twoColourBacking();

    // A sample of the measurement and the data set and spot it becomes.
    struct Entry
    {
        bool transmission;
        std::wstring name;
        // The level used while the scene is captured. It matters only by rank in the
        // black-and-white layout, where 0.5 must exceed 0.1 so that the white sample becomes spot
        // 1, as the table says.
        float placeholder;
        // Index into the captured data sets and into the curves simulated from them. With two
        // thicknesses the order is R 1.00, T 1.00, R 2.00, T 2.00, so "R 2.00" has index 2.
        std::size_t dataSet;
        std::size_t spot;
    };
    const struct
    {
        const char* layout;
        std::vector<double> pieces;
        std::vector<Entry> samples;
    } layouts[] = {
        {"one thickness", {1.0}, {{false, L"r", 0.3f, 0, 0}, {true, L"t", 0.2f, 1, 0}}},
        {"two thicknesses",
         {1.0, 2.0},
         {{false, L"R 2.00", 0.3f, 2, 0},
          {true, L"T 1.00", 0.2f, 1, 0},
          {false, L"R 1.00", 0.3f, 0, 0},
          {true, L"T 2.00", 0.2f, 3, 0}}},
        {"black and white backing", {1.0}, {{false, L"over white", 0.5f, 0, 1}, {false, L"over black", 0.1f, 0, 0}}},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.layout);
        const auto definition = KELMIRO::translucency::testing::chipDefinition(layout.pieces[0]);
        for (std::size_t i = 1; i < layout.pieces.size(); ++i)
            definition->addPiece(layout.pieces[i], 40.0);
        // Builds the measurement from the same names in the same order, whatever the values. The
        // scene captured from the first call therefore matches the one the fit builds from the
        // second.
        const auto measurementWith = [&](const std::function<std::vector<float>(const Entry&)>& values) {
            std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
            for (const Entry& entry : layout.samples) {
                const vk::Spectrum spectrum(config.wavelengths(), values(entry));
                std::shared_ptr<vk::measurement::Sample> sample;
                if (entry.transmission)
                    sample
                        = std::make_shared<TransmittanceSample>(spectrum, SphereDeviceDescription::createT0(nullptr));
                else
                    sample
                        = std::make_shared<ReflectanceSample>(spectrum, SphereDeviceDescription::createD8Spin(nullptr));
                sample->setName(entry.name);
                samples.push_back(sample);
            }
            return measurementOf(samples);
        };

        // The scenes of the measurement, from placeholder values.
        auto capture = std::make_shared<CapturingInitializer>();
        {
            SphereMeasurementProcessor scene(truth);
            scene.setMeasurement(
                measurementWith([&](const Entry& entry) { return std::vector<float>(channels, entry.placeholder); }));
            scene.setChipDefinition(definition);
            scene.setBackingDefinition(backing);
            scene.setInitializer(capture);
            scene.setOptimizer(std::make_shared<ParameterOptimizer>(std::make_shared<DeltaLMetric>()));
            EXPECT_THROW(scene.process(nullptr), CapturingInitializer::Captured);
            // The simulated values are written on these wavelengths, so the processor must keep
            // the eight channels as they are; resampling would make the comparison by channel
            // meaningless.
            EXPECT_EQ(scene.getSpectralConfig(), config);
        }
        RenderSettings settings;
        // The same engine setOptimizer forces for refinement, so simulation and fit share one
        // model and the true coefficients can be reached.
        settings.engineType = 1;
        const HomogeneousTranslucentMaterial render(truth, config);
        std::vector<Curve> simulated;
        for (const auto& dataSet : capture->seen) {
            ParameterDataSetSimulatorImpl simulator(dataSet, config, render, settings, 16, 1.15);
            // Appended in the order of the captured data sets, which keeps Entry::dataSet valid
            // for both lists. Each data set holds one curve, hence the first result is taken.
            simulated.push_back(simulator.simulateCurves(render, collectSpotLists(dataSet->measuredCurves)).at(0));
        }
        // Looks up what the simulation gave for one sample: "over white" reads spot 1 of data set
        // 0, "over black" spot 0 of the same curve.
        const auto simulatedValues = [&](const Entry& entry) {
            std::vector<float> values(channels);
            for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c)
                values[c] = simulated.at(entry.dataSet).value(entry.spot, c);
            return values;
        };

        std::vector<TranslucentMaterial> results;
        for (int repeat = 0; repeat < 2; ++repeat) {
            // A new material without the true coefficients, built anew for the second run too, so
            // neither run can profit from the truth or from the other's result.
            TranslucentMaterial start;
            start.ior = 1.5;
            SphereMeasurementProcessor processor(start);
            processor.setMeasurement(measurementWith(simulatedValues));
            processor.setChipDefinition(definition);
            processor.setBackingDefinition(backing);
            auto metric = std::make_shared<DeltaLMetric>();
            // Set before the metric is shared with the initializer, the optimizer and both steps,
            // which all work with this one object.
            metric->setStopThreshold(1e-5);
            processor.setInitializer(createParameterInitializer("kubelka-munk", metric));
            auto optimizer = std::make_shared<ParameterOptimizer>(metric);
            auto refiner = std::make_shared<PerChannelParameterRefiner>(metric);
            refiner->maxIterations = 200;
            // Steps are added in working order: the refiner brings the Kubelka-Munk start values
            // close, then the fine adjustment finishes.
            optimizer->addStep(refiner);
            optimizer->addStep(std::make_shared<PerChannelFineAdjust>(metric));
            processor.setOptimizer(optimizer);
            processor.process(nullptr);

            const TranslucentMaterial& fitted = processor.getMaterial();
            for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
                // The tolerance is relative, 2 % of each true value: 0.001 at a sigmaA of 0.05 but
                // 0.12 at a sigmaS of 6.
                EXPECT_NEAR(fitted.sigmaA[c], sigmaA[c], 0.02 * sigmaA[c]) << c;
                EXPECT_NEAR(fitted.sigmaS[c], sigmaS[c], 0.02 * sigmaS[c]) << c;
            }
            results.push_back(fitted);
        }
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
            // Exact equality is intended: two runs on the same input must agree to the last bit,
            // so randomness or state carried between runs would fail here.
            EXPECT_EQ(results[0].sigmaA[c], results[1].sigmaA[c]);
            EXPECT_EQ(results[0].sigmaS[c], results[1].sigmaS[c]);
        }
    }
}

} // namespace sphere_measurement_processor_test
