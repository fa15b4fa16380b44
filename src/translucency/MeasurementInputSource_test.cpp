/*
 * Checks a measurement source from three sides: what it reports about its measurements, how it
 * refuses input it cannot fit, and that a successful fit reaches the caller's material. The tests
 * build small synthetic measurements and chips, run process() on them and compare the recorded log
 * lines, the exception text and the material with known start values. The order of the log lines
 * carries meaning, because it shows how far process() got: thickness first, then instrument type,
 * then aperture. Warnings about sample names go to the process-wide log instead and are read
 * through a LogCapture.
 */
#include "translucency/MeasurementInputSource.h"

#include "translucency/BlackAndWhiteBackingDefinition.h"
#include "translucency/CookTorranceBackingBrdf.h"
#include "translucency/ParameterInitializer.h"
#include "translucency/ParameterOptimizer.h"
#include "translucency/SampleGeometryDefinition.h"
#include "translucency/TranslucencySettings.h"
#include "translucency/TranslucentMaterial.h"
#include "translucency/testing/ChipMeasurements.h"
#include "utils/ProgressListener.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/Kr4xDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace translucency_measurement_input_source_test {

using namespace KELMIRO::translucency;
namespace measurement = vk::measurement;

// Keeps the logged lines in call order so that tests can compare them by position. It never
// reports cancellation, so a run is not cut short by the listener.
class RecordingListener : public KELMIRO::utils::ProgressListener
{
public:
    void setProgress(double) override { }
    bool isCanceled() const override { return false; }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring& text) override { lines.push_back(text); }

    std::vector<std::wstring> lines;
};

// Builds a measurement with one sample per name. The final argument 4.25 acts as a radius: the log
// test below expects it back as a diameter of 8.5 mm. With `sphere` false the instrument is a Kr4x
// device, which process() must refuse.
std::shared_ptr<const measurement::Measurement>
chipMeasurement(const std::wstring& name, const std::vector<std::wstring>& sampleNames, bool sphere = true)
{
    std::shared_ptr<const measurement::DeviceDescription> instrument;
    if (sphere) {
        // Held as non-const first because the radius setter needs it; the shared pointer handed on
        // is to const.
        auto device = std::make_shared<measurement::SphereDeviceDescription>(L"Maker", L"Sphere 1", L"S-42");
        device->setSphereRadiusMM(76.0);
        instrument = device;
    } else {
        instrument = std::make_shared<const measurement::Kr4xDeviceDescription>(L"Kr4x", L"7");
    }
    return KELMIRO::translucency::testing::namedSampleMeasurement(instrument, name, sampleNames, 4.25);
}

std::shared_ptr<MultiThicknessChipDefinition> chip(std::size_t pieces)
{
    return KELMIRO::translucency::testing::chipOfPieces(pieces);
}

// Two thicknesses, each over black and over white, give the 2 * 2 = 4 samples that a chip of two
// pieces requires.
const std::vector<std::wstring> fourChipSides{L"chip_1.5mm_black", L"chip_1.5mm_white", L"chip_3mm_black",
                                              L"chip_3mm_white"};

