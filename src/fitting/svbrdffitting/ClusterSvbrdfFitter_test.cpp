/*
 * Checks the clustered SVBRDF fit at three levels: single steps and conditions on tiny hand-made
 * maps, the list of steps a configuration leads to, and a whole fit on synthetic samples with
 * known materials. The list tests go through ListBuilder, which puts a fitter into the state for a
 * given model and data kind, builds the steps without running them and compares names and weights.
 * The whole-fit test renders sixteen materials, fits them with and without noise, and compares the
 * maps with the truth. Its tolerances come from noiseSpread, which predicts the scatter that a
 * least-squares estimate would show. BlockParameters, with its fixed order of ten entries, ties
 * truth, rendering, spread and fitted result together.
 */
#include "fitting/svbrdffitting/ClusterSvbrdfFitter.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <Eigen/Dense>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "fitting/svbrdffitting/ConditionalSwitchStep.h"
#include "fitting/svbrdffitting/MultiStep.h"
#include "fitting/svbrdffitting/ParameterSpaceOutlierSteps.h"
#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/testing/InMemoryInputData.h"
#include "fitting/testing/SyntheticSvbrdfInput.h"
#include "utils/Progress.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace cluster_svbrdf_fitter_test {

using namespace KELMIRO::fitting::svbrdffitting;
using KELMIRO::fitting::testing::InMemoryInputData;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;
using Fitter = ClusterSvbrdfFitter<float, KELMIRO::minimizer::NormL<2>>;

// Counts its runs and reports one statistics child.
class CountingStep : public FittingStep<float>
{
public:
    KELMIRO::fitting::utils::FittingStatistics& statistics() override { return stats; }

    int runs = 0;
    KELMIRO::fitting::utils::FittingStatistics stats;

protected:
    // Leaves three traces that a test can look for: the run counter, the statistics with one
    // child, and an error map overwritten with 7. A data set without an error map is accepted.
    void execInternal(SvbrdfInputData<float>&, Data& data, KELMIRO::utils::ProgressListener*) override
    {
        ++runs;
        // The third argument is what the tests read back as totalError, so one run gives runs 1
        // and totalError 2.0.
        stats.addRun(0.5, 0.0, 2.0, 3, 1);
        stats.child("inner").addRun(0.1, 0.0, 1.0, 1, 1);
        if (data.error)
            data.error->fill(7.0f);
    }
};

// Makes a texture of depth 1 with every value set alike; the fourth texture dimension holds the c
// channels.
boost::shared_ptr<Texture> constant(std::uint64_t w, std::uint64_t h, std::uint64_t c, float value)
{
    auto t = boost::make_shared<Texture>(w, h, 1, c);
    t->fill(value);
    return t;
}

// The switch has to run exactly one of its two steps per exec and hand out that step's statistics,
// children included, as its own.
TEST(ConditionalSwitchStep, RunsTheChosenStepAndReportsItsStatistics)
{
    InMemoryInputData input(1, 1, 0, 0);
    Data data;
    data.error = constant(1, 1, 1, 1.0f);
    auto onTrue = boost::make_shared<CountingStep>();
    auto onFalse = boost::make_shared<CountingStep>();
    // The condition captures this by reference and answers false, so the second step is the one
    // expected to run.
    bool answer = false;
    ConditionalSwitchStep<float> step([&](const SvbrdfInputData<float>&, const Data&) { return answer; }, onTrue,
                                      onFalse);
    step.exec(input, data, nullptr);
    EXPECT_EQ(onTrue->runs, 0);
    EXPECT_EQ(onFalse->runs, 1);
    // These numbers were recorded by onFalse; reading them through the switch shows that its
    // statistics reflect the step that ran.
    EXPECT_EQ(step.statistics().runs, 1u);
    EXPECT_DOUBLE_EQ(step.statistics().totalError, 2.0);
    ASSERT_EQ(step.statistics().children.size(), 1u);
    EXPECT_EQ(step.statistics().children.front().first, "inner");

    // A null step for the answer runs nothing and keeps the statistics.
    ConditionalSwitchStep<float> skipping([](const SvbrdfInputData<float>&, const Data&) { return true; }, nullptr,
                                          onFalse);
    // Put straight into the switch's own statistics before it runs, so the 5.0 read at the end can
    // only have survived the skipped run.
    skipping.fittingStatistics.addRun(1.0, 0.0, 5.0, 1, 1);
    data.error->fill(1.0f);
    skipping.exec(input, data, nullptr);
    // The count is still 1 from the first switch: with a true answer and a null first step, the
    // second step must not be run as a fallback.
    EXPECT_EQ(onFalse->runs, 1);
    EXPECT_FLOAT_EQ(data.error->data()[0], 1.0f);
    EXPECT_DOUBLE_EQ(skipping.statistics().totalError, 5.0);
}

// A default-constructed std::function is accepted by the constructor, and the failure shows up
// when exec calls it.
TEST(ConditionalSwitchStep, EmptyConditionIsABadFunctionCall)
{
    InMemoryInputData input(1, 1, 0, 0);
    Data data;
    ConditionalSwitchStep<float> step({}, boost::make_shared<CountingStep>(), nullptr);
    EXPECT_THROW(step.exec(input, data, nullptr), std::bad_function_call);
}

