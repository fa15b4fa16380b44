/*
 * Runs the global refiner mostly on fake simulators whose output depends on nothing but the
 * material, so the error and the place of its minimum are known beforehand. Constant errors probe
 * the restart and failure thresholds, and errors with a known minimum serve the checks of logging,
 * progress and debug files. A recording listener collects the messages, from which the helpers
 * read restarts and iteration counts. The last test uses the real simulator instead and compares
 * the error before and after the fit.
 */
#include "translucency/AllParameterRefiner.h"

#include "translucency/ParameterErrorFunctions.h"
#include "translucency/testing/DataSetScene.h"
#include "translucency/testing/RefinementFakes.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>


namespace all_parameter_refiner_test {

using namespace KELMIRO::translucency;
using namespace KELMIRO::translucency::testing;
using KELMIRO::utils::testing::RecordingListener;

// Two data sets of zeros, simulated as the value of the material.
FakeOptimizer fixedOptimizer(int channels, FixedSimulator::ValueFn value)
{
    FakeOptimizer optimizer;
    optimizer.config = spectralChannels(channels);
    // Against measured curves of zero the simulated value is itself the deviation, so a test sets
    // the error through the value function. Two data sets also show how the debug files of several
    // sets are named.
    optimizer.dataSets = {zeroDataSet(channels), zeroDataSet(channels)};
    // The value function is captured by copy because the factory is called after this function has
    // returned.
    optimizer.factory
        = [value](const std::shared_ptr<FittingBase::DataSet>& dataSet, const SpectralConfig&,
                  const HomogeneousTranslucentMaterial&) { return std::make_shared<FixedSimulator>(dataSet, value); };
    return optimizer;
}

int countOf(const std::vector<std::wstring>& logs, const std::wstring& text)
{
    // Whole lines are compared, so the text must include the newline at its end.
    return static_cast<int>(std::count(logs.begin(), logs.end(), text));
}

int finishedIterations(const std::vector<std::wstring>& logs)
{
    // The newline is spelled out because "." doesn't match it and regex_match must consume the
    // whole line.
    const std::wregex pattern(L"Finished after (\\d+) iterations with error .*\n");
    std::wsmatch match;
    for (const auto& line : logs)
        if (std::regex_match(line, match, pattern))
            return std::stoi(match[1].str());
    // No line reported a finish, as happens when the refiner throws.
    return -1;
}

TEST(AllParameterRefiner, NamesItselfAndStartsWithSimplexSettings)
{
    AllParameterRefiner refiner(createMetric("rel"));
    refiner.maxIterations = 25;
    EXPECT_EQ(refiner.name(), "global");
    EXPECT_EQ(refiner.description(), L"Global optimization (25 maximum iterations)");
    EXPECT_TRUE(refiner.useSimplex);
    EXPECT_EQ(refiner.gradientStep, 0.01);
    EXPECT_EQ(refiner.trustRegionStart, 0.001);
    EXPECT_EQ(refiner.trustRegionMax, 0.05);
    // This value comes from the stop threshold of the "rel" metric; the refiner only copies it.
    EXPECT_EQ(refiner.targetCost, 0.5);
}

TEST(AllParameterRefiner, RestartsOnceAboveTheRetryThresholdAndFailsAboveTheMaximum)
{
    // A constant error: both runs of a restart take the same iterations.
    // Retry threshold 0.5, maximum 2.
    int plainIterations = -1;
    // 0.5 and 2 lie exactly on the two thresholds and must neither restart nor fail, as both
    // comparisons are strict. 0.75 restarts and succeeds, 3 restarts and fails. 0.5 has to come
    // first, since it supplies the iteration count the others are measured against.
    for (const float error : {0.5f, 0.75f, 2.0f, 3.0f}) {
        const bool restarts = error > 0.5f;
        FakeOptimizer optimizer = fixedOptimizer(2, [error](const HomogeneousTranslucentMaterial&) { return error; });
        AllParameterRefiner refiner(std::make_shared<ThresholdMetric>());
        TranslucentMaterial material = translucentMaterial(optimizer.config, {0.5f, 0.25f}, {2.0f, 3.0f}, 1.5, 0.2);
        RecordingListener listener;
        std::string failure;
        ParameterOptimizerStep::RefineResult result;
        try {
            result = refiner.refineParameters(&optimizer, material, &listener);
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }

        // Also holds for the error of 3: the failure is raised only after the second run.
        EXPECT_EQ(countOf(listener.logs, L"Restarting because error still high\n"), restarts ? 1 : 0) << error;
        if (error > 2.0f) {
            // The message counts both runs, so a single run of n iterations makes it report 2n.
            EXPECT_EQ(failure, "Error too high after " + std::to_string(2 * plainIterations) + " iterations: 3.00\n");
            EXPECT_EQ(finishedIterations(listener.logs), -1);
            continue;
        }
        EXPECT_EQ(failure, "") << error;
        ASSERT_EQ(result.size(), 1u);
        // Exact comparison works because the error values tried here have exact binary forms, so
        // going from float to double changes nothing.
        EXPECT_EQ(result[0], error);
        const int iterations = finishedIterations(listener.logs);
        if (!restarts)
            plainIterations = iterations;
        else
            EXPECT_EQ(iterations, 2 * plainIterations) << error;
        EXPECT_GT(plainIterations, 0);
    }
}

TEST(AllParameterRefiner, LogsEveryNthIterationButAdvancesOnEachCallback)
{
    // The error is smallest at sigma_a = 0.3 in channel 0.
    const auto value = [](const HomogeneousTranslucentMaterial& m) { return std::abs(m.sigmaA[0] - 0.3f) + 0.01f; };
    std::vector<std::vector<int>> logged;
    std::vector<std::size_t> progressCount;
    // Interval 1 gives the full list of iterations, against which the lists for 10 and 0 are
    // compared.
    for (const int interval : {1, 10, 0}) {
        FakeOptimizer optimizer = fixedOptimizer(1, value);
        AllParameterRefiner refiner(createMetric("l1"));
        refiner.maxIterations = 40;
        refiner.setLogEveryIteration(interval);
        TranslucentMaterial material = translucentMaterial(optimizer.config, {0.5f}, {2.0f});
        RecordingListener listener;
        refiner.refineParameters(&optimizer, material, &listener);
        std::vector<int> iterations;
        // Searching backwards from position 0 can only match at the start of the line. The prefix
        // has 10 characters, so for "Iteration 12, error ..." the number is read from "12, error
        // ..." and ends at the comma.
        for (const auto& line : listener.logs)
            if (line.rfind(L"Iteration ", 0) == 0)
                iterations.push_back(std::stoi(line.substr(10)));
        logged.push_back(iterations);
        progressCount.push_back(listener.progress.size());
        EXPECT_NEAR(material.sigmaA[0], 0.3f, 0.01f);
    }
    // More than ten iterations are needed so that the filter below has a multiple of 10 to find;
    // two empty lists would prove nothing.
    ASSERT_GT(logged[0].size(), 10u);
    EXPECT_EQ(progressCount[1], progressCount[0]);
    // With interval 1 each callback logs one line and makes one progress step, so the counts
    // agree.
    EXPECT_EQ(progressCount[0], logged[0].size());
    std::vector<int> multiples;
    for (int k : logged[0])
        if (k % 10 == 0)
            multiples.push_back(k);
    EXPECT_EQ(logged[1], multiples);
    // An interval below 1 logs every iteration.
    EXPECT_EQ(logged[2], logged[0]);
}

TEST(AllParameterRefiner, WritesIterationFilesWithoutAListener)
{
    const vk::testing::TemporaryFolder scratch;
    // The test doesn't create this subfolder itself, so the files below also show that the debug
    // output can start without it.
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    FakeOptimizer optimizer = fixedOptimizer(2, [](const HomogeneousTranslucentMaterial& m) {
        return std::abs(m.sigmaA[0] - 0.3f) + std::abs(m.sigmaS[1] - 1.0f);
    });
    AllParameterRefiner refiner(createMetric("l1"));
    refiner.maxIterations = 10;
    refiner.setDebugOutput(folder, 1);
    TranslucentMaterial material = translucentMaterial(optimizer.config, {0.5f, 0.25f}, {2.0f, 3.0f});
    // With a null listener the callback skips logging and progress but must still write its files.
    refiner.refineParameters(&optimizer, material, nullptr);

    std::ifstream params(folder / "iter_params_007.txt");
    ASSERT_TRUE(params.good());
    const std::vector<std::string> values{std::istream_iterator<std::string>(params), {}};
    // Two coefficients for each of the two channels and the error make 2 * 2 + 1 = 5.
    EXPECT_EQ(values.size(), 5u);
    // The first data set has no suffix and the second has "_1", so "_2" would mean a third set.
    EXPECT_TRUE(std::filesystem::exists(folder / "iter_curves_007.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "iter_curves_007_1.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "iter_curves_007_2.txt"));
}

TEST(AllParameterRefiner, ImprovesASimulatedFit)
{
    // One channel over a black and white backing, simulated by the
    // discretized-flux engine; the start is off by a factor in both
    // coefficients.
    FakeOptimizer optimizer;
    optimizer.config = spectralChannels(1);
    auto dataSet
        = sphereDataSet(chipDefinition(1.0), 1, false, std::make_shared<DiffuseBackingDefinition>(0.85f, 0.04f));
    {
        ParameterDataSetSimulatorImpl truth(dataSet, optimizer.config, uniformMaterial(1, 0.2f, 4.0f),
                                            optimizer.settings, 16, 1.15);
        // The spot lists are collected from the very curves that the simulated ones then replace.
        // The fit therefore has a known answer, absorption 0.2 and scattering 4.
        dataSet->measuredCurves
            = truth.simulateCurves(uniformMaterial(1, 0.2f, 4.0f), collectSpotLists(dataSet->measuredCurves));
    }
    optimizer.dataSets = {dataSet};
    AllParameterRefiner refiner(createMetric("deltal"));
    refiner.maxIterations = 60;
    // The start is 1.5 times the true absorption and 0.75 times the true scattering.
    TranslucentMaterial material = translucentMaterial(optimizer.config, {0.3f}, {3.0f});
    const auto result = refiner.refineParameters(&optimizer, material, nullptr);
    ASSERT_EQ(result.size(), 1u);

    const auto simulators = optimizer.createSimulators(optimizer.dataSets, optimizer.config,
                                                       HomogeneousTranslucentMaterial(material, optimizer.config));
    // Rebuilds the error at the start values with the same metric, as the yardstick for the
    // refined error.
    AllParametersErrorFn start(optimizer.config, simulators, createMetric("deltal"),
                               std::make_shared<IdentityParameterTransformation>(), 0,
                               translucentMaterial(optimizer.config, {0.3f}, {3.0f}));
    // One channel needs 1 + 2 * 1 = 3 entries: g and two coefficients.
    double x[3];
    start.getParameters(x);
    start.setParameters(x);
    // The fit must remove more than three quarters of the starting error.
    EXPECT_LT(result[0], 0.25 * start.evaluate());
}

} // namespace all_parameter_refiner_test
