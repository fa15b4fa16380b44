/*
 * Checks how the optimizer prepares data sets, runs its steps, judges their errors and reports
 * progress, logs and debug files. Most of the tests drive it with FakeStep, which returns preset
 * errors and leaves traces in a shared call list and in the material, so order and early stops can
 * be read off afterwards. Small helpers build one-channel curves with predictable values for the
 * band tests. The last test works on real simulations: MeasuredChip renders its own measurements
 * from known coefficients, and a real refinement step has to find those coefficients again.
 */
#include "translucency/ParameterOptimizer.h"

#include "translucency/CurveBands.h"
#include "translucency/ErrorMetric.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/ParameterTransformation.h"
#include "translucency/PerChannelFineAdjust.h"
#include "translucency/TranslucentMaterial.h"
#include "translucency/testing/DataSetScene.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace parameter_optimizer_test {

using namespace KELMIRO::translucency;
using KELMIRO::utils::testing::RecordingListener;

// Reports fixed errors, records its calls, and reports progress and a log
// line the way a refiner would.
class FakeStep : public ParameterOptimizerStep
{
public:
    // The call list is borrowed and must outlive the step. Several steps share one list, which is
    // how a test sees their order.
    FakeStep(std::string stepName, std::vector<double> errors, std::vector<std::string>* calls)
        : stepName(std::move(stepName))
        , errors(std::move(errors))
        , calls(calls)
    {
    }

    RefineResult refineParameters(const ParameterOptimizerInterface* optimizer, TranslucentMaterial& material,
                                  KELMIRO::utils::ProgressListener* listener) override
    {
        calls->push_back(stepName);
        seenOptimizer = optimizer;
        // Each run leaves a lasting change of 0.1, so g divided by 0.1 tells how many steps
        // touched the material.
        material.g += 0.1;
        if (listener != nullptr) {
            listener->setProgress(0.0);
            listener->setProgress(1.0);
            listener->log(L"refined\n");
        }
        return errors;
    }
    std::string name() const override { return stepName; }
    // Widens the name char by char, which is enough for the plain ASCII names used here. The
    // optimizer's error message and action text are expected to show this string, not name().
    std::wstring description() const override { return L"Fake " + std::wstring(stepName.begin(), stepName.end()); }

    std::string stepName;
    std::vector<double> errors;
    std::vector<std::string>* calls;
    const ParameterOptimizerInterface* seenOptimizer = nullptr;
};

// A rectangle from 0 to 1 in x and from y0 to y1 in y, its corners listed in order around the
// outline.
Spot bandSpot(double y0, double y1)
{
    Spot spot;
    const double corners[4][2] = {{0.0, y0}, {1.0, y0}, {1.0, y1}, {0.0, y1}};
    for (int i = 0; i < 4; ++i) {
        spot.corners[i][0] = corners[i][0];
        spot.corners[i][1] = corners[i][1];
    }
    return spot;
}

// Spots of 1 mm along y from `from`; value of spot k = offset + k.
Curve stripCurve(int spots, double from, float offset)
{
    std::vector<Spot> list;
    for (int k = 0; k < spots; ++k)
        list.push_back(bandSpot(from + k, from + k + 1));
    // One channel only, so the tests read the values at channel 0. stripCurve(8, 0.0, 10.0f)
    // covers 0 to 8 mm and holds the values 10 to 17.
    Curve curve(list, 1);
    for (int k = 0; k < spots; ++k)
        curve.value(static_cast<std::size_t>(k), 0) = offset + static_cast<float>(k);
    return curve;
}

// An empty list gives a data set without curves, the case that preparation has to leave out.
std::shared_ptr<FittingBase::DataSet> dataSetWith(std::vector<Curve> curves)
{
    auto set = std::make_shared<FittingBase::DataSet>();
    set->measuredCurves = std::move(curves);
    return set;
}

TEST(ParameterOptimizerStepTest, StartsAveragingWithTheIdentityAndLogsAtLeastEveryIteration)
{
    std::vector<std::string> calls;
    FakeStep step("a", {}, &calls);
    EXPECT_EQ(step.getErrorAccumulation(), ErrorAccumulationAverage);
    EXPECT_NE(dynamic_cast<IdentityParameterTransformation*>(step.getParameterTransformation().get()), nullptr);
    EXPECT_EQ(step.getLogEveryIteration(), 1);

    // Zero and negative intervals have to end up as 1, because iteration numbers are tested for
    // divisibility by the interval and zero cannot be a divisor.
    const struct
    {
        int given;
        int kept;
    } intervals[] = {{3, 3}, {1, 1}, {0, 1}, {-4, 1}};
    for (const auto& c : intervals) {
        step.setLogEveryIteration(c.given);
        EXPECT_EQ(step.getLogEveryIteration(), c.kept) << c.given;
    }
}