TEST(ClusterSvbrdfFitter, ConfigDefaults)
{
    const Fitter::ClusterConfig config;
    const ClusteringConfig clustering;
    // Both nested clusterings must equal a freshly made ClusteringConfig, so a change to the
    // general defaults passes here, while a default set for only one of the two fails.
    for (const ClusteringConfig* c : {&config.initialClustering, &config.colorClustering}) {
        EXPECT_EQ(c->colorType, clustering.colorType);
        EXPECT_EQ(c->lightType, clustering.lightType);
        EXPECT_EQ(c->algorithm, clustering.algorithm);
        EXPECT_EQ(c->pixelsPerCluster, clustering.pixelsPerCluster);
        EXPECT_EQ(c->numClusters, clustering.numClusters);
        EXPECT_EQ(c->maxIterations, clustering.maxIterations);
        EXPECT_EQ(c->numTries, clustering.numTries);
        EXPECT_EQ(c->reseedPeriod, clustering.reseedPeriod);
        EXPECT_EQ(c->bandwidth, clustering.bandwidth);
        EXPECT_FALSE(c->clusterImage);
    }
    EXPECT_EQ(config.outlierHandling, 0);
    // The position is the only link between a flag and its expected value: entries in both arrays
    // must be added or moved together, and the loop bound of 10 must follow.
    const bool flags[] = {config.refineSpecular,
                          config.initialSheenSampling,
                          config.clusteredColorFit,
                          config.perPixelColorFit,
                          config.fresnelFit,
                          config.perClusterFresnel,
                          config.fresnelRefinement,
                          config.fitChromaPerCluster,
                          config.keepColorFitSnapshots,
                          config.skipInitialNormalAndSpecularFit};
    const bool expected[] = {true, false, true, true, true, false, false, false, true, true};
    // The index is streamed into the message because a failed comparison of two array elements
    // would not tell which flag is meant.
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(flags[i], expected[i]) << i;

    const Fitter::ConfigBrdfRefinement refinement;
    EXPECT_TRUE(refinement.fitFresnel && refinement.fitAnisotropy && refinement.refineSpecular && refinement.refineSheen
                && refinement.fitColor);
    const Fitter::ConfigSpecularInit init;
    EXPECT_TRUE(init.roughnessSampling);
    EXPECT_FALSE(init.fresnelSampling || init.anisorotSampling || init.sheenSampling || init.samplingOption
                 || init.samplingOptionB || init.separateSheenSampling);
}

// The constructor alone must carry the forced flag over to separateColorFit, since no model has
// been set at this point. The step list already exists as an object but stays empty until the
// steps are created.
TEST(ClusterSvbrdfFitter, ConstructionTakesTheForcedSeparateColourFit)
{
    Fitter::Config config;
    config.forceSeparateColorFit = true;
    Fitter::ClusterConfig clusterConfig;
    clusterConfig.outlierHandling = 3;
    const Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), config, clusterConfig);
    EXPECT_TRUE(fitter.separateColorFit);
    EXPECT_EQ(fitter.clusterConfig.outlierHandling, 3);
    EXPECT_TRUE(fitter.steps->steps.empty());
}

// The expected cluster counts agree with one cluster per 100 pixels, held between 4 and 128 and
// not above the pixel count: 5000 gives 50, 399 gives 3 and is raised to 4, 20000 gives 200 and is
// cut to 128, and a single pixel gives 1.
TEST(ClusterSvbrdfFitter, InitialClusteringSize)
{
    struct Case
    {
        std::uint64_t pixels;
        std::uint64_t clusters;
        std::uint64_t samples;
    };
    for (const Case& c : {Case{1, 1, 10}, Case{10, 4, 10}, Case{399, 4, 10}, Case{20000, 128, 15},
                          Case{1000000, 128, 100}, Case{5000, 50, 10}}) {
        const ClusteringConfig config = makeInitialClusteringConfig(c.pixels);
        EXPECT_EQ(config.numClusters, c.clusters) << c.pixels;
        // The expected values agree with a tenth of the pixels in a cluster, held between 10 and
        // 100: 20000 / 128 is about 156, which gives 15, while 1000000 / 128 is about 7812 and
        // ends at 100.
        EXPECT_EQ(config.pixelsPerCluster, c.samples) << c.pixels;
        EXPECT_EQ(config.algorithm, 0);
        EXPECT_EQ(config.maxIterations, 50u);
        EXPECT_EQ(config.numTries, 1u);
    }
}

// The clustered step list for a model on trichromatic (or spectral) data,
// built the way a fit builds it.
struct ListBuilder
{
    // Takes the model by its id and sets the fitter's members directly, so that createFittingSteps
    // can be called without a fit around it. Any state that the step creation comes to depend on
    // must be filled in here too.
    explicit ListBuilder(int modelId, Fitter::Config config = {}, Fitter::ClusterConfig clusterConfig = {},
                         bool trichromatic = true)
        : fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), config, clusterConfig)
        , model(KELMIRO::brdf::BrdfModelInfo::fromModelId(modelId).createModel())
    {
        fitter.modelInfo = KELMIRO::brdf::BrdfModelInfo::fromModelId(modelId);
        // The data method and the channel count belong together: 1 with three channels for
        // trichromatic data, 0 with a single channel for spectral data.
        fitter.dataMethod = trichromatic ? 1 : 0;
        fitter.numChannels = trichromatic ? 3 : 1;
        fitter.spectralResponse = Eigen::MatrixXd::Constant(3, 1, 1.0 / 3.0);
        // Worked out again here because the constructor ran before the model info was set. A model
        // with Fresnel or sheen turns the separate colour fit on even when the configuration does
        // not force it.
        fitter.separateColorFit
            = fitter.modelInfo.fresnel || config.forceSeparateColorFit || fitter.modelInfo.hasSheen;
    }

    // Creates the steps in the fitter and returns their names in running order. The step objects
    // stay in the fitter, so a test can look at weights or inner steps afterwards.
    std::vector<std::string> build()
    {
        // What the fitter prints while building is caught and thrown away. Googletest allows one
        // capture of stdout at a time, so each start needs its matching get before the next one.
        testing::internal::CaptureStdout();
        fitter.createFittingSteps(input, model.get());
        testing::internal::GetCapturedStdout();
        std::vector<std::string> names;
        for (const auto& entry : fitter.steps->steps)
            names.push_back(entry.name);
        return names;
    }

    // Returns the weight of the first step with this name, or -1 if there is none. No expected
    // weight is negative, so a missing step fails the comparison and is not mistaken for a small
    // weight.
    double weightOf(const std::string& name) const
    {
        for (const auto& entry : fitter.steps->steps)
            if (entry.name == name)
                return entry.weight;
        return -1.0;
    }

    // The fitter is given this input by reference and the model as a raw pointer, so the builder
    // owns both and has to outlive any use of the steps.
    InMemoryInputData input{4, 4, 1, 0};
    Fitter fitter;
    std::unique_ptr<KELMIRO::brdf::LambertBasedBrdfModel<float>> model;
};

