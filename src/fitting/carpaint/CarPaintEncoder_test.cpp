/*
 * Checks the encoder's first stage, from the settings it runs with to the fitted lobes, the colour
 * table and the debug files. Most tests build a measurement, either plain spot samples or a
 * synthetic paint with known parameters, run prepareAndFitBrdf on a new encoder and inspect
 * getData(), the log or the exception. A StageListener sets the thread count and triggers
 * cancellation at a chosen progress or action text, which also lets a test stop before the costly
 * fit. Results that must not depend on threads or on an ignored sample are compared byte for byte.
 */
#include "fitting/carpaint/CarPaintEncoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "brdf/testing/LibraryLogCapture.h"
#include "carpaint/cpa2/CarPaintBRDF.h"
#include "fitting/carpaint/CPA2ColorTableCreator.h"
#include "fitting/carpaint/CarPaintBRDFFitter.h"
#include "fitting/carpaint/testing/CarPaintMeasurements.h"
#include "fitting/carpaint/testing/SyntheticPaint.h"
#include "utils/OperationCanceledException.h"
#include "utils/Progress.h"
#include "utils/Refraction.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::carpaint::v2 {
namespace {

using carpaint::testing::directionsOf;
using carpaint::testing::namedImage;
using carpaint::testing::namedSpot;
using fitting::testing::measurementOf;
using fitting::testing::multiAngleInstrument;
using Vector3 = vk::MatrixT<float, 3, 1>;
using SampleList = std::vector<std::shared_ptr<const vk::measurement::Sample>>;

// Steers a run from outside: it hints a thread count and can cancel by progress or by action text.
// Nothing resets the flag, so a cancelled listener stays cancelled and each run needs its own.
class StageListener : public KELMIRO::utils::ProgressListener
{
public:
    int threads = 2;
    // Above a complete progress of 1, so by default progress does not cancel.
    double cancelAtProgress = 2.0;
    std::wstring cancelOnText;
    // Atomic, so that one thread can poll it while another reports progress.
    std::atomic<bool> canceled = false;