TEST(ParameterOptimizerTest, PreparedDataSetsHoldTheMeanSpotsOfTwoBandsOfTheFirstCurve)
{
    // Each half of the curve's y range gets one band, centred in it and windowWidth times as wide.
    // With 0.5 the half from 0 to 4 mm keeps 1 to 3 mm, whose spots hold 1 and 2, mean 1.5. With
    // 1.0 it keeps spots 0 to 3, mean 1.5 again, so only the band limits tell the two cases apart.
    const struct
    {
        const char* why;
        double windowWidth;
        double band0[2];
        double band1[2];
        float mean0;
        float mean1;
    } cases[] = {
        // 12.5 % to 37.5 % and 62.5 % to 87.5 % of 0 .. 8 mm.
        {"default window", 0.5, {1.0, 3.0}, {5.0, 7.0}, 1.5f, 5.5f},
        {"whole halves", 1.0, {0.0, 4.0}, {4.0, 8.0}, 1.5f, 5.5f},
    };
    for (const auto& c : cases) {
        ParameterOptimizer optimizer(createMetric("deltal"));
        optimizer.windowWidth = c.windowWidth;
        // The second curve is cut with the bands of the first.
        const auto banded = dataSetWith({stripCurve(8, 0.0, 0.0f), stripCurve(8, 0.0, 10.0f)});
        // The set without curves is dropped from the prepared list, while the set with just two
        // spots stays with two. That makes three inputs but two prepared sets, with twoSpots at
        // index 1.
        const auto withoutCurves = dataSetWith({});
        const auto twoSpots = dataSetWith({stripCurve(2, 0.0, 0.0f)});
        const SpectralConfig config{false, 1, 500.0f, 500.0f};

        optimizer.setDataSets({banded, withoutCurves, twoSpots}, config);

        EXPECT_EQ(optimizer.getInputDataSets().size(), 3u) << c.why;
        EXPECT_EQ(optimizer.getSpectralConfig(), config) << c.why;
        const auto& prepared = optimizer.getDataSets();
        ASSERT_EQ(prepared.size(), 2u) << c.why;
        // Preparation has to work on a new data set: the caller's object keeps its eight spots, as
        // the next check confirms.
        EXPECT_NE(prepared[0], banded) << c.why;
        EXPECT_EQ(banded->measuredCurves[0].spots.size(), 8u) << c.why;
        ASSERT_EQ(prepared[0]->measuredCurves.size(), 2u) << c.why;
        const Curve& first = prepared[0]->measuredCurves[0];
        ASSERT_EQ(first.spots.size(), 2u) << c.why;
        const auto ranges = spotYRanges(first.spots);
        EXPECT_DOUBLE_EQ(ranges[0].first, c.band0[0]) << c.why;
        EXPECT_DOUBLE_EQ(ranges[0].second, c.band0[1]) << c.why;
        EXPECT_DOUBLE_EQ(ranges[1].first, c.band1[0]) << c.why;
        EXPECT_DOUBLE_EQ(ranges[1].second, c.band1[1]) << c.why;
        EXPECT_FLOAT_EQ(first.value(0, 0), c.mean0) << c.why;
        EXPECT_FLOAT_EQ(first.value(1, 0), c.mean1) << c.why;
        // The second curve holds the same ramp raised by 10, so the same band gives 11.5.
        EXPECT_FLOAT_EQ(prepared[0]->measuredCurves[1].value(0, 0), c.mean0 + 10.0f) << c.why;
        EXPECT_EQ(prepared[1]->measuredCurves[0].spots.size(), 2u) << c.why;
    }
}