// An input of 0 x 0 pixels must throw before the first step is appended, so that the failed call
// leaves the list empty.
TEST(ClusterSvbrdfFitter, InputWithoutPixelsIsRefusedBeforeClustering)
{
    ListBuilder builder(45);
    InMemoryInputData empty(0, 0, 1, 0);
    EXPECT_THROW(builder.fitter.createFittingSteps(empty, builder.model.get()), std::invalid_argument);
    EXPECT_TRUE(builder.fitter.steps->steps.empty());
}

TEST(ClusterSvbrdfFitter, StepLists)
{
    using Names = std::vector<std::string>;
    // The part of the list that follows the fit of the shape parameters. Several configurations
    // below change only what comes before it, so it is written once and joined on.
    const Names colorTail = {"Store integral result",
                             "Appearance space computation (color)",
                             "Color clustering",
                             "Fit color per cluster",
                             "Store color per cluster result",
                             "Scale color by integral",
                             "Per-pixel color fit",
                             "Detect color outliers",
                             "Print final RMSE"};
    // Takes the first list by value and appends to that copy, so colorTail can be used again
    // unchanged.
    const auto join = [](Names a, const Names& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    {
        // The base case for the other lists: default settings, a model without sheen and
        // trichromatic data.
        ListBuilder builder(45);
        EXPECT_EQ(builder.build(), join({"Appearance space computation (integral)", "Per-pixel initialization",
                                         "Clustering", "Specular-Normal-Iteration (conditional)",
                                         "Uniform Fresnel fit", "Per-pixel BRDF refinement (w/o Fresnel) (w/o color)"},
                                        colorTail));
        // Weights are literals handed through unchanged, so they are compared exactly and not
        // within a tolerance.
        EXPECT_EQ(builder.weightOf("Uniform Fresnel fit"), 0.2);
        EXPECT_EQ(builder.weightOf("Per-pixel initialization"), 3.0);
        EXPECT_EQ(builder.weightOf("Detect color outliers"), 0.005);
        EXPECT_TRUE(builder.fitter.separateColorFit);
    }
    {
        SCOPED_TRACE("coloured Fresnel");
        ListBuilder builder(59);
        const Names names = builder.build();
        // A coloured Fresnel model must not get the uniform fit as well; its own step comes late,
        // directly before the last entry.
        EXPECT_EQ(std::count(names.begin(), names.end(), "Uniform Fresnel fit"), 0);
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[names.size() - 2], "Colored Fresnel fit");
    }
    {
        SCOPED_TRACE("sheen");
        // For a sheen model one joint step per cluster stands where the specular-normal iteration
        // was, and the per-pixel refinement is absent, while the Fresnel fit and the colour part
        // stay.
        ListBuilder builder(63);
        EXPECT_EQ(builder.build(),
                  join({"Appearance space computation (integral)", "Per-pixel initialization", "Clustering",
                        "Per-cluster Sheen+Core fit", "Uniform Fresnel fit"},
                       colorTail));
    }
    {
        SCOPED_TRACE("no iterations, per-cluster Fresnel with refinement");
        Fitter::Config config;
        // Zero rounds must remove the iteration step from the list altogether, not leave it in
        // with nothing to do. The other two switches replace the uniform Fresnel fit by a
        // per-cluster one and add the per-pixel refinement after the BRDF refinement.
        config.normalFitRounds = 0;
        Fitter::ClusterConfig cluster;
        cluster.perClusterFresnel = true;
        cluster.fresnelRefinement = true;
        ListBuilder builder(45, config, cluster);
        EXPECT_EQ(builder.build(),
                  join({"Appearance space computation (integral)", "Per-pixel initialization", "Clustering",
                        "Per-cluster Fresnel fit", "Per-pixel BRDF refinement (w/o Fresnel) (w/o color)",
                        "Per-pixel Fresnel refinement"},
                       colorTail));
        EXPECT_EQ(builder.weightOf("Per-cluster Fresnel fit"), 0.5);
    }
    {
        SCOPED_TRACE("result files");
        Fitter::Config config;
        // A stored integral result replaces everything before the colour part, clustering
        // included. The test creates neither this file nor the next one; it only builds the lists
        // and runs no step.
        config.postFitDataFile = "integral.ymf";
        ListBuilder integral(45, config);
        EXPECT_EQ(integral.build(), join({"Read integral result from Ymf file"}, colorTail));

        // Resets every field, as a post-fit file left over from the case above would still cut the
        // list down to the colour part.
        config = {};
        config.preFitDataFile = "init.ymf";
        ListBuilder init(45, config);
        const Names names = init.build();
        ASSERT_GE(names.size(), 3u);
        // The read step takes the second place, where the base case has the per-pixel
        // initialization; the step before it remains.
        EXPECT_EQ(names[1], "Read init result from Ymf file");
        EXPECT_EQ(init.weightOf("Read init result from Ymf file"), 0.01);
    }
    {
        SCOPED_TRACE("spectral data never clusters by colour");
        ListBuilder builder(45, {}, {}, false);
        const Names names = builder.build();
        // Only the clustering by colour is dropped. The colour fit per cluster must still be there
        // once, so spectral data has to do without clusters of its own for colour.
        EXPECT_EQ(std::count(names.begin(), names.end(), "Color clustering"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "Fit color per cluster"), 1);
    }
    {
        SCOPED_TRACE("chroma fit needs trichromatic data");
        Fitter::ClusterConfig cluster;
        cluster.fitChromaPerCluster = true;
        ListBuilder builder(45, {}, cluster, false);
        // Captured by hand because build() would leave its capture open when the creation throws.
        testing::internal::CaptureStdout();
        try {
            // Called inside try, not with EXPECT_THROW, so that the message can be compared; it
            // names the command line option a user has to change.
            builder.fitter.createFittingSteps(builder.input, builder.model.get());
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "Chroma fit (--fit-chroma-per-cluster) can only be used for trichromatic input data!");
        }
        // Reached on both paths, since the catch block swallows the error and ADD_FAILURE does not
        // leave the function; the capture therefore ends either way.
        testing::internal::GetCapturedStdout();
    }
}