    bool isCanceled() const override { return canceled; }
    void setProgress(double fraction) override
    {
        if (fraction >= cancelAtProgress)
            canceled = true;
    }
    void setActionText(const std::wstring& text) override
    {
        // The test for an empty text is needed because find with an empty string succeeds at
        // position 0, which would cancel on the first action text.
        if (!cancelOnText.empty() && text.find(cancelOnText) != std::wstring::npos)
            canceled = true;
    }
    void log(const std::wstring&) override { }
    KELMIRO::utils::ThreadingHint threadingHint() const override { return KELMIRO::utils::ThreadingHint(threads, 0); }
};

using carpaint::testing::colorAt;
using carpaint::testing::ior;
using carpaint::testing::modelValue;
using carpaint::testing::pi;
using carpaint::testing::syntheticGeometries;
using carpaint::testing::syntheticMeasurement;
using carpaint::testing::truth;

// The settings as the importers run them: one lobe and the absolute norm, without normal tilt.
// Tests that need the tilt start from a plain EncoderSettings instead.
EncoderSettings runSettings()
{
    EncoderSettings settings;
    return copyEncoderSettings(settings, EncoderSettings());
}

class CarPaintEncoderTest : public ::testing::Test
{
protected:
    // Declared before root, which is initialised from its path; the members are initialised in
    // this order.
    const vk::testing::StdTemporaryFolder temporary;
    std::filesystem::path root = temporary.path();
};

TEST(CopyEncoderSettingsTest, ImportersFitOneLobeWithTheAbsoluteNorm)
{
    // Source and target both start at 2 lobes, norm 1 and border 0, so the 1, 0 and 4 checked
    // below can come from neither of them; 4 is half the patch size of 8.
    EncoderSettings source;
    source.samplePreparation.targetDevice = L"DVT44";
    source.debugDirectory = L"/tmp/x";
    EncoderSettings target;
    const EncoderSettings& result = copyEncoderSettings(target, source);
    // The result must be the target itself, since callers use the returned reference in place of
    // it.
    EXPECT_EQ(&result, &target);
    EXPECT_EQ(target.maxLobes, 1);
    EXPECT_EQ(target.fitNorm, 0);
    EXPECT_EQ(target.patchBorder, 4);
    const auto& p = target.samplePreparation;
    EXPECT_FALSE(p.keepR15ForColorTable || p.removeHighlightSamples || p.reduceNearHighlightSamples || p.fitNormalTilt
                 || p.boostR45as45 || p.removeR15as80ForColorTable || p.addVirtualFlakeSample);
    EXPECT_TRUE(p.sparseLobeHeuristic);
    // The device and the debug directory were set in the source alone, so finding them here shows
    // that they were carried over.
    EXPECT_EQ(p.targetDevice, L"DVT44");
    EXPECT_EQ(target.debugDirectory, L"/tmp/x");
    EXPECT_FLOAT_EQ(target.clearCoatIor, 1.5f);
}

// Spot samples 30° and more off the mirror direction at r45, above the
// horizon (r45as-45 would view along it), plus flake images, which never
// count as colour samples.
vk::measurement::Measurement colorSamples(int count)
{
    SampleList samples;
    // The count must not exceed the ten listed angles, since the array is indexed without a check.
    // The image comes on top: colorSamples(5) holds six samples, of which five count as colour
    // samples.
    const double aspecular[] = {-40, -30, -15, 15, 25, 45, 60, 75, 90, 110};
    for (int i = 0; i < count; ++i)
        samples.push_back(namedSpot(45, aspecular[i], {0.2f, 0.2f, 0.2f}));
    samples.push_back(namedImage(45, 25, 2, 2, 0.2f));
    return measurementOf(multiAngleInstrument(), samples);
}

// The counts split into three ranges: up to 4 samples are refused, 5 to 8 are fitted without
// normal tilt but with the sparse-lobe heuristic, and from 9 on the tilt is fitted and the
// heuristic is off. The cases sit on both sides of each limit.
TEST(CarPaintEncoderStageTest, ColourSampleCountsDecideTheFitOptions)
{
    struct Case
    {
        int samples;
        const char* expectedLog;
        const char* why;
    };
    const Case cases[] = {
        {5, "Disabled fitting of normal tilt because of too few (5) color samples", "5 samples are enough"},
        {8, "Disabled fitting of normal tilt because of too few (8) color samples", "8 switch the tilt off"},
        {9, "Fitting BRDF with normal tilt", "9 keep the tilt"},
        {9, "Disabled sparse lobe fitting heuristic because sufficient color samples (9) are available",
         "9 switch the sparse heuristic off"},
    };
    // Not runSettings(), because that already turns the normal tilt off and would leave nothing
    // for a low sample count to disable.
    EncoderSettings settings;
    settings.maxLobes = 1;
    for (const Case& c : cases) {
        CarPaintEncoder encoder({}, L"");
        StageListener listener;
        listener.cancelAtProgress = 0.1; // right after the preparation
        // Must exist before the run, as the expected messages are written during the preparation.
        brdf::testing::LibraryLogCapture log;
        // The exception is wanted here: the options are decided and logged by the time the stage
        // checks for cancellation, so the fit itself can be skipped.
        EXPECT_THROW(encoder.prepareAndFitBrdf(colorSamples(c.samples), ymf::resource::colorSpecXYZ_E(), settings,
                                               KELMIRO::utils::Progress(&listener)),
                     base::OperationCanceledException)
            << c.why;
        EXPECT_NE(log.text().find(c.expectedLog), std::string::npos) << c.why;
        if (c.samples == 8) {
            EXPECT_EQ(log.text().find("Disabled sparse lobe"), std::string::npos) << "8 leave the heuristic on";
        }
    }

    CarPaintEncoder encoder({}, L"");
    try {
        // Runs without a listener, so the exception can only come from the sample count and not
        // from a cancellation.
        encoder.prepareAndFitBrdf(colorSamples(4), ymf::resource::colorSpecXYZ_E(), settings,
                                  KELMIRO::utils::Progress());
        FAIL() << "4 colour samples accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Insufficient number of color samples for BRDF fit. Maybe an unsuitable comparison "
                     "target device hint was specified?");
    }
}

