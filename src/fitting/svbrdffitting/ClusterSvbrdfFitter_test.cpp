#include "fitting/svbrdffitting/ClusterSvbrdfFitter.h"

#include <functional>
#include <memory>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "basics/testing/TemporaryFolder.h"
#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "fitting/svbrdffitting/ConditionalSwitchStep.h"
#include "fitting/testing/InMemoryInputData.h"
#include "utils/Progress.h"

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
    void execInternal(SvbrdfInputData<float>&, Data& data, KELMIRO::utils::ProgressListener*) override
    {
        ++runs;
        stats.addRun(0.5, 0.0, 2.0, 3, 1);
        stats.child("inner").addRun(0.1, 0.0, 1.0, 1, 1);
        if (data.error)
            data.error->fill(7.0f);
    }
};

boost::shared_ptr<Texture> constant(std::uint64_t w, std::uint64_t h, std::uint64_t c, float value)
{
    auto t = boost::make_shared<Texture>(w, h, 1, c);
    t->fill(value);
    return t;
}

TEST(ConditionalSwitchStep, RunsTheChosenStepAndReportsItsStatistics)
{
    InMemoryInputData input(1, 1, 0, 0);
    Data data;
    data.error = constant(1, 1, 1, 1.0f);
    auto onTrue = boost::make_shared<CountingStep>();
    auto onFalse = boost::make_shared<CountingStep>();
    bool answer = false;
    ConditionalSwitchStep<float> step([&](const SvbrdfInputData<float>&, const Data&) { return answer; }, onTrue,
                                      onFalse);
    step.exec(input, data, nullptr);
    EXPECT_EQ(onTrue->runs, 0);
    EXPECT_EQ(onFalse->runs, 1);
    EXPECT_EQ(step.statistics().runs, 1u);
    EXPECT_DOUBLE_EQ(step.statistics().totalError, 2.0);
    ASSERT_EQ(step.statistics().children.size(), 1u);
    EXPECT_EQ(step.statistics().children.front().first, "inner");

    // A null step for the answer runs nothing and keeps the statistics.
    ConditionalSwitchStep<float> skipping([](const SvbrdfInputData<float>&, const Data&) { return true; }, nullptr,
                                          onFalse);
    skipping.fittingStatistics.addRun(1.0, 0.0, 5.0, 1, 1);
    data.error->fill(1.0f);
    skipping.exec(input, data, nullptr);
    EXPECT_EQ(onFalse->runs, 1);
    EXPECT_FLOAT_EQ(data.error->data()[0], 1.0f);
    EXPECT_DOUBLE_EQ(skipping.statistics().totalError, 5.0);
}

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

TEST(ClusterSvbrdfFitter, RunFailsClearlyWithoutTheClusteredStepList)
{
    InMemoryInputData input(2, 2, 1, 0);
    input.add({0, 0, 0, 0, Luminance, Point}, {});
    KELMIRO::brdf::svbrdf output;
    output.modelInfo = KELMIRO::brdf::BrdfModelInfo::fromModelId(45);
    Fitter fitter{KELMIRO::fitting::brdffitting::ColorConversionInfo(), Fitter::Config(), Fitter::ClusterConfig()};
    testing::internal::CaptureStdout();
    try {
        fitter.fitSvbrdf(input, output, KELMIRO::utils::Progress());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("clustered SVBRDF fitting pipeline is not available"), std::string::npos)
            << e.what();
    }
    testing::internal::GetCapturedStdout();
}

// The roughest and the smoothest lobe parameter of a model.
std::pair<float, float> roughAndSmooth(const KELMIRO::brdf::LambertBasedBrdfModel<float>& model)
{
    float a = model.glossinessToLobeParameter(model.getMinimumGlossiness(0));
    float b = model.glossinessToLobeParameter(model.getMaximumGlossiness(0));
    return {std::max(a, b), std::min(a, b)};
}

TEST(ClusterSvbrdfFitter, UniformlyRoughConditionLooksAtValidPixelsOnly)
{
    const auto model = KELMIRO::brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto [rough, smooth] = roughAndSmooth(*model);
    InMemoryInputData input(2, 2, 0, 0);
    const UniformlyRoughCondition<float> condition(model.get());
    Data data;
    data.lobe = constant(2, 2, static_cast<std::uint64_t>(model->getNumberOfLobeParameters()), rough);
    EXPECT_FALSE(condition(input, data)) << "no stats map";

    data.stats = constant(2, 2, 1, 0.0f);
    EXPECT_TRUE(condition(input, data));

    (*data.stats)(1, 0, 0, 0) = 1.0f;
    EXPECT_FALSE(condition(input, data)) << "flagged pixel inside";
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
    ASSERT_GE(model->getNumberOfLobeParameters(), 2);
    const auto [rough, smooth] = roughAndSmooth(*model);
    InMemoryInputData input(1, 1, 0, 0);
    Data data;
    data.stats = constant(1, 1, 1, 0.0f);
    data.lobe = constant(1, 1, static_cast<std::uint64_t>(model->getNumberOfLobeParameters()), rough);
    EXPECT_TRUE(UniformlyRoughCondition<float>(model.get())(input, data));
    (*data.lobe)(0, 0, 0, 1) = smooth;
    EXPECT_FALSE(UniformlyRoughCondition<float>(model.get())(input, data));

    // An isotropic model looks at the first parameter only.
    const auto isotropic = KELMIRO::brdf::BrdfModelInfo::fromModelId(45).createModel();
    EXPECT_TRUE(UniformlyRoughCondition<float>(isotropic.get())(input, data));
}

TEST(ClusterSvbrdfFitter, DebugSubfolder)
{
    EXPECT_TRUE(makeDebugSubfolder("", "clusters").empty());
    Libraries::Basics::testing::TemporaryFolder folder;
    const boost::filesystem::path made = makeDebugSubfolder(folder.path().string(), "clusters");
    EXPECT_EQ(made, folder.path() / "clusters");
    EXPECT_TRUE(boost::filesystem::is_directory(made));
    EXPECT_EQ(makeDebugSubfolder(folder.path().string(), "clusters"), made) << "an existing folder is fine";
}

} // namespace cluster_svbrdf_fitter_test