// Calls addOutlierHandlingSteps for one stage at a time. By the table, mode 0 adds nothing and
// mode 1 acts at stage 6 but not at stage 0, while mode 2 acts at stages 0, 1, 4 and 6 and adds
// nothing at stage 2.
TEST(ClusterSvbrdfFitter, OutlierHandlingStagesAndMasks)
{
    struct Case
    {
        int modelId;
        int mode;
        int stage;
        std::vector<std::string> names;
        std::uint32_t mask; // of the handling step, 0 for none
    };
    const std::string init = "Outlier handling after initialization";
    const std::string store = "Outlier handling store parameters during iteration";
    const std::string iter = "Outlier handling during iteration";
    const std::string final = "Outlier handling after final fitting step";
    // The masks are sums of a part set by the stage and a part set by the model. Stage 0 starts
    // from 192, stage 4 from 193 and stage 6 from 240. Models 16 and 46 add 8, models 45 and 46
    // add 256, so model 46 at stage 4 expects 193 + 8 + 256 = 457 and model 45 at stage 6 expects
    // 240 + 256 = 496.
    const std::vector<Case> cases = {
        {5, 0, 6, {}, 0},           {5, 1, 0, {}, 0},           {5, 1, 6, {final}, 240},
        {5, 2, 0, {init}, 192},     {5, 2, 1, {store}, 0},      {5, 2, 4, {iter}, 193},
        {5, 2, 6, {final}, 240},    {16, 2, 4, {iter}, 193 + 8}, {45, 2, 0, {init}, 192 + 256},
        {46, 2, 4, {iter}, 193 + 8 + 256}, {45, 3, 6, {final}, 496}, {45, 2, 2, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.modelId << " mode " << c.mode << " stage " << c.stage);
        Fitter::ClusterConfig cluster;
        cluster.outlierHandling = c.mode;
        ListBuilder builder(c.modelId, {}, cluster);
        // The steps go into this list and not into the fitter's own, so each case sees only what
        // its one stage added.
        MultiStep<float> list;
        // Made outside the fitter so that the test can tell whether a step holds this very buffer
        // or another one.
        auto buffer = boost::make_shared<ParameterSpaceBuffer<float>>();
        auto provider = boost::make_shared<PerPixelSampleIndexProvider<float>>(4, 4, true);
        builder.fitter.addOutlierHandlingSteps(&list, builder.input, builder.model.get(), c.stage, provider, buffer);
        std::vector<std::string> names;
        for (const auto& entry : list.steps) {
            names.push_back(entry.name);
            EXPECT_EQ(entry.weight, 1.0);
        }
        EXPECT_EQ(names, c.names);
        // Without a step there is nothing more to check; the name comparison has already shown
        // that an empty list was expected.
        if (list.steps.empty())
            continue;
        const auto& step = list.steps.front().step;
        // The type of the step decides which checks apply: a handling step has a comparator and a
        // mask, a store step only has the buffer.
        if (const auto* handler = dynamic_cast<ParameterSpaceHandleOutliersStep<float>*>(step.get())) {
            ASSERT_TRUE(handler->comparator);
            EXPECT_EQ(handler->comparator->mask, c.mask);
            EXPECT_EQ(handler->clusterProvider, provider);
            // Stage 4 must use the buffer that the store step of stage 1 fills, since it compares
            // against the parameters saved before the iteration. The other stages must not be tied
            // to it, and they also use the other criterion.
            EXPECT_EQ(handler->buffer == buffer, c.stage == 4);
            EXPECT_EQ(handler->criterion, c.stage == 4 ? 0 : 1);
            EXPECT_TRUE(handler->useChangeThresholds);
            EXPECT_FLOAT_EQ(handler->changeThresholds.fields[0], 0.40142572f);
            EXPECT_FLOAT_EQ(handler->changeThresholds.fields[11], 100.0f);
            // Compared exactly with a double literal, so storing this threshold in single
            // precision would make the check fail: 0.1f is not equal to 0.1.
            EXPECT_EQ(handler->changeThresholds.specularColor[2], 0.1);
        } else {
            // Any other step has to be the store step. Its table row carries mask 0, which also
            // catches a row that expects a mask but got a store step.
            const auto* storeStep = dynamic_cast<ParameterSpaceStoreStep<float>*>(step.get());
            ASSERT_NE(storeStep, nullptr);
            EXPECT_EQ(storeStep->buffer, buffer);
            EXPECT_EQ(c.mask, 0u);
        }
    }
}

// Complements the stage table: here the fitter itself decides where in a complete list the
// handling steps are placed.
TEST(ClusterSvbrdfFitter, OutlierHandlingInsideTheFullList)
{
    Fitter::ClusterConfig cluster;
    cluster.outlierHandling = 2;
    {
        // The sheen list has no specular-normal iteration, so only the steps after initialization
        // and after the final fit are looked for. The final one has to come before the closing
        // entry.
        ListBuilder sheen(63, {}, cluster);
        const auto names = sheen.build();
        EXPECT_EQ(std::count(names.begin(), names.end(), "Outlier handling after initialization"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "Outlier handling after final fitting step"), 1);
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[names.size() - 2], "Outlier handling after final fitting step");
    }
    {
        // Stages 1 and 4 sit inside the iteration.
        ListBuilder plain(45, {}, cluster);
        plain.build();
        boost::shared_ptr<ConditionalSwitchStep<float>> iteration;
        // Found by name because its position depends on the configuration. If the name is missing
        // or the step has another type, the pointer stays null and the assertion stops the test
        // before it is used.
        for (const auto& entry : plain.fitter.steps->steps)
            if (entry.name == "Specular-Normal-Iteration (conditional)")
                iteration = boost::dynamic_pointer_cast<ConditionalSwitchStep<float>>(entry.step);
        ASSERT_TRUE(iteration);
        std::vector<std::string> inner;
        for (const auto& entry : boost::dynamic_pointer_cast<MultiStep<float>>(iteration->stepIfFalse)->steps)
            inner.push_back(entry.name);
        // The store step has to come first and the handling step after both fits, or there would
        // be no earlier state to compare with. The fifth entry has an empty name.
        EXPECT_EQ(inner, (std::vector<std::string>{"Outlier handling store parameters during iteration",
                                                   "Cluster specular fitting", "Per-pixel normal refinement",
                                                   "Outlier handling during iteration", ""}));
        // When the condition holds, the iteration shrinks to one specular fit without normal
        // refinement or outlier handling.
        const auto single = boost::dynamic_pointer_cast<MultiStep<float>>(iteration->stepIfTrue);
        ASSERT_EQ(single->steps.size(), 1u);
        // Both branches must hold the same step object, not two equal ones: the second entry of
        // the full list is the cluster specular fit. Its state and statistics are thus shared,
        // whichever branch runs.
        EXPECT_EQ(single->steps.front().step, std::next(boost::dynamic_pointer_cast<MultiStep<float>>(
                                                            iteration->stepIfFalse)->steps.begin())
                                                  ->step);
    }
}