TEST(CarPaintEncoderStageTest, HostileMeasurementsEndWithAClearError)
{
    // Adds the bad value to six good samples, so that the measurement would have enough colour
    // samples and the error must stem from the value. A single bad channel has to be enough.
    const auto withValue = [](float value) {
        auto m = colorSamples(6);
        m.addSample(vk::measurement::Measurement::SamplePointer(namedSpot(45, 35, {value, 0.2f, 0.2f})));
        return m;
    };
    SampleList spatialOnly = {namedImage(45, 25, 2, 2, 0.2f), namedImage(45, 45, 2, 2, 0.2f)};
    // Six samples get past the count of colour samples; their values of 500 then bring every
    // weight to 0, so the error has to be the later one about filtered samples.
    SampleList saturated;
    for (double a : {-45.0, -30.0, 15.0, 25.0, 45.0, 75.0})
        saturated.push_back(namedSpot(45, a, {500.0f, 500.0f, 500.0f}));
    EncoderSettings unknownDevice = runSettings();
    unknownDevice.samplePreparation.targetDevice = L"Nonexistent 3000";

    struct Case
    {
        const char* why;
        vk::measurement::Measurement measurement;
        EncoderSettings settings;
        std::string message;
    };
    // The two messages about insufficient samples differ by the word "filtered", and neither
    // contains the other, so the substring search below tells the two checks apart.
    const Case cases[] = {
        {"NaN value", withValue(std::nanf("")), runSettings(), "not finite"},
        {"infinite value", withValue(INFINITY), runSettings(), "not finite"},
        {"only spatial samples", measurementOf(multiAngleInstrument(), spatialOnly), runSettings(),
         "Insufficient number of color samples for BRDF fit."},
        {"every weight 0", measurementOf(multiAngleInstrument(), saturated), runSettings(),
         "Insufficient number of filtered color samples for BRDF fit."},
        {"unknown device", colorSamples(6), unknownDevice, "Unsupported target constraint device"},
    };
    for (const Case& c : cases) {
        CarPaintEncoder encoder({}, L"");
        try {
            encoder.prepareAndFitBrdf(c.measurement, ymf::resource::colorSpecXYZ_E(), c.settings,
                                      KELMIRO::utils::Progress());
            ADD_FAILURE() << c.why << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.why << ": " << e.what();
        }
    }
}