// Returns the exception text, or an empty string when process() did not throw. Initializer and
// optimizer are null, so this helper only suits cases that are expected to stop before a complete
// fit.
std::string failure(MeasurementInputSource& source, const std::shared_ptr<SampleGeometryDefinition>& geometry,
                    TranslucentMaterial& material, KELMIRO::utils::ProgressListener* listener)
{
    try {
        source.process(0, geometry, nullptr, nullptr, material, listener);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Recognisable start values: if a failed process() wrote to the material, the comparisons with
// 1.37 and 0.25 would show it.
TranslucentMaterial startMaterial()
{
    TranslucentMaterial material;
    material.ior = 1.37;
    material.g = 0.25;
    return material;
}

// Queries the source while it is still empty and again after it was filled, so the empty case of
// logSourceInfo() is covered too.
TEST(MeasurementInputSource, DescribesItsMeasurements)
{
    MeasurementInputSource source(InstrumentOptions{2.5, L"chip_(\\d+)"});
    EXPECT_EQ(source.getApertureDiameter(), 2.5);
    EXPECT_EQ(source.getAutoThicknessExpression(), L"chip_(\\d+)");
    RecordingListener silent;
    source.logSourceInfo(silent);
    EXPECT_TRUE(silent.lines.empty());
    EXPECT_EQ(source.count(), 0u);

    // Chip B has no samples at all, which neither count() nor sourceName() depends on.
    source.setMeasurements({chipMeasurement(L"Chip A", fourChipSides), chipMeasurement(L"Chip B", {})});
    EXPECT_EQ(source.count(), 2u);
    EXPECT_EQ(source.sourceName(1), "Chip B");
    // Starts non-empty so that the check below proves the text is cleared and not merely left
    // alone.
    std::string text = "kept?";
    source.auxiliaryText(0, 0, text);
    EXPECT_EQ(text, "");
    RecordingListener listener;
    source.logSourceInfo(listener);
    EXPECT_EQ(
        listener.lines,
        (std::vector<std::wstring>{L"Instrument:   Sphere 1\n", L"Manufacturer: Maker\n", L"Serial no.:   S-42\n"}));
}

TEST(MeasurementInputSource, LogsThicknessInstrumentAndApertureBeforeTheFit)
{
    // The aperture option is 0.0 while the log below must say 8.5 mm, which shows that the value
    // is taken from the measurement and not from the options.
    MeasurementInputSource source(InstrumentOptions{0.0, L"chip_([0-9.]+)mm_.*"});
    source.setMeasurements({chipMeasurement(L"two chips", fourChipSides)});
    TranslucentMaterial material = startMaterial();
    RecordingListener listener;
    // Without a backing definition the fit itself refuses; the caller's
    // material stays as it was.
    const std::string error = failure(source, chip(2), material, &listener);
    EXPECT_NE(error, "");
    EXPECT_EQ(material.ior, 1.37);
    EXPECT_EQ(material.g, 0.25);
    // An ASSERT, because the next lines index the vector and must not run when fewer lines were
    // logged.
    ASSERT_GE(listener.lines.size(), 3u);
    // Four sample names yield 1.5, 1.5, 3 and 3, yet the line lists two values: one per chip
    // piece, not one per sample.
    EXPECT_EQ(listener.lines[0], L"Automatic chip thickness from name: 1.500000 mm; 3.000000 mm\n");
    // rfind with start position 0 can only match at the beginning, so this is a prefix test that
    // leaves the rest of the line open.
    EXPECT_EQ(listener.lines[1].rfind(L"Found instrument type '", 0), 0u);
    EXPECT_EQ(listener.lines[2], L"Using aperture diameter 8.5 mm from CxF\n");

    // An empty expression leaves the chip as it is: no thickness line.
    MeasurementInputSource plain(InstrumentOptions{});
    plain.setMeasurements({chipMeasurement(L"two chips", fourChipSides)});
    RecordingListener plainListener;
    failure(plain, chip(2), material, &plainListener);
    ASSERT_FALSE(plainListener.lines.empty());
    EXPECT_EQ(plainListener.lines[0].rfind(L"Found instrument type '", 0), 0u);
}

TEST(MeasurementInputSource, RefusesWhatItCannotFit)
{
    // Must exist before the loop runs, since the warnings counted at the end are written during
    // it.
    KELMIRO::testing::LogCapture log(KELMIRO::testing::recordsWithSeverity());
    struct Case
    {
        const char* why;
        std::shared_ptr<const measurement::Measurement> measured;
        std::wstring expression;
        std::shared_ptr<SampleGeometryDefinition> geometry;
        std::string error;
        // Tells how far process() came. The geometry and thickness checks throw before the
        // instrument line is logged, the remaining checks after it.
        bool foundInstrumentLogged;
    };
    // Each case passes the checks before the one it aims at. The expression without a trailing
    // `.*` covers only the start of `chip_1.5mm_black`, and a full match is needed. Six samples
    // miss the 2 * 2 = 4 of a two-piece chip. Zero samples do equal 2 * 0, so the last case gets
    // past the count check and fails on the empty chip.
    const Case cases[] = {
        {"no chip definition", chipMeasurement(L"m", fourChipSides), L"", nullptr, "Unsupported sample geometry",
         false},
        {"no full match", chipMeasurement(L"m", fourChipSides), L"chip_([0-9.]+)mm_", chip(2),
         "Auto-thickness expression did not extract required number of thickness values (2)", false},
        {"non-sphere instrument", chipMeasurement(L"m", fourChipSides, false), L"", chip(2),
         "Unsupported instrument type", true},
        {"three chips measured, two defined", chipMeasurement(L"m", {L"a", L"b", L"c", L"d", L"e", L"f"}), L"", chip(2),
         "Unsupported instrument type", true},
        {"neither pieces nor samples", chipMeasurement(L"m", {}), L"", chip(0), "Chip definition needs to be non-empty",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MeasurementInputSource source(InstrumentOptions{0.0, c.expression});
        source.setMeasurements({c.measured});
        TranslucentMaterial material = startMaterial();
        RecordingListener listener;
        EXPECT_EQ(failure(source, c.geometry, material, &listener), c.error);
        EXPECT_EQ(material.ior, 1.37);
        // Looks at the last line, so a case that is expected to log the instrument must also have
        // logged nothing after it.
        EXPECT_EQ(!listener.lines.empty() && listener.lines.back().rfind(L"Found instrument type '", 0) == 0,
                  c.foundInstrumentLogged);
    }
    // The four names that did not match went to the process-wide log.
    const std::string text = log.text();
    // Counts occurrences by restarting the search one character past the previous hit. Only the
    // second case has an expression, so its four samples account for the four warnings.
    std::size_t warnings = 0;
    for (std::size_t at = text.find("does not match"); at != std::string::npos;
         at = text.find("does not match", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 4u) << text;
}

// A backing with flat diffuse reflectances, 0.8 for white and 0.05 for black, and no specular
// part. Black starts as a copy of white and so inherits the zero specular colour.
std::shared_ptr<BlackAndWhiteBackingDefinition> blackAndWhite()
{
    auto backing = std::make_shared<BlackAndWhiteBackingDefinition>();
    CookTorranceBackingBrdf white;
    white.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.8f, 0.8f});
    white.specularColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.0f, 0.0f});
    CookTorranceBackingBrdf black = white;
    black.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.05f, 0.05f});
    backing->setWhiteBrdf(white);
    backing->setBlackBrdf(black);
    return backing;
}