// The init functions fill the four pointers passed to them. Counting the steps of the resulting
// fitter shows which parts a configuration and a model switch on. The same four variables serve
// all cases, each call replacing what they held.
TEST(ClusterSvbrdfFitter, FitterFactories)
{
    using Steps = std::size_t;
    const auto stepsOf = [](const Fitter::FitterPtr& fitter) -> Steps { return fitter->getSteps().size(); };
    Fitter::FitterPtr fitter;
    Fitter::SamplesPtr samples;
    Fitter::MetricPtr metric;
    Fitter::ConverterPtr converter;
    {
        // Only the separate sheen sampling: two steps and the error for a
        // sheen model, the error alone otherwise.
        const Fitter::ConfigSpecularInit sheenOnly{false, false, false, true, false, false, true};
        ListBuilder sheen(63, {}, {}, false);
        sheen.fitter.initSamplingFitter(sheenOnly, sheen.model.get(), fitter, samples, metric, converter);
        // The flags above are given by position, so a change in the member order of the
        // configuration would alter their meaning without a compile error; this count would be the
        // place where it shows.
        EXPECT_EQ(stepsOf(fitter), 3u);
        ListBuilder plain(45, {}, {}, false);
        plain.fitter.initSamplingFitter(sheenOnly, plain.model.get(), fitter, samples, metric, converter);
        EXPECT_EQ(stepsOf(fitter), 1u);
        ASSERT_TRUE(samples && metric && converter);
    }
    {
        // The colour-only refinement switches sheen models to the nonlinear
        // colour fit, for everything built afterwards.
        const Fitter::ConfigBrdfRefinement colorOnly{false, false, false, false, true};
        ListBuilder plain(45, {}, {}, false);
        plain.fitter.initRefinementFitter(colorOnly, plain.model.get(), fitter, samples, metric, converter);
        EXPECT_EQ(stepsOf(fitter), 1u);
        // The colour mode and the angle are read from the fitter's configuration, which the call
        // may rewrite. That is why each model gets a builder of its own: after a sheen model the
        // angle is 85 and no longer 60.
        EXPECT_FALSE(plain.fitter.config.colorModeB);
        EXPECT_EQ(plain.fitter.config.colorLlsAngle, 60.0f);
        ListBuilder sheen(63, {}, {}, false);
        sheen.fitter.initRefinementFitter(colorOnly, sheen.model.get(), fitter, samples, metric, converter);
        EXPECT_EQ(stepsOf(fitter), 1u);
        EXPECT_TRUE(sheen.fitter.config.colorModeB);
        EXPECT_EQ(sheen.fitter.config.colorLlsAngle, 85.0f);
    }
    {
        // A model without a sheen lobe must be refused with an error and not end up with a fitter
        // that has nothing to fit.
        ListBuilder plain(45, {}, {}, false);
        try {
            plain.fitter.initSheenBrdfStep({}, plain.model.get(), fitter, samples, metric, converter);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "initSheenBrdfStep() called with model that has no sheen lobe!");
        }
    }
}

TEST(ClusterSvbrdfFitter, FresnelMapStartsFromTheModelDefault)
{
    Fitter::Config config;
    // Chosen to differ from the model's default, so that a map filled from the configuration can
    // be told from one filled by the model.
    config.initialF0 = 0.5f;
    ListBuilder builder(45, config);
    KELMIRO::brdf::svbrdf output;
    output.modelInfo = KELMIRO::brdf::BrdfModelInfo::fromModelId(45);
    // The output has to know its model before its maps are set up, so both the info and the model
    // are put in first.
    output.createBrdfModel(output.modelInfo, 0);
    Data data;
    builder.fitter.initOutputMaps(data, output, builder.input, builder.model.get());
    ASSERT_TRUE(data.fresnel);
    std::vector<float> expected(static_cast<std::size_t>(builder.model->getNumberOfFresnelParameters()));
    // Asks the model itself for the expected start value, so the test does not repeat a number
    // that belongs to the model.
    builder.model->initFresnelParameters(expected.data(), 2);
    ASSERT_FALSE(expected.empty());
    // Guards the test's own sense: if the default were 0.5 too, the pixel checks below could not
    // tell the two sources apart.
    EXPECT_NE(expected[0], 0.5f);
    for (std::uint64_t y = 0; y < 4; ++y)
        for (std::uint64_t x = 0; x < 4; ++x)
            EXPECT_EQ((*data.fresnel)(x, y, 0, 0), expected[0]);
}