TEST_F(CarPaintEncoderTest, SyntheticPaintIsRecovered)
{
    const auto measurement = syntheticMeasurement();
    // The address of the first sample is remembered to show afterwards that the caller's
    // measurement still holds the same object, although the stage works on a reduced copy.
    const auto firstSample = measurement.getSample(0).get();
    CarPaintEncoder encoder({}, L"");
    StageListener listener;
    EncoderSettings settings = runSettings();
    settings.debugDirectory = vk::widePath(root / "debug");
    encoder.prepareAndFitBrdf(measurement, ymf::resource::colorSpecXYZ_E(), settings,
                              KELMIRO::utils::Progress(&listener));

    EXPECT_EQ(measurement.getSampleCount(), std::size(syntheticGeometries) + 1);
    EXPECT_EQ(measurement.getSample(0).get(), firstSample);

    auto& data = encoder.getData();
    ASSERT_EQ(data.model, 0);
    // With specularModel 1 the list of lobes is filled up to three; the added lobes have
    // coefficient 0 and contribute nothing.
    EXPECT_EQ(data.numLobes, 3) << "one fitted lobe, completed to three";
    EXPECT_EQ(data.lobes[1].coefficient, 0.0f);
    EXPECT_NEAR(data.lobes[0].roughness, truth().lobes[0].roughness, 0.05f * truth().lobes[0].roughness);
    EXPECT_FLOAT_EQ(encoder.getData().coating.ior(), ior);
    // Besides the roughness, which may be off by 5 %, the reflectance itself must agree within 1 %
    // at each measured geometry. This catches errors in the other parameters, which are not
    // compared one by one.
    for (const auto& [illumination, aspecular] : syntheticGeometries) {
        const float expected = modelValue(truth(), nullptr, illumination, aspecular);
        EXPECT_NEAR(modelValue(data, &data.coating, illumination, aspecular), expected, 0.01f * expected)
            << illumination << " as " << aspecular;
    }

    // Inside the triangulation the table is the barycentric blend of the
    // samples' colours, which reproduces an affine colour exactly.
    ASSERT_EQ(data.colorTable.width(), 64u);
    ASSERT_EQ(data.colorTable.height(), 64u);
    ASSERT_EQ(data.colorTable.channels(), 3u);
    EXPECT_EQ(data.colorTable.colorSpec, ymf::resource::colorSpecXYZ_E());
    // Rebuilds the table's input from the encoder's stored records, so the triangulation below is
    // made from the same samples as the table under test.
    std::vector<ColorTableInputSample> inputs;
    for (const auto& record : encoder.getSamples()) {
        ColorTableInputSample input;
        std::copy_n(record.viewDirection.data(), 3, input.view);
        std::copy_n(record.lightDirection.data(), 3, input.light);
        input.weight = record.weight;
        input.color = record.colorValues;
        inputs.push_back(input);
    }
    CPA2ColorTableCreatorSparseDelaunay creator;
    // Index and refraction mode must match the run, otherwise the samples would land at other
    // angles and the triangles would not be those behind the table.
    creator.setSamples(ior, false, inputs.data(), inputs.size(), ymf::resource::colorSpecXYZ_E());
    const auto triangles = creator.triangulate();
    int inside = 0;
    for (std::uint64_t j = 0; j < 64; ++j)
        for (std::uint64_t i = 0; i < 64; ++i) {
            // Column i stands for θF and row j for θI, in steps of 90° / 64. Index 32 is 45° and
            // the last index, 63, is about 88.6°, so 90° itself has no cell.
            const float thetaF = float(i) / 64.0f * pi / 2.0f;
            const float thetaI = float(j) / 64.0f * pi / 2.0f;
            std::array<CPA2ColorTableCreatorSparseDelaunay::Weight, 3> weights;
            // Cells outside the triangles are not a blend of three samples, so the affine colour
            // cannot be expected there.
            if (!creator.findTriangle(triangles, thetaF, thetaI, weights))
                continue;
            ++inside;
            const auto expected = colorAt(thetaF, thetaI);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(data.colorTable(i, j, 0, k), expected[k], 1e-5f) << i << ", " << j;
        }
    // Guards against a triangulation that covers almost nothing, with which the loop would pass
    // without comparing anything.
    EXPECT_GT(inside, 20);

    const auto debug = root / "debug";
    EXPECT_TRUE(std::filesystem::is_regular_file(debug / "brdf_fit.txt"));
    EXPECT_TRUE(std::filesystem::is_regular_file(debug / "colortable.exr"));
    for (const char* name : {"samples.txt", "triangles.txt", "hull.txt", "low_thetaf_hull.txt", "low_thetai_hull.txt",
                             "high_thetai_hull.txt"})
        EXPECT_TRUE(std::filesystem::is_regular_file(debug / "color_table" / name)) << name;
}

