/*
 * Checks the per-channel refinement from two sides. Most tests use FixedFit, whose simulators
 * answer with a plain function of the material, so start values, log lines, retries and evaluation
 * counts can be predicted and then read back from what the simulators recorded. The last two tests
 * use SimulatedMeasurement, where the measured curves come from known coefficients and the whole
 * optimizer runs. The retry test rebuilds the refiner's random numbers from seed 1, so it depends
 * on the order in which the refiner draws them and on a new refiner for each run.
 */
#include "translucency/PerChannelParameterRefiner.h"

#include "translucency/ParameterOptimizer.h"
#include "translucency/testing/DataSetScene.h"
#include "translucency/testing/RefinementFakes.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <string>


namespace per_channel_parameter_refiner_test {

using namespace KELMIRO::translucency;
using namespace KELMIRO::translucency::testing;
using KELMIRO::utils::testing::RecordingListener;

// One data set of zeros per channel count, simulated by fixed simulators
// that the test can inspect afterwards.
struct FixedFit
{
    // The measured curves are zeros, so the number a value function returns is the whole
    // difference between simulation and measurement. A test thereby picks the error as a function
    // of the coefficients.
    FixedFit(const SpectralConfig& config, FixedSimulator::ValueFn value)
        : simulators(std::make_shared<std::vector<std::shared_ptr<FixedSimulator>>>())
    {
        optimizer.config = config;
        optimizer.dataSets = {zeroDataSet(config.numChannels)};
        // The factory captures this copy of the shared pointer instead of the fixture, so the list
        // it appends to stays alive as long as the factory does.
        auto list = simulators;
        optimizer.factory = [list, value](const std::shared_ptr<FittingBase::DataSet>& dataSet, const SpectralConfig&,
                                          const HomogeneousTranslucentMaterial&) {
            // Simulators are appended in the order they are created, which lets a test address
            // them by channel: at(2) is the third one made.
            list->push_back(std::make_shared<FixedSimulator>(dataSet, value));
            return list->back();
        };
    }