// The stored data is one object, fetched once and updated by each run, so a holder of the pointer
// sees the newest state without asking again.
TEST(StoreFittingDataStep, KeepsTheLatestRunIncludingDroppedMaps)
{
    InMemoryInputData input(2, 1, 0, 0);
    StoreFittingDataStep<float> step;
    // Taken before the first run on purpose; its maps are still null and have to appear through
    // this same pointer.
    const boost::shared_ptr<Data> stored = step.storedData();
    EXPECT_FALSE(stored->diffuse);
    Data data;
    data.diffuse = constant(2, 1, 3, 0.5f);
    data.lobe = constant(2, 1, 1, 0.2f);
    data.iteration = 3;
    step.exec(input, data, nullptr);
    ASSERT_TRUE(stored->diffuse && stored->lobe);
    // With a shared map, the fill further down would change the stored result behind the step's
    // back, before the second run.
    EXPECT_NE(stored->diffuse, data.diffuse) << "a copy, not the map itself";
    EXPECT_EQ((*stored->diffuse)(1, 0, 0, 2), 0.5f);
    EXPECT_EQ(stored->iteration, 3u);

    data.diffuse->fill(0.25f);
    // A map that is gone in the latest data must be cleared in the store as well, or a reader
    // would combine a lobe map from the first run with a diffuse map from the second.
    data.lobe.reset();
    step.exec(input, data, nullptr);
    EXPECT_EQ((*stored->diffuse)(0, 0, 0, 0), 0.25f);
    EXPECT_FALSE(stored->lobe);
    EXPECT_EQ(step.storedData(), stored);
}

// The roughest and the smoothest lobe parameter of a model.
std::pair<float, float> roughAndSmooth(const KELMIRO::brdf::LambertBasedBrdfModel<float>& model)
{
    // Whether more gloss means a larger or smaller lobe parameter is up to the model's conversion,
    // so both ends are converted and then ordered: the larger value counts as rough, the smaller
    // as smooth.
    float a = model.glossinessToLobeParameter(model.getMinimumGlossiness(0));
    float b = model.glossinessToLobeParameter(model.getMaximumGlossiness(0));
    return {std::max(a, b), std::min(a, b)};
}

// One condition object is used throughout, while the maps and the mask change between calls; each
// call must therefore look at the current data and keep nothing from an earlier one.
TEST(ClusterSvbrdfFitter, UniformlyRoughConditionLooksAtValidPixelsOnly)
{
    const auto model = KELMIRO::brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto [rough, smooth] = roughAndSmooth(*model);
    InMemoryInputData input(2, 2, 0, 0);
    const UniformlyRoughCondition<float> condition(model.get());
    Data data;
    data.lobe = constant(2, 2, static_cast<std::uint64_t>(model->getNumberOfLobeParameters()), rough);
    // All lobes are rough here, so the answer false comes from the missing stats map alone:
    // without it the condition must not claim that the surface is uniformly rough.
    EXPECT_FALSE(condition(input, data)) << "no stats map";

    data.stats = constant(2, 2, 1, 0.0f);
    EXPECT_TRUE(condition(input, data));

    (*data.stats)(1, 0, 0, 0) = 1.0f;
    // One pixel with a non-zero stats value is enough to turn the answer, although its lobe is
    // rough.
    EXPECT_FALSE(condition(input, data)) << "flagged pixel inside";
    // Mask value 0 takes a pixel out of the test. Only the flagged pixel (1, 0) is excluded, so
    // the smooth pixel set below at (0, 1) still counts.
    auto mask = std::make_shared<vk::Image<float>>(2, 2, 1, 1);
    mask->fill(1.0f);
    (*mask)(1, 0, 0, 0) = 0.0f;
    input.mask = mask;
    EXPECT_TRUE(condition(input, data)) << "flagged pixel outside the mask";

    (*data.lobe)(0, 1, 0, 0) = smooth;
    EXPECT_FALSE(condition(input, data)) << "a smooth valid pixel";
}

TEST(ClusterSvbrdfFitter, UniformlyRoughConditionTestsTheSecondLobeOfAnisotropicModels)
{
    const auto model = KELMIRO::brdf::BrdfModelInfo::fromModelId(46).createModel();
    ASSERT_TRUE(model->isAnisotropic());
    // The test writes to lobe channel 1 below, which exists only if the model has at least two
    // lobe parameters.
    ASSERT_GE(model->getNumberOfLobeParameters(), 2);
    const auto [rough, smooth] = roughAndSmooth(*model);
    InMemoryInputData input(1, 1, 0, 0);
    Data data;
    data.stats = constant(1, 1, 1, 0.0f);
    data.lobe = constant(1, 1, static_cast<std::uint64_t>(model->getNumberOfLobeParameters()), rough);
    // With both parameters rough the answer is true, so the false that follows comes from the
    // second parameter alone.
    EXPECT_TRUE(UniformlyRoughCondition<float>(model.get())(input, data));
    (*data.lobe)(0, 0, 0, 1) = smooth;
    EXPECT_FALSE(UniformlyRoughCondition<float>(model.get())(input, data));

    // An isotropic model looks at the first parameter only.
    const auto isotropic = KELMIRO::brdf::BrdfModelInfo::fromModelId(45).createModel();
    // Uses the same two-channel map, whose second channel is smooth. The true answer shows that
    // the extra channel is ignored and does not depend on how many channels the map has.
    EXPECT_TRUE(UniformlyRoughCondition<float>(isotropic.get())(input, data));
}

// An empty base path means that no debug output is wanted, and the result is an empty path.
// Otherwise the subfolder is created on the first call and merely returned on later ones.
TEST(ClusterSvbrdfFitter, DebugSubfolder)
{
    EXPECT_TRUE(makeDebugSubfolder("", "clusters").empty());
    vk::testing::TemporaryFolder folder;
    const boost::filesystem::path made = makeDebugSubfolder(folder.path().string(), "clusters");
    EXPECT_EQ(made, folder.path() / "clusters");
    EXPECT_TRUE(boost::filesystem::is_directory(made));
    EXPECT_EQ(makeDebugSubfolder(folder.path().string(), "clusters"), made) << "an existing folder is fine";
}

// The clustered pipeline as the imaging entry runs it, on sixteen flat
// materials in 4 x 4 pixel blocks that the appearance clustering separates
// clearly (a merged cluster would miss the diffuse colours by 0.4).
struct ClusterFitOutcome
{
    // Held by value, so the maps stay usable after the output they were taken from has gone.
    Texture normal, diffuse, specular, lobe, fresnel;
};