TEST(CarPaintEncoderStageTest, ViewOnTheHorizonIsLeftOutOfTheFitAndTheTable)
{
    // Some instruments' own r75as-15 geometry views exactly along the
    // surface: a coat transmits nothing there, and without one the lobes
    // would divide by the view's height.
    const auto plain = syntheticMeasurement();
    // Differs from the plain measurement by this one sample, so any difference between the two
    // results is caused by it.
    auto withHorizon = plain;
    withHorizon.addSample(vk::measurement::Measurement::SamplePointer(namedSpot(75, -15, {0.3f, 0.3f, 0.3f})));
    // With the light at 75° the mirror direction is 75° on the other side, and 15° further away
    // from the normal makes 90°. The height has to be exactly 0 for the sample to test the horizon
    // rather than a very low view.
    ASSERT_EQ(directionsOf(75, -15).view.z(), 0.0);

    struct Case
    {
        const char* why;
        float ior;
        bool nonRefractive;
    };
    const Case cases[]
        = {{"refracting coat", ior, false}, {"non-refracting coat", ior, true}, {"no coat", 1.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EncoderSettings settings = runSettings();
        settings.clearCoatIor = c.ior;
        settings.nonRefractiveClearCoat = c.nonRefractive;
        // Each coat gets its own reference run with the same settings, since the fitted paint
        // depends on the coat.
        CarPaintEncoder reference({}, L"");
        reference.prepareAndFitBrdf(plain, ymf::resource::colorSpecXYZ_E(), settings, KELMIRO::utils::Progress());
        CarPaintEncoder encoder({}, L"");
        brdf::testing::LibraryLogCapture log;
        encoder.prepareAndFitBrdf(withHorizon, ymf::resource::colorSpecXYZ_E(), settings, KELMIRO::utils::Progress());

        const std::string text = log.text();
        const std::string warning = "Left out sample r75as-15 of the BRDF fit and the color table";
        const auto first = text.find(warning);
        EXPECT_NE(first, std::string::npos);
        // The sample is left out of both the fit and the table, yet the maintainer of a
        // measurement should read about it once.
        EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << "one warning";

        // The paint fitted and the table filled as if the sample had never
        // been measured.
        const auto& data = encoder.getData();
        const auto& expected = reference.getData();
        EXPECT_GT(data.lobes[0].coefficient, 0.0f);
        EXPECT_EQ(data.numLobes, expected.numLobes);
        EXPECT_EQ(data.diffuse, expected.diffuse);
        // Compares bytes instead of using a tolerance: if the sample had entered with even a tiny
        // weight, the fit would be expected to end on slightly different values.
        EXPECT_EQ(std::memcmp(data.lobes.data(), expected.lobes.data(), sizeof(data.lobes)), 0);
        ASSERT_EQ(data.colorTable.elementCount(), expected.colorTable.elementCount());
        EXPECT_EQ(std::memcmp(data.colorTable.data(), expected.colorTable.data(),
                              data.colorTable.elementCount() * sizeof(float)),
                  0);
        // The sample must not be stored as a record either, because the fit and the table both
        // read the records.
        EXPECT_EQ(encoder.getSamples().size(), reference.getSamples().size());
        // The true roughness is expected only under the refracting coat, with which the synthetic
        // paint is recovered elsewhere. The other two cases are held to their reference run alone.
        if (c.ior > 1.0f && !c.nonRefractive) {
            EXPECT_NEAR(data.lobes[0].roughness, truth().lobes[0].roughness, 0.05f * truth().lobes[0].roughness);
        }
    }
}

TEST_F(CarPaintEncoderTest, NoDebugFilesWithoutADebugDirectory)
{
    // The constructor's directory is replaced by the settings' empty one.
    CarPaintEncoder encoder({}, vk::widePath(root));
    encoder.prepareAndFitBrdf(syntheticMeasurement(), ymf::resource::colorSpecXYZ_E(), runSettings(),
                              KELMIRO::utils::Progress());
    EXPECT_FALSE(encoder.isDebugEnabled());
    // The folder was handed to the constructor, so a stage that still used that directory would
    // leave its files here.
    EXPECT_TRUE(std::filesystem::is_empty(root));
}

// The importers' DebugDir setting is wide text: its folder, the fit listing,
// the colour table's subfolder and image are made under the name's UTF-8
// bytes whatever the locale.
class CarPaintDebugDirInAnyLocale : public CarPaintEncoderTest
{
};

TEST_F(CarPaintDebugDirInAnyLocale, NamedFolderHoldsTheFitListingAndTheColorTable)
{
    const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    for (const auto& name : vk::testing::namesBeyondAscii) {
        CarPaintEncoder encoder({}, L"");
        EncoderSettings settings = runSettings();
        // The setting is assembled as wide text, while the folder checked below is built from the
        // name's UTF-8 bytes. Both name the same place only if the encoder converts to UTF-8 and
        // not to the encoding of the locale.
        settings.debugDirectory = vk::fromUtf8(root.native()) + L"/" + name.wide;
        encoder.prepareAndFitBrdf(syntheticMeasurement(), ymf::resource::colorSpecXYZ_E(), settings,
                                  KELMIRO::utils::Progress());
        const std::filesystem::path folder = root / name.bytes;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "brdf_fit.txt")) << name.bytes;
        EXPECT_TRUE(std::filesystem::is_directory(folder / "color_table")) << name.bytes;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "colortable.exr")) << name.bytes;
    }
}