    FakeOptimizer optimizer;
    std::shared_ptr<std::vector<std::shared_ptr<FixedSimulator>>> simulators;
};

FixedSimulator::ValueFn constant(float value)
{
    // Ignoring the material gives a flat error surface: no step of the simplex can improve on its
    // start, so runs of the same length can be compared with each other.
    return [value](const HomogeneousTranslucentMaterial&) { return value; };
}

std::vector<std::wstring> linesStartingWith(const std::vector<std::wstring>& logs, const std::wstring& prefix)
{
    std::vector<std::wstring> lines;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that does not scan the rest of the line.
    for (const auto& line : logs)
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
    return lines;
}

int finishedIterations(const std::vector<std::wstring>& logs)
{
    // The line break is spelled out because regex_match must cover the whole line and the dot does
    // not match a newline.
    const std::wregex pattern(L"  Finished after (\\d+) iterations with error .*\n");
    std::wsmatch match;
    // The first matching line decides, so with several channels this would be the count of the
    // first one. A log without such a line gives -1, which the callers' comparisons reject.
    for (const auto& line : logs)
        if (std::regex_match(line, match, pattern))
            return std::stoi(match[1].str());
    return -1;
}

TEST(PerChannelParameterRefiner, NameAndDescriptionShowFactorAndSuffix)
{
    struct Case
    {
        double factor;
        std::string suffix;
        std::string name;
        std::wstring description;
    };
    // A factor of 0.5 must read like 1.0, since values up to 1 mean the full spectrum. The name
    // writes the factor in its shortest form (2, 2.5), the description with six decimals, and the
    // suffix appears in the name alone.
    const Case cases[] = {
        {1.0, "", "perchannel", L"Per Channel Optimization (10 maximum iterations)"},
        {0.5, "", "perchannel", L"Per Channel Optimization (10 maximum iterations)"},
        {2.0, "", "perchannel2", L"Per Channel Optimization (2.000000 x downsampling, 10 maximum iterations)"},
        {2.5, "_preblurr", "perchannel2.5_preblurr",
         L"Per Channel Optimization (2.500000 x downsampling, 10 maximum iterations)"},
    };
    for (const Case& c : cases) {
        PerChannelParameterRefiner refiner(createMetric("deltal"), c.factor, c.suffix);
        refiner.maxIterations = 10;
        EXPECT_EQ(refiner.name(), c.name);
        EXPECT_EQ(refiner.description(), c.description);
    }
    PerChannelParameterRefiner refiner(createMetric("rel"));
    EXPECT_EQ(refiner.getDownsampleFactor(), 1.0);
    EXPECT_EQ(refiner.getRetryCount(), 1u);
    EXPECT_EQ(refiner.getRetryParamChange(), 0.1);
    // The target cost is not set here: it comes from the stop threshold of the metric given to the
    // constructor.
    EXPECT_EQ(refiner.targetCost, 0.5);
    EXPECT_TRUE(refiner.useSimplex);
    refiner.setRetryCount(-3);
    EXPECT_EQ(refiner.getRetryCount(), 0u);
}

TEST(PerChannelParameterRefiner, XyzIsRefinedOnlyAtFullResolution)
{
    SpectralConfig xyz;
    xyz.numChannels = 3;
    // The error has its minimum at sigma_a = 0.3 and ignores sigma_s. The start of 0.5 is
    // therefore off by 0.2, and a run that does work must move sigma_a visibly.
    FixedFit fit(xyz, [](const HomogeneousTranslucentMaterial& m) { return std::abs(m.sigmaA[0] - 0.3f); });
    TranslucentMaterial material;
    material.sigmaA = ymf::resource::UniformColor({0.5f, 0.5f, 0.5f}, xyz.colorSpec());
    material.sigmaS = ymf::resource::UniformColor({1.0f, 1.0f, 1.0f}, xyz.colorSpec());

    PerChannelParameterRefiner downsampled(createMetric("l1"), 2.0);
    RecordingListener quiet;
    // The downsampled refiner has to run first: both refiners share the fixture and the material,
    // and the checks that nothing was logged, simulated or changed hold only before the
    // full-resolution run.
    EXPECT_TRUE(downsampled.refineParameters(&fit.optimizer, material, &quiet).empty());
    EXPECT_TRUE(quiet.logs.empty());
    EXPECT_TRUE(fit.optimizer.simulatedConfigs.empty());
    EXPECT_EQ(material.sigmaA[0], 0.5f);

    PerChannelParameterRefiner refiner(createMetric("l1"));
    refiner.maxIterations = 30;
    RecordingListener listener;
    EXPECT_EQ(refiner.refineParameters(&fit.optimizer, material, &listener).size(), 3u);
    EXPECT_EQ(linesStartingWith(listener.logs, L"X").size(), 1u);
    EXPECT_EQ(linesStartingWith(listener.logs, L"Y").size(), 1u);
    EXPECT_EQ(linesStartingWith(listener.logs, L"Z").size(), 1u);
    // Index 2 is the last channel, so this also shows that the result of the final channel reaches
    // the material.
    EXPECT_NEAR(material.sigmaA[2], 0.3f, 0.01f);
    EXPECT_EQ(listener.progress.back(), 1.0);
}

TEST(PerChannelParameterRefiner, DownsampledSpectrumRefinesFewerChannelsAndWritesBackAll)
{
    // 31 channels from 400 to 700 nm lie 10 nm apart; a factor of 2 leaves 16 of them. The two
    // counts differ, so a mix-up of the full and the reduced spectrum shows up in the checks
    // below.
    const SpectralConfig config = spectralChannels(31, 400.0f, 700.0f);
    const SpectralConfig reduced = config.reducedResolution(2.0);
    ASSERT_EQ(reduced.numChannels, 16);
    FixedFit fit(config, [](const HomogeneousTranslucentMaterial& m) { return std::abs(m.sigmaA[0] - 0.3f); });
    TranslucentMaterial material
        = translucentMaterial(config, std::vector<float>(31, 0.5f), std::vector<float>(31, 2.0f));

    PerChannelParameterRefiner refiner(createMetric("l1"), 2.0);
    refiner.maxIterations = 40;
    RecordingListener listener;
    const auto result = refiner.refineParameters(&fit.optimizer, material, &listener);
    EXPECT_EQ(result.size(), 16u);
    ASSERT_EQ(fit.optimizer.simulatedConfigs.size(), 16u);
    // One configuration is simulated per reduced channel, and the one at index 3 must be the
    // single-channel configuration cut from the reduced spectrum, not from the full one.
    EXPECT_EQ(fit.optimizer.simulatedConfigs[3], reduced.channelConfig(3));
    // The simulators compare against measured curves of the reduced channels.
    EXPECT_EQ(fit.simulators->front()->dataSet()->measuredCurves[0].numChannels, 16);
    // The optimizer's own data sets must keep their 31 channels: resampling in place would leave
    // later steps with the reduced curves.
    EXPECT_EQ(fit.optimizer.dataSets[0]->measuredCurves[0].numChannels, 31);
    // The 16 refined values are brought back to the material's 31 channels. Channel 15 lies in the
    // middle of the spectrum, so its value shows that the result was spread over the whole range.
    ASSERT_EQ(material.sigmaA.getChannelCount(), 31u);
    ASSERT_EQ(material.sigmaS.getChannelCount(), 31u);
    EXPECT_NEAR(material.sigmaA[15], 0.3f, 0.01f);
    EXPECT_EQ(linesStartingWith(listener.logs, L"Channel ").size(), 16u);
    EXPECT_EQ(listener.logs.front(),
              L"Channel " + std::to_wstring(static_cast<int>(reduced.channelConfig(0).firstWavelength)) + L" nm\n");
}

// The perturbed start of a retry: two draws of the step's generator (seed 1)
// per retry, each uniform from two 32-bit outputs.
double uniformFrom(std::mt19937& random)
{
    // The two draws are separate statements because the order of evaluation within one expression
    // is not fixed. The second draw forms the high half: a = 0 and b = 2^31 give 2^63 / 2^64 =
    // 0.5.
    const double a = random();
    const double b = random();
    return (a + b * 4294967296.0) / 18446744073709551616.0;
}

TEST(PerChannelParameterRefiner, RetriesFromPerturbedFirstResults)
{
    const SpectralConfig config = spectralChannels(1);
    const TranslucentMaterial start = translucentMaterial(config, {0.02f}, {0.5f});
    // Each call builds a new fixture and a new refiner, so the generator starts again at seed 1
    // and the evaluation counts of different calls can be compared. The recorded materials are
    // returned by value, as the simulator ends with the call.
    const auto run = [&](std::int64_t count, double change, FixedSimulator::ValueFn value, RecordingListener& listener,
                         TranslucentMaterial& material) {
        FixedFit fit(config, std::move(value));
        PerChannelParameterRefiner refiner(std::make_shared<ThresholdMetric>());
        refiner.maxIterations = 20;
        refiner.setRetryCount(count);
        refiner.setRetryParamChange(change);
        material = start;
        refiner.refineParameters(&fit.optimizer, material, &listener);
        return fit.simulators->front()->seen;
    };

    // Without retries: the first run's result and its evaluation count.
    RecordingListener plain;
    TranslucentMaterial first;
    const auto plainSeen = run(0, 1.0, constant(1.0f), plain, first);
    EXPECT_TRUE(linesStartingWith(plain.logs, L"  Retry").empty());
    const int plainIterations = finishedIterations(plain.logs);
    ASSERT_GT(plainIterations, 0);
    // This count serves as a stride below. With a constant error each run takes equally many
    // evaluations, so if the first run took 25, retry 2 would start at index 50 of the recorded
    // materials.
    const std::size_t evaluations = plainSeen.size();

    // Three retries of a constant error, each from new random starts around
    // the first result; δ = 1 pushes some starts below 0, where they stop.
    {
        RecordingListener listener;
        TranslucentMaterial material;
        const auto seen = run(3, 1.0, constant(1.0f), listener, material);
        EXPECT_EQ(linesStartingWith(listener.logs, L"  Retry"),
                  (std::vector<std::wstring>{L"  Retry 1/3 because error 1.00 > 0.50 (retry threshold)\n",
                                             L"  Retry 2/3 because error 1.00 > 0.50 (retry threshold)\n",
                                             L"  Retry 3/3 because error 1.00 > 0.50 (retry threshold)\n"}));
        // The logged iteration count covers the first run and its three retries together, hence
        // the factor 4.
        EXPECT_EQ(finishedIterations(listener.logs), 4 * plainIterations);
        ASSERT_EQ(seen.size(), 4 * evaluations);
        std::mt19937 random(1);
        bool clamped = false;
        for (int retry = 1; retry <= 3; ++retry) {
            // The draws must follow the refiner's order: first sigma_a, then sigma_s, retry after
            // retry. Swapping them would shift the sequence for all later starts.
            const double u = uniformFrom(random);
            const double v = uniformFrom(random);
            // 2u - 1 maps [0, 1) to [-1, 1), scaled by a change of 1. For u = 0.25 the offset is
            // -0.5, which takes a first result near 0.02 below zero, so the start becomes 0. Each
            // retry is offset from the first result, as no retry improved on it.
            const double a = std::max(0.0, first.sigmaA[0] + (2.0 * u - 1.0));
            const double s = std::max(0.0, first.sigmaS[0] + (2.0 * v - 1.0));
            clamped = clamped || a == 0.0 || s == 0.0;
            const auto& retryStart = seen[static_cast<std::size_t>(retry) * evaluations];
            EXPECT_NEAR(retryStart.sigmaA[0], a, 1e-6) << retry;
            EXPECT_NEAR(retryStart.sigmaS[0], s, 1e-6) << retry;
        }
        // Guards the test itself: without a start that was cut off at 0, the comparisons above
        // would say nothing about that rule.
        EXPECT_TRUE(clamped);
        // No retry was better: the first result stays.
        EXPECT_EQ(material.sigmaA[0], first.sigmaA[0]);
    }

    // Without a parameter change one retry runs from the first result.
    {
        RecordingListener listener;
        TranslucentMaterial material;
        // Five retries are requested, yet without a perturbation they would all repeat the same
        // run, so the log must say 1/1 and the evaluations only double.
        const auto seen = run(5, 0.0, constant(1.0f), listener, material);
        EXPECT_EQ(linesStartingWith(listener.logs, L"  Retry"),
                  std::vector<std::wstring>{L"  Retry 1/1 because error 1.00 > 0.50 (retry threshold)\n"});
        ASSERT_EQ(seen.size(), 2 * evaluations);
        EXPECT_FLOAT_EQ(seen[evaluations].sigmaA[0], first.sigmaA[0]);
        EXPECT_FLOAT_EQ(seen[evaluations].sigmaS[0], first.sigmaS[0]);
    }

    // Retries end once the best error is below the retry threshold.
    {
        // The counter is shared because the value function is copied on its way to the simulator;
        // the copies have to count together.
        auto calls = std::make_shared<std::size_t>(0);
        const auto dropping = [calls, evaluations](const HomogeneousTranslucentMaterial&) {
            // The first run sees 1.0 up to and including its last evaluation. The retry sees 0.25
            // from its first one, which is below the threshold of 0.5, so two of the three allowed
            // retries are not used.
            return ++*calls <= evaluations ? 1.0f : 0.25f;
        };
        RecordingListener listener;
        TranslucentMaterial material;
        run(3, 0.01, dropping, listener, material);
        EXPECT_EQ(linesStartingWith(listener.logs, L"  Retry").size(), 1u);
        EXPECT_EQ(linesStartingWith(listener.logs, L"  Finished after").back().find(L"with error 0.25\n")
                      != std::wstring::npos,
                  true);
    }
}

TEST(PerChannelParameterRefiner, SelfSimilarChannelsStartFromEarlierResultsWithASmallerTrustRegion)
{
    const SpectralConfig config = spectralChannels(3);
    for (const double threshold : {0.0, 0.01}) {
        PerChannelParameterRefiner refiner(createMetric("l1"));
        refiner.maxIterations = 30;
        refiner.setSelfSimilarThreshold(threshold);
        // The simplex's initial step, as each channel's minimisation sees it.
        std::vector<std::vector<double>> trustRegions;
        // Reads the refiner's public trust region at the moment of each evaluation. This needs an
        // entry in trustRegions first, which the wrapped factory below adds whenever a simulator
        // is created.
        FixedFit fit(config, [&](const HomogeneousTranslucentMaterial& m) {
            trustRegions.back().push_back(refiner.trustRegionMax);
            // The added 0.01 keeps the error from reaching zero even at the minimum.
            return std::abs(m.sigmaA[0] - 0.3f) + 0.01f;
        });
        // The original factory is copied before it is replaced; calling it through the member
        // would make the new factory call itself without end.
        auto inner = fit.optimizer.factory;
        fit.optimizer.factory = [&](const auto& dataSet, const auto& one, const auto& material) {
            trustRegions.emplace_back();
            return inner(dataSet, one, material);
        };
        // The three channels start from different sigma_a values, so a start taken from earlier
        // channels cannot be mistaken for the channel's own.
        TranslucentMaterial material = translucentMaterial(config, {0.5f, 0.6f, 0.7f}, {2.0f, 2.0f, 2.0f});
        RecordingListener listener;
        refiner.refineParameters(&fit.optimizer, material, &listener);

        const auto starts = linesStartingWith(listener.logs, L"  Self-similar to other channels");
        // The smaller trust region applies to one channel at a time: after the run the refiner
        // must be back at its default of 0.05.
        EXPECT_EQ(refiner.trustRegionMax, 0.05);
        ASSERT_EQ(trustRegions.size(), 3u);
        for (std::size_t c = 0; c < 3; ++c) {
            // Channel 0 has no earlier result to start from and keeps 0.05 even with a threshold;
            // channels 1 and 2 start close to a solution and search with 0.01.
            const double expected = threshold > 0.0 && c > 0 ? 0.01 : 0.05;
            for (double value : trustRegions[c])
                EXPECT_DOUBLE_EQ(value, expected) << c;
        }
        if (threshold == 0.0) {
            EXPECT_TRUE(starts.empty());
            continue;
        }
        // All channels measure alike: channel 1 starts from channel 0's
        // result, channel 2 from the mean of both.
        ASSERT_EQ(starts.size(), 2u);
        wchar_t expected[128];
        std::swprintf(expected, 128, L"  Self-similar to other channels, starting with sigma_a=%.5f, sigma_s=%.5f\n",
                      static_cast<double>(material.sigmaA[0]), static_cast<double>(material.sigmaS[0]));
        EXPECT_EQ(starts[0], expected);
        // The first material a simulator sees is the start of its channel. Results of 0.30 and
        // 0.32 for the first two channels would make it 0.31.
        const auto& channel2 = fit.simulators->at(2)->seen.front();
        EXPECT_FLOAT_EQ(channel2.sigmaA[0], (material.sigmaA[0] + material.sigmaA[1]) / 2.0f);
        EXPECT_FLOAT_EQ(channel2.sigmaS[0], (material.sigmaS[0] + material.sigmaS[1]) / 2.0f);
    }
}

TEST(PerChannelParameterRefiner, WritesChannelIterationFilesWithoutAListener)
{
    const vk::testing::TemporaryFolder scratch;
    // The subfolder is not created here, so the refiner has to do that before it writes.
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    const SpectralConfig config = spectralChannels(4);
    FixedFit fit(config, [](const HomogeneousTranslucentMaterial& m) { return std::abs(m.sigmaA[0] - 0.3f) + 0.01f; });
    // A second data set shows the naming of the curve files: the first data set has no suffix, the
    // second ends in _1.
    fit.optimizer.dataSets.push_back(zeroDataSet(4, 3));
    PerChannelParameterRefiner refiner(createMetric("l1"));
    refiner.maxIterations = 15;
    refiner.setDebugOutput(folder, 1);
    TranslucentMaterial material
        = translucentMaterial(config, std::vector<float>(4, 0.5f), std::vector<float>(4, 2.0f));
    // A null listener must stop neither the refinement nor the file output.
    refiner.refineParameters(&fit.optimizer, material, nullptr);

    std::ifstream params(folder / "chan03_iter_params_012.txt");
    ASSERT_TRUE(params.good());
    const std::vector<std::string> values{std::istream_iterator<std::string>(params), {}};
    EXPECT_EQ(values.size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(folder / "chan03_iter_curves_012.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "chan03_iter_curves_012_1.txt"));
}

// Four channels of a 1 mm chip measured over a black and white backing and
// in transmission, simulated by the discretized-flux engine.
struct SimulatedMeasurement
{
    SimulatedMeasurement()
    {
        // The constructor body may use config, the coefficients and the settings because members
        // with initializers are set before it runs.
        truth = translucentMaterial(config, sigmaA, sigmaS);
        const auto chip = chipDefinition(1.0);
        dataSets = {sphereDataSet(chip, 4, false, std::make_shared<DiffuseBackingDefinition>(0.85f, 0.04f)),
                    sphereDataSet(chip, 4, true)};
        for (auto& dataSet : dataSets) {
            ParameterDataSetSimulatorImpl simulator(dataSet, config, HomogeneousTranslucentMaterial(truth, config),
                                                    settings, 16, 1.15);
            // The new curves replace the measured ones but are simulated for the spots of the old
            // ones, which are collected before the assignment takes place.
            dataSet->measuredCurves = simulator.simulateCurves(HomogeneousTranslucentMaterial(truth, config),
                                                               collectSpotLists(dataSet->measuredCurves));
        }
    }

    std::unique_ptr<ParameterOptimizer> optimizer(std::shared_ptr<const Metric> metric) const
    {
        auto result = std::make_unique<ParameterOptimizer>(std::move(metric));
        // These are the settings the measured curves were simulated with, so the true coefficients
        // reproduce the data and the fit has a known answer.
        result->setRefineRenderSettings(settings);
        result->setDataSets(dataSets, config);
        return result;
    }

    const SpectralConfig config = spectralChannels(4, 450.0f, 650.0f);
    const std::vector<float> sigmaA{0.05f, 0.1f, 0.2f, 0.4f};
    const std::vector<float> sigmaS{6.0f, 4.0f, 3.0f, 2.0f};
    const RenderSettings settings{1};
    TranslucentMaterial truth;
    std::vector<std::shared_ptr<FittingBase::DataSet>> dataSets;
};

TEST(PerChannelParameterRefiner, RecoversSimulatedCoefficients)
{
    // The refinement starts 40 % off and finds the coefficients again, the
    // same way every time.
    const SimulatedMeasurement measurement;
    std::vector<TranslucentMaterial> results;
    for (int repeat = 0; repeat < 2; ++repeat) {
        auto metric = std::make_shared<DeltaLMetric>();
        // The threshold has to be set before the refiner is constructed, because the constructor
        // takes its target cost from the metric.
        metric->setStopThreshold(1e-5);
        // A new refiner per repeat starts its random sequence anew; reusing one would continue the
        // sequence and could change the second result.
        auto refiner = std::make_shared<PerChannelParameterRefiner>(metric);
        refiner->maxIterations = 200;
        const auto optimizer = measurement.optimizer(metric);
        optimizer->addStep(refiner);
        TranslucentMaterial material = measurement.truth;
        for (std::size_t c = 0; c < 4; ++c) {
            // For channel 0 this starts at sigma_a = 0.07 instead of 0.05 and sigma_s = 3.6
            // instead of 6. The accepted deviation of 2 % is 0.001 and 0.12 there.
            material.sigmaA[c] = 1.4f * measurement.sigmaA[c];
            material.sigmaS[c] = 0.6f * measurement.sigmaS[c];
        }
        optimizer->optimize(material, nullptr);
        for (std::size_t c = 0; c < 4; ++c) {
            EXPECT_NEAR(material.sigmaA[c], measurement.sigmaA[c], 0.02 * measurement.sigmaA[c]) << c;
            EXPECT_NEAR(material.sigmaS[c], measurement.sigmaS[c], 0.02 * measurement.sigmaS[c]) << c;
        }
        results.push_back(material);
    }
    for (std::size_t c = 0; c < 4; ++c) {
        // Compared exactly, without a tolerance: the two repeats must agree to the last bit.
        EXPECT_EQ(results[0].sigmaA[c], results[1].sigmaA[c]);
        EXPECT_EQ(results[0].sigmaS[c], results[1].sigmaS[c]);
    }
}

TEST(PerChannelParameterRefiner, AChannelAboveTheMetricsMaximumFailsItsStep)
{
    // Reflectances of 10 cannot be reached: every channel ends far above
    // the maximum of 2.
    SimulatedMeasurement measurement;
    for (auto& curve : measurement.dataSets[0]->measuredCurves)
        std::fill(curve.values.get(), curve.values.get() + curve.valueCount(), 10.0f);
    const auto metric = std::make_shared<ThresholdMetric>();
    auto refiner = std::make_shared<PerChannelParameterRefiner>(metric);
    refiner->maxIterations = 5;
    // Retries could not bring the error down here and would only lengthen the test.
    refiner->setRetryCount(0);
    const auto optimizer = measurement.optimizer(metric);
    optimizer->addStep(refiner);
    TranslucentMaterial material = measurement.truth;
    try {
        optimizer->optimize(material, nullptr);
        // Reached only when optimize returns normally; a thrown runtime_error skips it and its
        // message is checked instead.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::regex_match(
            std::string(e.what()),
            std::regex(
                "Error too high in step Per Channel Optimization \\(5 maximum iterations\\): [0-9]+\\.[0-9]{2}\n")))
            << e.what();
    }
}

} // namespace per_channel_parameter_refiner_test