// Runs the complete fit with model 45 and returns the five maps that the recovery test compares.
ClusterFitOutcome fitSixteenBlocks(KELMIRO::fitting::testing::InMemoryInputData& input)
{
    KELMIRO::brdf::svbrdf output;
    output.modelInfo = KELMIRO::brdf::BrdfModelInfo::fromModelId(45);
    output.physicalSize = {10.0, 10.0};
    Fitter::Config config = Fitter::perPixelEntryConfig(false);
    config.threadCount = 2;
    Fitter::ClusterConfig clusterConfig;
    // Both switches are on by default and are turned off here, so this run differs from a default
    // ClusterConfig in exactly these two points.
    clusterConfig.refineSpecular = false;
    clusterConfig.keepColorFitSnapshots = false;
    Fitter fitter(KELMIRO::fitting::brdffitting::ColorConversionInfo(), config, clusterConfig);
    testing::internal::CaptureStdout();
    fitter.fitSvbrdf(input, output, KELMIRO::utils::Progress());
    testing::internal::GetCapturedStdout();
    // The lambda returns by value, which copies each map out of the local output before it is
    // destroyed.
    const auto map = [&](const char* name) { return output.textures.at(name)->at(0); };
    return {map("normal"), map("diffuse"), map("specular"), map("lobe"), map("fresnel")};
}

using Geometries = std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>>;

// One pixel's parameters: normal slopes (x, y over z = 1), diffuse and
// specular colour, lobe, F0.
using BlockParameters = Eigen::Matrix<double, 10, 1>;

BlockParameters truthParameters(const KELMIRO::fitting::testing::SyntheticBrdf& t)
{
    BlockParameters p;
    // This order is a contract for renderPixel, noiseSpread and the checks: slopes at 0 and 1,
    // diffuse at 2 to 4, specular at 5 to 7, lobe at 8, F0 at 9. Slopes are used because a unit
    // normal has only two free directions; three free components would make the fit's matrix
    // singular.
    p << double(t.normal[0]) / t.normal[2], double(t.normal[1]) / t.normal[2], t.diffuse[0], t.diffuse[1], t.diffuse[2],
        t.specular[0], t.specular[1], t.specular[2], t.lobe[0], t.fresnel[0];
    return p;
}

Eigen::VectorXd renderPixel(const KELMIRO::brdf::LambertBasedBrdfModel<float>& model, const BlockParameters& p,
                            const Geometries& geometries)
{
    // Turns slopes back into a unit normal. Slopes (0.75, 0) give length 1.25 and the normal (0.6,
    // 0, 0.8), and 0.6 / 0.8 is 0.75 again.
    const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + 1.0);
    const float normal[3] = {float(p[0] / length), float(p[1] / length), float(1.0 / length)};
    const float diffuse[3] = {float(p[2]), float(p[3]), float(p[4])};
    const float specular[3] = {float(p[5]), float(p[6]), float(p[7])};
    const float lobe = float(p[8]), f0 = float(p[9]);
    // Channel k of geometry s sits at 3 * s + k. The residual sums in the recovery test use the
    // same layout.
    Eigen::VectorXd values(3 * geometries.size());
    for (std::size_t s = 0; s < geometries.size(); ++s) {
        float v[3];
        model.evaluateSampleBatch(v, 3, normal, 0.0f, diffuse, specular, &lobe, &f0, geometries[s].second.data(),
                                  geometries[s].first.data(), 1.0f, nullptr, nullptr);
        for (int k = 0; k < 3; ++k)
            values[Eigen::Index(3 * s + k)] = v[k];
    }
    return values;
}