TEST(ParameterOptimizerTest, StepErrorsUpToTheMetricsMaxErrorPass)
{
    // The lightness metric accepts errors up to 100.
    const struct
    {
        // Printed with every failed check, since all cases run through the same lines.
        const char* why;
        std::vector<double> errors;
        const char* message; // empty: passes
        std::vector<std::string> calls;
    } cases[] = {
        {"equal to maxError", {1.0, 100.0}, "", {"a", "b", "c"}},
        {"just above maxError", {1.0, 100.01}, "Error too high in step Fake b: 100.01\n", {"a", "b"}},
        {"not a number", {1.0, std::nan("")}, "Error too high in step Fake b: nan\n", {"a", "b"}},
    };
    for (const auto& c : cases) {
        ParameterOptimizer optimizer(createMetric("deltal"));
        std::vector<std::string> calls;
        optimizer.addStep(std::make_shared<FakeStep>("a", std::vector<double>{0.5}, &calls));
        optimizer.addStep(std::make_shared<FakeStep>("b", c.errors, &calls));
        // Step c returns no errors at all, which counts as passing. It appears in the call list
        // only if b was accepted.
        optimizer.addStep(std::make_shared<FakeStep>("c", std::vector<double>{}, &calls));
        TranslucentMaterial material;
        material.g = 0.0;

        if (*c.message == '\0') {
            optimizer.optimize(material, nullptr);
        } else {
            try {
                optimizer.optimize(material, nullptr);
                // Reached only when optimize did not throw. ADD_FAILURE lets the test go on, so
                // the call list and the material are still checked.
                ADD_FAILURE() << c.why;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.message) << c.why;
            }
        }
        EXPECT_EQ(calls, c.calls) << c.why;
        // The failed step's changes stay.
        EXPECT_NEAR(material.g, 0.1 * static_cast<double>(c.calls.size()), 1e-12) << c.why;
    }
}