// The one test that supplies a backing, an initializer and an optimizer, so that process() runs to
// its end and assigns the material.
TEST(MeasurementInputSource, AssignsTheFittedMaterial)
{
    // One chip over both parts of the backing; its thickness comes from the
    // measurement's own name.
    const std::shared_ptr<const measurement::DeviceDescription> instrument
        = std::make_shared<const measurement::SphereDeviceDescription>(L"Maker", L"Sphere", L"1");
    auto measured = std::make_shared<measurement::Measurement>(measurement::Measurement::InstrumentPointer(instrument),
                                                               L"chip_1.5mm_backed");
    const auto aperture = std::make_shared<const measurement::geometry::DiscAperture>(4.0, L"LAV");
    const std::vector<float> wavelengths{400.0f, 500.0f, 600.0f, 700.0f};
    // The two samples differ only in name and level, with the one over white brighter, as light
    // passing through the chip would make it.
    for (const auto& [name, level] : {std::pair{L"over black", 0.3f}, std::pair{L"over white", 0.5f}}) {
        auto sample = std::make_shared<measurement::ReflectanceSample>(
            vk::Spectrum(wavelengths, std::vector<float>(4, level)),
            measurement::SphereDeviceDescription::createD8Spin(aperture));
        sample->setName(name);
        measured->addSample(
            measurement::Measurement::SamplePointer(std::shared_ptr<const measurement::Sample>(sample)));
    }
    TranslucencySettings settings;
    settings.kmTriesReflectance = 3;
    settings.perChannelIterations = 0;
    // Called after the fields are set and before the initializer and optimizer are made from the
    // settings.
    settings.finalize();

    MeasurementInputSource source(InstrumentOptions{0.0, L"chip_([0-9.]+)mm_.*"});
    source.setMeasurements({measured});
    source.setBackingDefinition(blackAndWhite());
    TranslucentMaterial material = startMaterial();
    RecordingListener listener;
    source.process(0, chip(1), settings.makeInitializer(), settings.makeOptimizer(), material, &listener);
    ASSERT_FALSE(listener.lines.empty());
    EXPECT_EQ(listener.lines[0], L"Automatic chip thickness from name: 1.500000 mm\n");
    // The index of refraction keeps its start value even after a successful fit, while scattering
    // comes back as a spectrum with one channel for each of the four measured wavelengths.
    EXPECT_EQ(material.ior, 1.37);
    ASSERT_TRUE(material.sigmaS.isSpectral());
    EXPECT_EQ(material.sigmaS.getChannelCount(), 4u);
    EXPECT_GT(material.sigmaS[0], 0.0f);
}

} // namespace translucency_measurement_input_source_test