// The standard deviations that multiplicative noise of relative size
// `noise` leaves in a least-squares estimate of the parameters: the
// linearised covariance (JᵀJ)⁻¹ Jᵀ S J (JᵀJ)⁻¹, S the samples' variances,
// J by central differences of the model at the truth. Normal and colours:
// a fit of one pixel with every parameter free; lobe and F0: a fit of a
// cluster of `pixels` alike pixels (normal held).
BlockParameters noiseSpread(const KELMIRO::brdf::LambertBasedBrdfModel<float>& model, const BlockParameters& truth,
                            const Geometries& geometries, double noise, int pixels)
{
    const Eigen::VectorXd values = renderPixel(model, truth, geometries);
    // Computes the spread for a chosen set of free parameters, the rest being held at the truth.
    // The result has one entry per free parameter, in the order of the list and not by parameter
    // index.
    const auto spread = [&](const std::vector<int>& free, double replicas) {
        Eigen::MatrixXd j(values.size(), Eigen::Index(free.size()));
        for (std::size_t c = 0; c < free.size(); ++c) {
            const int i = free[c];
            // The step is relative to the parameter but has a floor: a slope of 0 gets 5e-5, where
            // a purely relative step would be 0 and the difference quotient 0 / 0. It cannot be
            // made much smaller either, since the model works in single precision.
            const double h = 1e-3 * std::max(std::fabs(truth[i]), 0.05);
            BlockParameters up = truth, down = truth;
            up[i] += h;
            down[i] -= h;
            j.col(Eigen::Index(c))
                = (renderPixel(model, up, geometries) - renderPixel(model, down, geometries)) / (2 * h);
        }
        const Eigen::MatrixXd inverse = (j.transpose() * j).inverse();
        // Multiplicative noise makes bright samples less certain: at 2 %, a value of 0.5 has a
        // standard deviation of 0.01 and a value of 0.05 one of 0.001.
        const Eigen::VectorXd variances = (noise * values).array().square();
        // The estimate is an unweighted least-squares fit while the noise differs between samples,
        // so the variances stay in the middle and do not cancel to a single factor. Alike pixels
        // divide the covariance by their number: 16 of them cut the standard deviation to a
        // quarter.
        const Eigen::MatrixXd covariance = inverse * (j.transpose() * variances.asDiagonal() * j) * inverse / replicas;
        // Converted to a plain vector before returning, because the square root is a lazy Eigen
        // expression that would refer to the local covariance after its end.
        return Eigen::VectorXd(covariance.diagonal().cwiseSqrt());
    };
    const Eigen::VectorXd perPixel = spread({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 1.0);
    // Leaves out the two slopes, which shifts the positions by two: lobe, parameter 8, is entry 6
    // here and F0, parameter 9, is entry 7.
    const Eigen::VectorXd perCluster = spread({2, 3, 4, 5, 6, 7, 8, 9}, pixels);
    BlockParameters out;
    // Takes slopes and colours from the per-pixel spread and lobe and F0 from the cluster spread.
    // The larger per-pixel values of the last two are left out, as they would make those
    // tolerances too loose.
    out << perPixel.head(8), perCluster[6], perCluster[7];
    return out;
}

// Every pixel of every block gets its material back, clean and with 2 %
// multiplicative noise, at the entry's two specular-normal rounds. On clean
// samples every parameter within 2 %, the colours within 0.002, the normals
// within 0.1 degrees; with noise within five standard deviations of the
// least-squares spread (noiseSpread) on top of the clean allowance, and the
// fitted maps' RMS against the samples at most 1.1 times the noise's own.
// The start normals come from Lambertian photometric stereo, which the
// specular lobe tilts by 1.3 to 3.5 degrees on these geometries: a normal
// step that held the cluster's lobe and F0 (fitted at those tilted normals)
// closed only half the tilt per round, and after two rounds F0 was 4.6 %
// low.
TEST(ClusterSvbrdfFitter, RecoversEverySeparatedMaterial)
{
    namespace ft = KELMIRO::fitting::testing;
    constexpr std::uint64_t side = 16;
    const auto model = KELMIRO::brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto maps = ft::sixteenFlatBlocks(side);
    const auto geometries = ft::hemisphereGeometries(64);
    // Rendered without noise and kept for both passes, as the reference from which the actual
    // noise of the samples is measured.
    const auto clean = ft::renderSyntheticInput(*model, maps, geometries);
    std::vector<BlockParameters> spreads;
    // One spread per material, in the order of maps.materials, which is how the pixel loop looks
    // them up. The noise of 0.02 must match the noisy pass below. The pixel count is evaluated
    // from left to right: 16 / 4 * 16 / 4 = 16.
    for (const auto& m : maps.materials)
        spreads.push_back(noiseSpread(*model, truthParameters(m), geometries, 0.02, int(side / 4 * side / 4)));
    for (const float noise : {0.0f, 0.02f}) {
        SCOPED_TRACE(testing::Message() << "noise " << noise);
        const auto input = ft::renderSyntheticInput(*model, maps, geometries, noise, 20261215u);
        const ClusterFitOutcome fit = fitSixteenBlocks(*input);
        // Zero for the clean pass, so that only the fixed allowance remains there.
        const double sigmas = noise > 0.0f ? 5.0 : 0.0;
        // Declared inside the noise loop, so each pass starts from zero and its RMS values cover
        // that pass alone.
        double fitSum = 0.0, noiseSum = 0.0;
        std::size_t count = 0;
        for (std::uint64_t y = 0; y < side; ++y)
            for (std::uint64_t x = 0; x < side; ++x) {
                SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << ")");
                const BlockParameters truth = truthParameters(maps.materialAt(x, y));
                const BlockParameters& spread = spreads[std::size_t(maps.materialOf[y * side + x])];
                const float n[3] = {fit.normal(x, y, 0, 0), fit.normal(x, y, 0, 1), fit.normal(x, y, 0, 2)};
                BlockParameters got;
                // The fitted normal is turned into slopes like the truth. The slope limit of
                // 0.00175 is about tan(0.1 degrees); for a tilted normal the same slope difference
                // means a smaller angle, so the check gets stricter there, not looser.
                got << double(n[0]) / n[2], double(n[1]) / n[2], fit.diffuse(x, y, 0, 0), fit.diffuse(x, y, 0, 1),
                    fit.diffuse(x, y, 0, 2), fit.specular(x, y, 0, 0), fit.specular(x, y, 0, 1),
                    fit.specular(x, y, 0, 2), fit.lobe(x, y, 0, 0), fit.fresnel(x, y, 0, 0);
                // Slopes: 0.1 degrees; colours absolute; lobe and F0 relative.
                for (int i = 0; i < 2; ++i)
                    EXPECT_NEAR(got[i], truth[i], 0.00175 + sigmas * spread[i]) << "normal slope " << i;
                // With a spread of 0.001, for example, a colour may be off by 0.002 + 5 * 0.001 =
                // 0.007 in the noisy pass and by 0.002 in the clean one.
                for (int i = 2; i < 8; ++i)
                    EXPECT_NEAR(got[i], truth[i], 0.002 + sigmas * spread[i]) << "colour " << i - 2;
                // Here the fixed part scales with the true value: an F0 of 0.05 may be off by
                // 0.001 on clean samples.
                for (int i = 8; i < 10; ++i)
                    EXPECT_NEAR(got[i], truth[i], 0.02 * truth[i] + sigmas * spread[i]) << (i == 8 ? "lobe" : "F0");

                // Renders the fitted parameters again, which catches a set of values that each
                // pass their limit but together do not reproduce the samples.
                const Eigen::VectorXd fitted = renderPixel(*model, got, geometries);
                for (std::uint64_t s = 0; s < geometries.size(); ++s) {
                    std::vector<float> measured, exact;
                    const SampleIndex index{x, y, s, 0, Trichromatic, Point};
                    input->getRadiance(index, measured);
                    clean->getRadiance(index, exact);
                    for (int k = 0; k < 3; ++k) {
                        // The fit is measured against the noisy samples it was given, while the
                        // noise is measured as their distance from the clean rendering. A good fit
                        // leaves about the noise behind, so the two sums are comparable.
                        fitSum += std::pow(fitted[Eigen::Index(3 * s + k)] - measured[k], 2);
                        noiseSum += std::pow(double(measured[k]) - exact[k], 2);
                        ++count;
                    }
                }
            }
        const double fitRms = std::sqrt(fitSum / double(count));
        const double noiseRms = std::sqrt(noiseSum / double(count));
        // The ratio only means something when there is noise. On clean samples the noise RMS is no
        // usable yardstick, so a fixed limit of 1e-4 applies.
        if (noise > 0.0f)
            EXPECT_LE(fitRms, 1.1 * noiseRms) << "noise RMS " << noiseRms;
        else
            EXPECT_LE(fitRms, 1e-4);
    }
}

} // namespace cluster_svbrdf_fitter_test