TEST(ParameterOptimizerTest, StepsRunOnTheirShareOfTheProgressWithIndentedTexts)
{
    ParameterOptimizer optimizer(createMetric("rel"));
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<FakeStep>> steps;
    for (const char* name : {"a", "b", "c"}) {
        steps.push_back(std::make_shared<FakeStep>(name, std::vector<double>{}, &calls));
        optimizer.addStep(steps.back());
    }
    TranslucentMaterial material;
    RecordingListener listener;

    optimizer.optimize(material, &listener);

    for (const auto& step : steps)
        EXPECT_EQ(step->seenOptimizer, &optimizer);
    EXPECT_EQ(listener.actionTexts, (std::vector<std::wstring>{L"Fake a", L"Fake b", L"Fake c"}));
    // Per step its own 0 and 1, then the optimizer's v / n, all on [0, 0.95].
    const double s = 0.95 / 3.0;
    // Step k of three maps its own 0 and 1 to k * s and (k + 1) * s, and the optimizer then
    // reports (k + 1) * s once more. Step b therefore gives s, 2s, 2s, and the last value is 0.95
    // instead of 1.
    const std::vector<double> expected{0.0, s, s, s, 2 * s, 2 * s, 2 * s, 0.95, 0.95};
    ASSERT_EQ(listener.progress.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(listener.progress[i], expected[i], 1e-12) << i;
    // The steps' own lines come before the final scores, so index 0 belongs to step a. The two
    // leading spaces are added by the optimizer, as FakeStep logs the text without them.
    ASSERT_GE(listener.logs.size(), 3u);
    EXPECT_EQ(listener.logs[0], L"  refined\n");
}

// 0 / 0 without data sets: the scores are NaN, and the texts are still
// logged.
TEST(ParameterOptimizerTest, WithoutDataSetsTheMeansAreNaN)
{
    ParameterOptimizer optimizer(createMetric("deltal"));
    std::vector<std::string> calls;
    optimizer.addStep(std::make_shared<FakeStep>("a", std::vector<double>{}, &calls));
    TranslucentMaterial material;
    RecordingListener listener;

    optimizer.evaluateInitialError(material, &listener);
    optimizer.optimize(material, &listener);

    // NaN is not printed alike on every platform (a sign or a suffix may appear), so only the
    // start, the end and the letters "nan" are compared. The size test has to come before the
    // subtraction, which would wrap around for a line shorter than the tail.
    auto isNaNLine = [](const std::wstring& line, const std::wstring& head, const std::wstring& tail) {
        return line.rfind(head, 0) == 0 && line.find(L"nan") != std::wstring::npos && line.size() >= tail.size()
            && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Two lines from evaluateInitialError, one from the step and three from the end of optimize.
    // The percentage comes first in the initial pair but last in the final one.
    ASSERT_EQ(listener.logs.size(), 6u);
    EXPECT_TRUE(isNaNLine(listener.logs[0], L"initial error: ", L" %\n")) << listener.logs[0];
    EXPECT_TRUE(isNaNLine(listener.logs[1], L"initial DeltaE: ", L"\n")) << listener.logs[1];
    EXPECT_EQ(listener.logs[2], L"  refined\n");
    EXPECT_EQ(listener.logs[3], L"Final error:\n");
    EXPECT_TRUE(isNaNLine(listener.logs[4], L"DeltaE: ", L"\n")) << listener.logs[4];
    EXPECT_TRUE(isNaNLine(listener.logs[5], L"Relative error: ", L" %\n")) << listener.logs[5];
}

// Not even the final scores are logged when there are no steps, unlike the run without data sets
// above.
TEST(ParameterOptimizerTest, WithoutStepsOptimizeDoesNothing)
{
    ParameterOptimizer optimizer(createMetric("deltal"));
    TranslucentMaterial material;
    RecordingListener listener;

    optimizer.optimize(material, &listener);

    EXPECT_TRUE(listener.logs.empty());
    EXPECT_TRUE(listener.progress.empty());
}

TEST(ParameterOptimizerTest, DebugOutputReachesEveryStepAndWritesParameterFiles)
{
    const vk::testing::TemporaryFolder scratch;
    // The test does not create this sub-folder, so the files checked below also show that the
    // optimizer does.
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    ParameterOptimizer optimizer(createMetric("deltal"));
    std::vector<std::string> calls;
    // One step is added before setDebugOutput and one after it, because the setting has to reach
    // both whatever the order of the calls.
    auto early = std::make_shared<FakeStep>("early", std::vector<double>{}, &calls);
    optimizer.addStep(early);
    optimizer.setDebugOutput(folder, 3);
    auto late = std::make_shared<FakeStep>("late", std::vector<double>{}, &calls);
    optimizer.addStep(late);
    TranslucentMaterial material;

    // Without data sets there is no scene for the debug images.
    optimizer.evaluateInitialError(material, nullptr);
    optimizer.optimize(material, nullptr);

    EXPECT_EQ(early->getDebugFolder(), folder / "early");
    // Steps get one level less than the optimizer: 3 becomes 2.
    EXPECT_EQ(early->getDebugLevel(), 2);
    EXPECT_EQ(late->getDebugFolder(), folder / "late");
    EXPECT_TRUE(late->isDebugEnabled());
    for (const char* file : {"initial_params.txt", "early.txt", "late.txt", "final_params.txt"})
        EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
    EXPECT_FALSE(std::filesystem::exists(folder / "initial.exr"));
    EXPECT_FALSE(std::filesystem::exists(folder / "final.exr"));
}

TEST(ParameterOptimizerTest, StartsWithTheDocumentedSettings)
{
    ParameterOptimizer optimizer(createMetric("deltal"));
    // These references show the optimizer's own settings; a change goes through a copy and the
    // matching setter, as done with flux below.
    const RenderSettings& refine = optimizer.refineRenderSettings();
    EXPECT_EQ(refine.engineType, 2);
    EXPECT_EQ(refine.numSamples, 0);
    EXPECT_EQ(refine.numSamplesMax, 10000);
    EXPECT_EQ(refine.maxRayDepth, 100);
    EXPECT_EQ(refine.minRRDepth, 10);
    EXPECT_DOUBLE_EQ(refine.mcAccuracy, 0.005);
    const RenderSettings& preview = optimizer.previewRenderSettings();
    EXPECT_EQ(preview.numSamples, 32);
    EXPECT_EQ(preview.numSamplesMax, 2000000);
    EXPECT_DOUBLE_EQ(preview.mcAccuracy, 0.01);
    EXPECT_EQ(optimizer.getDebugImageWidth(), 300);
    EXPECT_TRUE(optimizer.usesMonteCarlo());
    // Only the engine type differs from the defaults, so the switch of usesMonteCarlo can come
    // from nothing else. Type 1 is the discretized-flux engine, as in MeasuredChip.
    RenderSettings flux = refine;
    flux.engineType = 1;
    optimizer.setRefineRenderSettings(flux);
    EXPECT_FALSE(optimizer.usesMonteCarlo());
}

// Two measurements of a 1 mm chip, reflectance over a dark and light backing
// and transmission, "measured" by the discretized-flux engine from known
// coefficients.
struct MeasuredChip
{
    // The body relies on config and flux, which are already set by their member initializers when
    // it starts. The chip definition is shared by both data sets.
    MeasuredChip()
    {
        using namespace KELMIRO::translucency::testing;
        auto chip = chipDefinition(1.0);
        dataSets = {sphereDataSet(chip, 2, false, std::make_shared<DiffuseBackingDefinition>(0.05f, 0.9f)),
                    sphereDataSet(chip, 2, true)};
        truth = material({0.3f, 0.1f}, {2.0f, 1.0f});
        const HomogeneousTranslucentMaterial render(truth, config);
        for (auto& set : dataSets) {
            ParameterDataSetSimulatorImpl simulator(set, config, render, flux, 800, 1.15);
            // The spot layout is taken from the curves about to be replaced, so the simulated
            // curves keep the positions of the originals and only the values become those of the
            // true material.
            set->measuredCurves = simulator.simulateCurves(render, collectSpotLists(set->measuredCurves));
        }
    }

    // Takes one coefficient per channel of config, here two. Index of refraction and g are the
    // same for every material built here, so two of them differ only in absorption and scattering.
    TranslucentMaterial material(std::vector<float> sigmaA, std::vector<float> sigmaS) const
    {
        TranslucentMaterial result;
        result.ior = 1.5;
        result.g = 0.0;
        result.sigmaA = ymf::resource::UniformColor(sigmaA, config.colorSpec());
        result.sigmaS = ymf::resource::UniformColor(sigmaS, config.colorSpec());
        return result;
    }

    static RenderSettings discretizedFlux()
    {
        RenderSettings settings;
        settings.engineType = 1;
        return settings;
    }

    // Declared ahead of truth and the data sets, since material() reads its color specification.
    SpectralConfig config = KELMIRO::translucency::testing::spectralChannels(2);
    RenderSettings flux = discretizedFlux();
    ParameterOptimizer::DataSetList dataSets;
    TranslucentMaterial truth;
};

TEST(ParameterOptimizerTest, ScoresSimulatedCurvesAndFineAdjustsBackToTheMeasuredCoefficients)
{
    const MeasuredChip measured;
    const vk::testing::TemporaryFolder scratch;
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    ParameterOptimizer optimizer(createMetric("deltal"));
    // The refinement uses the same engine and settings that produced the measurements. Without
    // this the true material would not score exactly zero, and the fit could settle on different
    // coefficients.
    optimizer.setRefineRenderSettings(measured.flux);
    RenderSettings preview = optimizer.previewRenderSettings();
    // Few samples and a 16 pixel width keep the debug images quick; the test only asks whether
    // those files exist.
    preview.numSamples = 4;
    optimizer.setPreviewRenderSettings(preview);
    optimizer.setDebugImageWidth(16);
    optimizer.setDebugOutput(folder, 1);
    // The step is built on the optimizer's own metric, so both judge errors by the same measure.
    auto fineAdjust = std::make_shared<PerChannelFineAdjust>(optimizer.getMetric());
    fineAdjust->maxAbsStep = 0.05;
    optimizer.addStep(fineAdjust);
    optimizer.setDataSets(measured.dataSets, measured.config);
    RecordingListener listener;

    optimizer.evaluateInitialError(measured.truth, &listener);

    ASSERT_EQ(listener.logs.size(), 2u);
    // The true material reproduces the curves it was used to simulate, so both scores print as
    // zero.
    EXPECT_EQ(listener.logs[0], L"initial error: 0.00 %\n");
    EXPECT_EQ(listener.logs[1], L"initial DeltaE: 0.0\n");
    // The first data set writes files without a number and the second adds _1.
    for (const char* file :
         {"data.txt", "data_1.txt", "initial.txt", "initial_1.txt", "initial_params.txt", "initial.exr"})
        EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;

    // Starts 15 to 20 % off in each coefficient, with mixed signs: sigma_a is 20 % high in channel
    // 0 and 20 % low in channel 1, sigma_s 15 % low and 20 % high.
    TranslucentMaterial material = measured.material({0.36f, 0.08f}, {1.7f, 1.2f});
    optimizer.optimize(material, &listener);

    const auto& sigmaA = material.sigmaA;
    const auto& sigmaS = material.sigmaS;
    // Within 2 % of the true value, a tenth or so of the starting error, so the step must really
    // have moved the material.
    EXPECT_NEAR(sigmaA[0], 0.3, 0.02 * 0.3);
    EXPECT_NEAR(sigmaA[1], 0.1, 0.02 * 0.1);
    EXPECT_NEAR(sigmaS[0], 2.0, 0.02 * 2.0);
    EXPECT_NEAR(sigmaS[1], 1.0, 0.02 * 1.0);
    ASSERT_GE(listener.logs.size(), 3u);
    // Counted from the end, because the number of lines the refinement logs before the three final
    // ones is not fixed here.
    EXPECT_EQ(listener.logs[listener.logs.size() - 3], L"Final error:\n");
    for (const char* file : {"final.txt", "final_1.txt", "fineadj.txt", "final_params.txt", "final.exr"})
        EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
}

} // namespace parameter_optimizer_test
