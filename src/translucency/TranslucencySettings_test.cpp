/*
 * Follows settings from file text through finalize() to the optimizer and initializer built from
 * them. A reader helper parses strictly and notifies, and further helpers flatten simulation
 * records, error messages and optimizer stages into values that compare directly. The cases cover
 * defaults, the mapping of keys to fields, rejected files, the order in which finalize() fails,
 * and which stages arise with which values.
 */
#include "translucency/TranslucencySettings.h"

#include "translucency/AllParameterRefiner.h"
#include "translucency/ParameterInitializerKubelkaMunk.h"
#include "translucency/ParameterOptimizer.h"
#include "translucency/ParameterTransformation.h"
#include "translucency/PerChannelFineAdjust.h"
#include "translucency/PerChannelParameterRefiner.h"

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace translucency_settings_test {

using namespace KELMIRO::translucency;
namespace po = boost::program_options;

// As the importer reads the file: unregistered keys refused, values written
// into the record only once the whole file was stored.
void readSettings(const std::string& text, TranslucencySettings& settings)
{
    // The description takes its defaults from the record at this moment, so fields a test sets
    // before the call survive when the file omits their keys.
    const po::options_description description = makeSettingsFileOptions(settings);
    std::istringstream stream(text);
    po::variables_map values;
    // The false makes an unregistered key throw. Unknown keys, syntax errors and failed
    // conversions all surface on this line, before notify touches the record.
    po::store(po::parse_config_file(stream, description, false), values);
    po::notify(values);
}

// Flattens the record so that one comparison covers eight fields. The casts lose nothing, as the
// integers used here are exact in a double. The order matches the expected lists in the tests.
std::vector<double> fieldsOf(const RenderSettings& r)
{
    return {double(r.engineType), double(r.numSamples), double(r.numSamplesMax), double(r.maxRayDepth),
            double(r.minRRDepth), r.minVertexProb,      r.minPathProb,           r.mcAccuracy};
}

// Returns the message of a failed finalize() and an empty string when it succeeds. The record is
// passed by reference so that the caller can inspect what a failed run left behind.
std::string finalizeError(TranslucencySettings& settings)
{
    try {
        settings.finalize();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(TranslucencySettings, DefaultsFinaliseIntoTheFitObjects)
{
    TranslucencySettings settings;
    // Even an empty file makes notify write the scalar defaults, so this also checks that they
    // come back unaltered.
    readSettings("", settings);
    settings.finalize();
    const auto* deltaL = dynamic_cast<const DeltaLMetric*>(settings.metric.get());
    // An assertion that ends the test, because the pointer is dereferenced next.
    ASSERT_NE(deltaL, nullptr);
    EXPECT_EQ(deltaL->stopThreshold(), 0.05);
    EXPECT_EQ(deltaL->retryThreshold(), 1.5);
    EXPECT_EQ(settings.accumulationType, ErrorAccumulationAverage);
    EXPECT_NE(dynamic_cast<const IdentityParameterTransformation*>(settings.parameterTransformation.get()), nullptr);
    EXPECT_TRUE(settings.downsampleFactors.empty());
    EXPECT_EQ(fieldsOf(settings.refineSimulation), (std::vector<double>{2, 150000, 2000000, 100, 10, 0.001, 0, 0.005}));
    EXPECT_EQ(fieldsOf(settings.previewSimulation), (std::vector<double>{2, 2048, 10000, 100, 10, 0.001, 1e-7, 0.01}));
    EXPECT_EQ(settings.previewImageWidth, 256);
    EXPECT_EQ(settings.initializerName, "kubelka-munk");
}

TEST(TranslucencySettings, FileValuesReachTheirFieldsAndRecords)
{
    TranslucencySettings settings;
    // Keys stand under section headers, which the parser joins with a dot, and "#" starts a
    // comment even after a value. The names are spelt in mixed case on purpose, as they are
    // matched without regard to case.
    readSettings("# tuned for thin chips\n"
                 "[refine]\n"
                 "metric = DeltaL\n"
                 "metric-accum = MAX\n"
                 "parameter-trafo = Albedo\n"
                 "downsample = 2\n"
                 "downsample = 8\n"
                 "downsample = 4\n"
                 "downsampled-iters = 20\n"
                 "deltal-stop-thresh = 0.2\n"
                 "num-samples = 0   # run to the accuracy\n"
                 "[monte-carlo]\n"
                 "max-ray-depth = 50\n"
                 "min-path-prob = 1e-9\n"
                 "[preview]\n"
                 "num-samples-max = 500\n",
                 settings);
    settings.finalize();
    // The file gives 2, 8, 4 and finalize() sorts them to 8, 4, 2. The iteration list keeps its
    // single entry.
    EXPECT_EQ(settings.downsampleFactors, (std::vector<float>{8.0f, 4.0f, 2.0f}));
    EXPECT_EQ(settings.downsampledIterations, (std::vector<std::int32_t>{20}));
    EXPECT_EQ(settings.metric->stopThreshold(), 0.2);
    EXPECT_EQ(settings.accumulationType, ErrorAccumulationMaximum);
    EXPECT_NE(dynamic_cast<const AlbedoParameterTransformation*>(settings.parameterTransformation.get()), nullptr);
    // The 0 for the samples is passed through unchanged, and the depth of 50 appears in both
    // records. The path probability 1e-9 shows up here but not in the preview, which keeps 1e-7,
    // while the preview's maximum of 500 leaves 2000000 in this one.
    EXPECT_EQ(fieldsOf(settings.refineSimulation), (std::vector<double>{2, 0, 2000000, 50, 10, 0.001, 1e-9, 0.005}));
    EXPECT_EQ(fieldsOf(settings.previewSimulation), (std::vector<double>{2, 2048, 500, 50, 10, 0.001, 1e-7, 0.01}));

    // The l1 metric has fixed thresholds.
    TranslucencySettings l1;
    // Full dotted keys without a section header name the same options as keys below [refine].
    readSettings("refine.metric=l1\nrefine.deltal-stop-thresh=3\nrefine.deltal-retry-thresh=4\n", l1);
    l1.finalize();
    EXPECT_NE(dynamic_cast<const L1Metric*>(l1.metric.get()), nullptr);
    EXPECT_EQ(l1.metric->stopThreshold(), 0.0);
    EXPECT_EQ(l1.metric->retryThreshold(), 0.1);
}

TEST(TranslucencySettings, AKeyTheFileOmitsKeepsTheFieldsValue)
{
    TranslucencySettings settings;
    // Set before reading, so 7 becomes the default of its key and notify writes the same 7 back.
    // The factor list has no default and is not written at all.
    settings.retryCount = 7;
    settings.downsampleFactors = {3.0f};
    readSettings("[preview]\nimage-width = 128\n", settings);
    EXPECT_EQ(settings.previewImageWidth, 128);
    EXPECT_EQ(settings.retryCount, 7);
    EXPECT_EQ(settings.downsampleFactors, (std::vector<float>{3.0f}));
    // Filled by hand without a file, this record must give the same simulations as the one that
    // went through the parser.
    TranslucencySettings defaults;
    defaults.retryCount = 7;
    defaults.downsampleFactors = {3.0f};
    defaults.previewImageWidth = 128;
    settings.finalize();
    defaults.finalize();
    EXPECT_EQ(fieldsOf(settings.refineSimulation), fieldsOf(defaults.refineSimulation));
    EXPECT_EQ(fieldsOf(settings.previewSimulation), fieldsOf(defaults.previewSimulation));
    EXPECT_EQ(settings.fineAdjustShrinkFactor, 0.8);
    EXPECT_EQ(settings.edgeBlurSigma, 0.0);
}

TEST(TranslucencySettings, BrokenFilesFailWithTheRecordUnchanged)
{
    // Several files start with a valid line that would change a checked field, such as the metric
    // or the retry count. If values were written while the file was being read, the checks below
    // would notice.
    const struct
    {
        const char* why;
        const char* text;
    } cases[] = {
        {"unknown key", "refine.metric = rel\nrefine.unknown = 1\n"},
        {"repeated scalar", "refine.retry-count = 2\nrefine.retry-count = 3\n"},
        {"not a number", "refine.retry-count = 2\nrefine.function-tol = small\n"},
        {"not an int", "refine.per-chan-iters = 2.5\n"},
        {"not a float in a list", "refine.downsample = 2\nrefine.downsample = x\n"},
        {"malformed line", "refine.metric = rel\njust words\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TranslucencySettings settings;
        // The base class po::error covers the different causes: unregistered key, repeated scalar,
        // failed conversion and a line without an equals sign.
        EXPECT_THROW(readSettings(c.text, settings), po::error);
        EXPECT_EQ(settings.metricName, "deltal");
        EXPECT_EQ(settings.retryCount, 1);
        EXPECT_EQ(settings.perChannelIterations, 10);
        EXPECT_TRUE(settings.downsampleFactors.empty());
    }
}

TEST(TranslucencySettings, UnknownNamesFailInFinalisationOrder)
{
    // Both names are wrong, and the message must be about the metric because finalize() resolves
    // it first.
    TranslucencySettings metric;
    metric.metricName = "l2";
    metric.accumulationName = "mean";
    EXPECT_EQ(finalizeError(metric), "Unsupported metric: l2");
    EXPECT_FALSE(metric.metric);

    TranslucencySettings accumulation;
    accumulation.accumulationName = "mean";
    // Ascending on purpose: finding 2, 1 afterwards proves that the sort ran before the
    // accumulation name was refused.
    accumulation.downsampleFactors = {1.0f, 2.0f};
    EXPECT_EQ(finalizeError(accumulation), "Unsupported error accumulate type: mean");
    // The steps before the failure stay applied.
    EXPECT_TRUE(accumulation.metric);
    EXPECT_EQ(accumulation.downsampleFactors, (std::vector<float>{2.0f, 1.0f}));
    EXPECT_EQ(accumulation.refineSimulation.numSamples, 150000);
    // The transformation is created after the accumulation type, so it is still null here.
    EXPECT_FALSE(accumulation.parameterTransformation);

    TranslucencySettings transformation;
    // A valid name in another case, so that finalize() gets as far as the transformation. Its
    // result stays in the record although the call fails.
    transformation.accumulationName = "Balanced";
    transformation.parameterTransformationName = "log";
    EXPECT_EQ(finalizeError(transformation), "Unsupported parameter transformation: log");
    EXPECT_EQ(transformation.accumulationType, ErrorAccumulationBalanced);
}

// (kind, factor, iterations) of every stage in run order.
struct Stage
{
    std::string kind;
    double factor = 1.0;
    int iterations = 0;
    // Member-wise equality is what lets EXPECT_EQ compare whole vectors of stages.
    friend bool operator==(const Stage&, const Stage&) = default;
};

// Reads the optimizer's steps back as plain values. Stages without a downsample factor get 1.0,
// and the fine adjustment gets 0 iterations as a fixed filler. An unknown step is listed under its
// own name with factor 0.0, which matches no expected entry, so the failure output shows what it
// was.
std::vector<Stage> stagesOf(const ParameterOptimizer& optimizer)
{
    std::vector<Stage> stages;
    for (const auto& step : optimizer.getSteps()) {
        if (const auto* perChannel = dynamic_cast<const PerChannelParameterRefiner*>(step.get()))
            stages.push_back({"perchannel", perChannel->getDownsampleFactor(), perChannel->maxIterations});
        else if (const auto* global = dynamic_cast<const AllParameterRefiner*>(step.get()))
            stages.push_back({"global", 1.0, global->maxIterations});
        else if (dynamic_cast<const PerChannelFineAdjust*>(step.get()) != nullptr)
            stages.push_back({"fineadj", 1.0, 0});
        else
            stages.push_back({step->name(), 0.0, 0});
    }
    return stages;
}

TEST(TranslucencySettings, StagesFollowTheSettings)
{
    // Each case pairs a file with the stages it must yield. Factors 2 and 4 with the single count
    // 20 run as 4 then 2, both with 20, as the missing second count falls back to the first.
    // Without counts, the per-channel 6 serves both stages. Factors 1 and 0.5 add nothing beside
    // the full-resolution stage, a per-channel count of 0 removes that stage, and either
    // fine-adjust limit alone brings in the last one.
    const struct
    {
        const char* file;
        std::vector<Stage> stages;
    } cases[] = {
        {"", {{"perchannel", 1.0, 10}}},
        {"refine.downsample=2\nrefine.downsample=4\nrefine.downsampled-iters=20\n",
         {{"perchannel", 4.0, 20}, {"perchannel", 2.0, 20}, {"perchannel", 1.0, 10}}},
        {"refine.downsample=3\nrefine.downsample=1.5\nrefine.downsampled-iters=7\nrefine.downsampled-iters=8\n",
         {{"perchannel", 3.0, 7}, {"perchannel", 1.5, 8}, {"perchannel", 1.0, 10}}},
        {"refine.downsample=4\nrefine.per-chan-iters=6\n", {{"perchannel", 4.0, 6}, {"perchannel", 1.0, 6}}},
        {"refine.downsample=1\nrefine.downsample=0.5\n", {{"perchannel", 1.0, 10}}},
        {"refine.per-chan-iters=0\nrefine.global-iters=5\n", {{"global", 1.0, 5}}},
        {"fine-adjust.max-rel-step=0.1\n", {{"perchannel", 1.0, 10}, {"fineadj", 1.0, 0}}},
        {"refine.global-iters=2\nfine-adjust.max-abs-step=0.02\n",
         {{"perchannel", 1.0, 10}, {"global", 1.0, 2}, {"fineadj", 1.0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TranslucencySettings settings;
        readSettings(c.file, settings);
        settings.finalize();
        const auto optimizer = settings.makeOptimizer();
        EXPECT_EQ(stagesOf(*optimizer), c.stages);
        // Compares the pointers, so the optimizer must hold the very metric that finalize() made,
        // with its thresholds, and not a new one of the same kind.
        EXPECT_EQ(optimizer->getMetric(), settings.metric);
    }
}

TEST(TranslucencySettings, StagesAndInitializerCarryTheirValues)
{
    TranslucencySettings settings;
    // Nearly every value differs from its default, so a setting that is not passed on shows up as
    // a mismatch.
    readSettings("[refine]\nmetric-accum=balanced\nparameter-trafo=albedo\nfunction-tol=0.01\ngradient-step=0.02\n"
                 "trust-region-start=0.03\ntrust-region-max=0.4\nglobal-iters=3\nself-similar-thresh=0.7\n"
                 "retry-count=-2\nretry-param-change=0.2\nlog-every-iter=5\n"
                 "[fine-adjust]\nmax-rel-step=0.1\nprecision=0.001\nshrink-factor=0.5\n"
                 "no-scatter-max-error-increase=0.3\n"
                 "[init]\nkm-depth-slabs=12\nkm-tries-refl=3\nkm-tries-transm=4\nkm-try-min-coeff=0.01\n"
                 "km-try-max-coeff=5\n[preview]\nimage-width=64\nnum-samples=9\n",
                 settings);
    settings.finalize();

    const auto initializer = settings.makeInitializer();
    const auto* kubelkaMunk = dynamic_cast<const ParameterInitializerKubelkaMunk*>(initializer.get());
    ASSERT_NE(kubelkaMunk, nullptr);
    EXPECT_EQ(kubelkaMunk->depthSlabs, 12);
    EXPECT_EQ(kubelkaMunk->triesReflectance, 3);
    EXPECT_EQ(kubelkaMunk->triesTransmittance, 4);
    EXPECT_EQ(kubelkaMunk->minCoefficient, 0.01);
    EXPECT_EQ(kubelkaMunk->maxCoefficient, 5.0);

    const auto optimizer = settings.makeOptimizer();
    EXPECT_EQ(optimizer->getDebugImageWidth(), 64);
    EXPECT_EQ(optimizer->previewRenderSettings().numSamples, 9);
    // The preview's 9 samples must not spill into the refinement, which keeps its default of
    // 150000.
    EXPECT_EQ(optimizer->refineRenderSettings().numSamples, 150000);
    const auto& steps = optimizer->getSteps();
    // The size is asserted because the positions 0, 1 and 2 are accessed below: the per-channel
    // stage with its default 10 iterations, the global stage and the fine adjustment.
    ASSERT_EQ(steps.size(), 3u);
    for (const auto& step : steps) {
        SCOPED_TRACE(step->name());
        EXPECT_EQ(step->getErrorAccumulation(), ErrorAccumulationBalanced);
        // Pointer equality again: the stages share one transformation object with the settings.
        EXPECT_EQ(step->getParameterTransformation(), settings.parameterTransformation);
        EXPECT_EQ(step->getLogEveryIteration(), 5);
    }
    const auto* perChannel = dynamic_cast<const PerChannelParameterRefiner*>(steps[0].get());
    ASSERT_NE(perChannel, nullptr);
    EXPECT_EQ(perChannel->functionTolerance, 0.01);
    EXPECT_EQ(perChannel->gradientStep, 0.02);
    EXPECT_EQ(perChannel->trustRegionStart, 0.03);
    EXPECT_EQ(perChannel->trustRegionMax, 0.4);
    EXPECT_EQ(perChannel->getSelfSimilarThreshold(), 0.7);
    // The file asks for -2 retries, and the refiner reports an unsigned 0 instead of a huge
    // wrapped number.
    EXPECT_EQ(perChannel->getRetryCount(), 0u);
    EXPECT_EQ(perChannel->getRetryParamChange(), 0.2);
    const auto* global = dynamic_cast<const AllParameterRefiner*>(steps[1].get());
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->maxIterations, 3);
    EXPECT_EQ(global->functionTolerance, 0.01);
    EXPECT_EQ(global->trustRegionMax, 0.4);
    const auto* fineAdjust = dynamic_cast<const PerChannelFineAdjust*>(steps[2].get());
    ASSERT_NE(fineAdjust, nullptr);
    // The absolute limit stays at its default of 0, since the relative limit of 0.1 was enough to
    // add the stage.
    EXPECT_EQ(fineAdjust->maxAbsStep, 0.0);
    EXPECT_EQ(fineAdjust->maxRelStep, 0.1);
    EXPECT_EQ(fineAdjust->precision, 0.001);
    EXPECT_EQ(fineAdjust->shrinkFactor, 0.5);
    EXPECT_EQ(fineAdjust->noScatterMaxErrorIncrease, 0.3);
}

} // namespace translucency_settings_test