TEST(CarPaintEncoderStageTest, ThreadCountDoesNotChangeTheResult)
{
    const auto measurement = syntheticMeasurement();
    std::vector<std::vector<unsigned char>> results;
    // One thread gives the reference; 2 and 8 threads spread the work differently and must still
    // end on the same bytes.
    for (int threads : {1, 2, 8}) {
        CarPaintEncoder encoder({}, L"");
        StageListener listener;
        listener.threads = threads;
        encoder.prepareAndFitBrdf(measurement, ymf::resource::colorSpecXYZ_E(), runSettings(),
                                  KELMIRO::utils::Progress(&listener));
        const auto& data = encoder.getData();
        std::vector<unsigned char> bytes;
        // Gathers the results in one byte string. The fields are added one at a time because the
        // table's values live outside the data object and have to be read through data().
        const auto append = [&bytes](const void* p, std::size_t n) {
            const auto* b = static_cast<const unsigned char*>(p);
            bytes.insert(bytes.end(), b, b + n);
        };
        append(&data.model, sizeof data.model);
        append(&data.numLobes, sizeof data.numLobes);
        append(&data.diffuse, sizeof data.diffuse);
        append(&data.normalTilt, sizeof data.normalTilt);
        append(data.lobes.data(), sizeof data.lobes);
        append(data.colorTable.data(), data.colorTable.elementCount() * sizeof(float));
        results.push_back(std::move(bytes));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST(CarPaintEncoderStageTest, EachCancellationPointStopsTheStage)
{
    const auto measurement = syntheticMeasurement();
    struct Case
    {
        const char* why;
        double atProgress;
        std::wstring onText;
        bool expectBrdf;
    };
    // A progress of 2.0 and an empty text each switch their trigger off, so a case uses one
    // trigger at a time. The last case is the exception to the test's name: the run completes.
    const Case cases[] = {
        {"before anything", 0.0, L"", false},
        {"after the preparation", 0.1, L"", false},
        {"during or after the BRDF fit", 2.0, L"BRDF fitting with", false},
        {"before the colour table", 2.0, L"Fill carpaint color table", true},
    };
    for (const Case& c : cases) {
        CarPaintEncoder encoder({}, L"");
        StageListener listener;
        listener.cancelAtProgress = c.atProgress;
        listener.cancelOnText = c.onText;
        // Set directly, so that the run is already cancelled at its first check and does not
        // depend on a progress report coming before it.
        if (c.atProgress == 0.0)
            listener.canceled = true;
        if (c.expectBrdf) {
            // Cancelling once the table has started changes nothing: there is
            // no check after the table.
            EXPECT_NO_THROW(encoder.prepareAndFitBrdf(measurement, ymf::resource::colorSpecXYZ_E(), runSettings(),
                                                      KELMIRO::utils::Progress(&listener)))
                << c.why;
            EXPECT_FALSE(encoder.getData().colorTable.isEmpty());
            continue;
        }
        try {
            encoder.prepareAndFitBrdf(measurement, ymf::resource::colorSpecXYZ_E(), runSettings(),
                                      KELMIRO::utils::Progress(&listener));
            ADD_FAILURE() << c.why << ": not canceled";
        } catch (const base::OperationCanceledException& e) {
            EXPECT_STREQ(e.what(), "Operation canceled") << c.why;
        }
        // Each of these cancellations takes effect before the colour table is started, so the
        // table must still be empty.
        EXPECT_TRUE(encoder.getData().colorTable.isEmpty()) << c.why;
    }
}

TEST(CarPaintEncoderStageTest, WeakestHighlightRatioOverQualifyingViews)
{
    constexpr float degree = pi / 180.0f;
    struct Record
    {
        std::int32_t view;
        float thetaFDegrees, value;
    };
    struct Case
    {
        const char* why;
        std::vector<Record> records;
        std::optional<float> expected;
    };
    // The first case is 1.3 / 1.0, the record at 10° being neither the smallest nor the largest
    // angle. In the second the views give 3.0 and 1.2, and the smaller wins. In the last the flank
    // value 0 is raised to 0.0001, so 0.001 / 0.0001 gives 10 instead of a division by zero.
    const Case cases[] = {
        {"one view from 0° to 25°", {{0, 0, 1.3f}, {0, 10, 2.0f}, {0, 25, 1.0f}}, 1.3f},
        {"the weakest view decides", {{0, 1, 3.0f}, {0, 25, 1.0f}, {1, 2, 1.2f}, {1, 30, 1.0f}}, 1.2f},
        {"no record below 5°", {{0, 6, 3.0f}, {0, 25, 1.0f}}, std::nullopt},
        {"no record beyond 20°", {{0, 1, 3.0f}, {0, 19, 1.0f}}, std::nullopt},
        {"angles of different views do not pair", {{0, 1, 1.0f}, {1, 25, 1.0f}}, std::nullopt},
        {"the first of equal angles counts", {{0, 1, 1.0f}, {0, 1, 9.0f}, {0, 25, 1.0f}}, 1.0f},
        {"a dark flank counts as 0.0001", {{0, 1, 0.001f}, {0, 25, 0.0f}}, 10.0f},
    };
    for (const Case& c : cases) {
        std::deque<CarPaintEncoder::PatchData> records;
        std::vector<CarPaintBRDFFitSample> samples;
        // Records and fit samples are parallel lists: the record supplies the view and the angle
        // in radians, the sample at the same index the value. The directions are fixed at the
        // normal, as the cases vary angle and value alone.
        for (const Record& r : c.records) {
            CarPaintEncoder::PatchData record;
            record.viewIndex = r.view;
            record.thetaF = r.thetaFDegrees * degree;
            records.push_back(record);
            samples.push_back(CarPaintBRDFFitSample{{0, 0, 1}, {0, 0, 1}, r.value, 1.0f});
        }
        const auto ratio = CarPaintEncoder::weakestHighlightRatio(records, samples);
        // An ASSERT, so that the test stops here on a mismatch and does not read an expected value
        // that is absent.
        ASSERT_EQ(ratio.has_value(), c.expected.has_value()) << c.why;
        if (ratio) {
            EXPECT_FLOAT_EQ(*ratio, *c.expected) << c.why;
        }
    }
}

// Without a coat the directions are not refracted, so the angles can be read off the samples. For
// the view at 30° the halfway direction lies at 0° for the mirror light and at (20 + 30) / 2 = 25°
// for the other, which meets the limits of 5° and 20°. The ratio 1.2 / 1.0 is below 1.35, so no
// lobe is fitted. The other views have one record each and cannot qualify.
TEST(CarPaintEncoderStageTest, WeakHighlightOfASparseMeasurementGivesNoLobes)
{
    // A unit direction in the x–z plane, the given number of degrees from the normal; the sign
    // picks the side.
    const auto in = [](float degrees, float sign) {
        const float t = degrees * pi / 180.0f;
        return std::array<float, 3>{sign * std::sin(t), 0.0f, std::cos(t)};
    };
    // View 30°: mirror light 1.2, light 25° off the normal on the view's side
    // 1.0; ratio 1.2. Three more views make the five colour samples.
    const SampleList samples = {
        fitting::testing::spotSample(in(30, -1), in(30, 1), {1.2f, 1.2f, 1.2f}),
        fitting::testing::spotSample(in(20, 1), in(30, 1), {1.0f, 1.0f, 1.0f}),
        fitting::testing::spotSample(in(50, -1), in(0, 1), {1.0f, 1.0f, 1.0f}),
        fitting::testing::spotSample(in(10, -1), in(60, 1), {1.0f, 1.0f, 1.0f}),
        fitting::testing::spotSample(in(10, 1), in(45, 1), {1.0f, 1.0f, 1.0f}),
    };
    for (int specularModel : {1, 2}) {
        EncoderSettings settings = runSettings();
        settings.clearCoatIor = 1.0f;
        settings.specularModel = specularModel;
        // Two lobes are allowed, so their absence is due to the weak highlight and not to the
        // limit.
        settings.maxLobes = 2;
        CarPaintEncoder encoder({}, L"");
        encoder.prepareAndFitBrdf(measurementOf(multiAngleInstrument(), samples), ymf::resource::colorSpecXYZ_E(),
                                  settings, KELMIRO::utils::Progress());
        const auto& data = encoder.getData();
        // Both models end without a highlight but differ in form: specularModel 1 still reports
        // three lobes, specularModel 2 a single one. Each reported lobe has coefficient 0 and a
        // roughness of 0.5.
        EXPECT_EQ(data.numLobes, specularModel == 1 ? 3 : 1);
        for (int i = 0; i < data.numLobes; ++i) {
            EXPECT_EQ(data.lobes[i].coefficient, 0.0f);
            EXPECT_EQ(data.lobes[i].roughness, 0.5f);
        }
        EXPECT_FALSE(data.coating.representationItem()) << "index 1: no coat";
    }
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::v2
