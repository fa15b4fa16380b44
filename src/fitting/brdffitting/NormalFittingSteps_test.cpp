/*
 * Checks how well the surface normal, and the albedo that comes with it, is recovered from
 * synthetic samples whose true normal is known. The photometric stereo tests hand pure Lambertian
 * values straight to the solver. The fixture tests sample a brdf model with a tilted normal, start
 * the data from the vertical, run the init step and then a fitting step on the same data, and
 * measure the remaining angle. The last two tests cover linear light sweeps and the lobe width of
 * one observation.
 */
#include "fitting/brdffitting/NormalFittingSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/LinearLightSweep.h"
#include "minimizer/NonlinearMinimizerFactory.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::direction;
using testing::tuple;

// Both vectors must have unit length, as the dot product goes into acos undivided. Rounding can
// lift the product of two equal vectors just above 1, where acos would return NaN. The largest
// float below 1 already gives about 0.02°, so smaller angles read as 0.
float angleDegrees(const float* a, const std::array<float, 3>& b)
{
    const float c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return std::acos(std::clamp(c, -1.0f, 1.0f)) * 57.29578f;
}

// Lambertian point-light integrals v = albedo / π · (n · l).
BrdfInputTuples<float> lambertian(const std::array<float, 3>& n, float albedo, int count)
{
    std::vector<BrdfInputTuples<float>::Tuple> tuples;
    for (const auto& [view, light] : testing::hemisphereGeometries(count)) {
        // A light below the surface plane gives 0, not a negative value. With the light along n
        // and albedo 0.6, v is 0.6 · 0.318 = 0.191.
        const float cosine = std::max(0.0f, n[0] * light[0] + n[1] * light[1] + n[2] * light[2]);
        const float v = albedo * 0.31830987f * cosine;
        tuples.push_back(tuple(view, light, v, {v, v, v}));
    }
    return testing::tupleSamples(tuples);
}

TEST(PhotometricStereoTest, RecoversNormalAndAlbedo)
{
    const auto metric = metrics::makeFitMetric(0);
    // The length is √1.05 = 1.025, so n is about (0.195, -0.098, 0.976). lambertian() uses n as
    // given, so any excess length would look like a higher albedo.
    const float length = std::sqrt(0.2f * 0.2f + 0.1f * 0.1f + 1.0f);
    const std::array<float, 3> n = {0.2f / length, -0.1f / length, 1.0f / length};
    const BrdfInputTuples<float> samples = lambertian(n, 0.6f, 40);
    float normal[3];
    float diffuse = 0.0f;
    ASSERT_TRUE(solvePhotometricStereo(samples, normal, diffuse, 0.31830987f, *metric, 1.0f));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(normal[k], n[k], 1e-5f);
    // The solver reports the albedo itself, 0.6, and not the reflected value 0.6 / π = 0.191.
    EXPECT_NEAR(diffuse, 0.6f, 1e-5f);
}

// The albedo-scaled normal has three unknowns, so two records cannot determine it.
TEST(PhotometricStereoTest, TwoUsableRecordsGiveTheVerticalAndNoAlbedo)
{
    const auto metric = metrics::makeFitMetric(0);
    const BrdfInputTuples<float> samples = lambertian({0, 0, 1}, 0.6f, 2);
    // Both outputs start at values the fallback does not have, which shows that the solver writes
    // them even when it returns false.
    float normal[3] = {1, 0, 0};
    float diffuse = 5.0f;
    EXPECT_FALSE(solvePhotometricStereo(samples, normal, diffuse, 0.31830987f, *metric, 1.0f));
    EXPECT_EQ(normal[2], 1.0f);
    EXPECT_EQ(diffuse, 0.0f);
}

TEST(PhotometricStereoTest, ValuesBrighterThanWhiteAreCapped)
{
    // Albedo 2 gives values up to 2/π; capped at 1/π they look like a white
    // surface whatever their excess.
    const auto metric = metrics::makeFitMetric(0);
    const BrdfInputTuples<float> samples = lambertian({0, 0, 1}, 2.0f, 12);
    float normal[3];
    float diffuse = 0.0f;
    ASSERT_TRUE(solvePhotometricStereo(samples, normal, diffuse, 0.31830987f, *metric, 1.0f));
    // An uncapped fit would return the true albedo of 2; the upper limit of 1.5 tells the two
    // apart.
    EXPECT_LT(diffuse, 1.5f);
    EXPECT_GT(diffuse, 0.5f);
}

// The data starts with the true lobe, Fresnel and specular values but a normal 10° off and a
// diffuse integral of 0.2 instead of 0.3, so the normal and the diffuse part are left to find.
class NormalFittingStepsTest : public ::testing::Test
{
protected:
    NormalFittingStepsTest()
    {
        truth.normal = {0.1736482f, 0.0f, 0.9848078f};  // 10° about y
        truth.lobe = {0.25f};
        truth.fresnel = {0.05f};
        truth.diffuse = {0.3f, 0.3f, 0.3f};
        truth.specular = {0.5f, 0.5f, 0.5f};
        truth.diffuseIntegral = 0.3f;
        truth.specularIntegral = 0.5f;
        samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(60)));
        arrays.lobe[0] = truth.lobe[0];
        arrays.fresnel[0] = truth.fresnel[0];
        arrays.data.diffuseIntegral = 0.2f;
        arrays.data.specularIntegral = truth.specularIntegral;
        arrays.data.normal[0] = 0.0f;
        arrays.data.normal[1] = 0.0f;
        arrays.data.normal[2] = 1.0f;
    }

    // The declaration order matters: initialisers below use model and metric through raw pointers,
    // and the minimizer does the same with costFunction. Members are destroyed in reverse order,
    // so the users go first.
    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    std::shared_ptr<metrics::FitMetric<float>> metric = metrics::makeFitMetric(0);
    testing::SyntheticBrdf truth;
    BrdfInputTuples<float> samples{1e30f};
    testing::FitArrays arrays{3, *model};
    std::shared_ptr<NormalFitCostFunction<float>> costFunction =
        std::make_shared<NormalFitCostFunction<float>>(model.get(), metric.get(), false, true, false);
    std::shared_ptr<minimizer::NonlinearMinimizer<float>> minimizer =
        minimizer::createNonlinearMinimizer<float>(2, costFunction.get(), 3, 1, nullptr, 0);
};

TEST_F(NormalFittingStepsTest, NonlinearFitRecoversNormalAndDiffuseAndThenAsksTheLoopToStop)
{
    NormalFittingInitStep<float> init(costFunction);
    NonlinearNormalFitStep<float> step(costFunction, minimizer, 1e-5f, 200, true);
    init.exec(samples, arrays.data);
    const float error = step.exec(samples, arrays.data);
    EXPECT_TRUE(step.improved);
    EXPECT_FALSE(step.shouldBreak());
    EXPECT_LT(angleDegrees(arrays.data.normal, truth.normal), 0.05f);
    EXPECT_NEAR(arrays.data.diffuseIntegral, truth.diffuseIntegral, 1e-3f);
    EXPECT_LT(error, 1e-4f);

    // The first pass ended at the minimum, so the second finds no gain. The x component is
    // compared exactly, as even a round trip through the minimizer's parameters could change the
    // last bit.
    const float normalBefore[3] = {arrays.data.normal[0], arrays.data.normal[1], arrays.data.normal[2]};
    step.exec(samples, arrays.data);
    EXPECT_TRUE(step.shouldBreak()) << "a second pass has nothing left to improve";
    EXPECT_EQ(arrays.data.normal[0], normalBefore[0]) << "no improvement leaves the data alone";
}

TEST_F(NormalFittingStepsTest, PhotometricStereoStepReportsTheCostOfItsNormal)
{
    NormalFittingInitStep<float> init(costFunction);
    PhotometricStereoNormalFittingStep<float, minimizer::NormL<2>> step(metric.get(), costFunction, model.get());
    init.exec(samples, arrays.data);
    const float error = step.exec(samples, arrays.data);
    EXPECT_GT(error, 0.0f);
    // The start is 10° off already; this is a rough limit that catches a normal running away, not
    // a measure of precision.
    EXPECT_LT(angleDegrees(arrays.data.normal, truth.normal), 15.0f);
}

TEST_F(NormalFittingStepsTest, SpecularInitialisationFallsBackToPhotometricStereoAndRefines)
{
    NormalFittingInitStep<float> init(costFunction);
    auto trustRegion = std::shared_ptr<minimizer::NonlinearMinimizer<float>>(
        minimizer::createNonlinearMinimizer<float>(2, costFunction.get(), 3, 1, nullptr, 2));
    SpecularNormalFitStep<float> step(metric.get(), costFunction, trustRegion, model.get(), false, 0.1f, 1e-7f, 200,
                                      true, false, 2, false);
    init.exec(samples, arrays.data);
    step.exec(samples, arrays.data);
    // The timers serve as success flags here: a total of 0 means tried without success, 1 means
    // success, and a missing entry means that nothing was recorded. Each ASSERT comes first
    // because at() throws on a missing key.
    const auto& timers = step.getTimers();
    ASSERT_EQ(timers.count("normal-init-lls-fit-success"), 1u);
    EXPECT_EQ(timers.at("normal-init-lls-fit-success").total, 0.0) << "no area lights";
    ASSERT_EQ(timers.count("normal-init-specular-refine-success"), 1u);
    EXPECT_EQ(timers.at("normal-init-specular-refine-success").total, 1.0);
    EXPECT_EQ(timers.count("normal-init-diffuse"), 0u);
    // The lobe is only guessed here (no area lights to measure it by).
    EXPECT_LT(angleDegrees(arrays.data.normal, truth.normal), 5.0f);
}

TEST(SpecularNormalFitStepTest, LinearLightSweepsGiveNormalAlbedoAndLobe)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto metric = metrics::makeFitMetric(0);
    testing::Sweep sweep;
    sweep.views = {direction(35, -50), direction(35, -90), direction(40, -130), direction(30, -110)};
    const BrdfInputSamples samples = sweep.pack();
    testing::FitArrays arrays(1, *model);
    model->initDefaultLobeParameters(arrays.lobe.data());
    arrays.fresnel[0] = 0.05f;
    auto costFunction = std::make_shared<NormalFitCostFunction<float>>(model.get(), metric.get(), false, true, false);
    std::shared_ptr<minimizer::NonlinearMinimizer<float>> trustRegion =
        minimizer::createNonlinearMinimizer<float>(2, costFunction.get(), 3, 1, nullptr, 2);
    NormalFittingInitStep<float> init(costFunction);
    SpecularNormalFitStep<float> step(metric.get(), costFunction, trustRegion, model.get(), false, 0.1f, 1e-7f, 200,
                                      false, false, 2, false);
    init.exec(samples, arrays.data);
    step.exec(samples, arrays.data);
    ASSERT_EQ(step.getTimers().count("normal-init-lls-fit-success"), 1u);
    EXPECT_EQ(step.getTimers().at("normal-init-lls-fit-success").total, 1.0);
    EXPECT_LT(angleDegrees(arrays.data.normal, sweep.normal), 2.0f);
    EXPECT_NEAR(arrays.data.diffuseIntegral, sweep.albedo, 0.02f);
    // The lobe parameter may rise or fall with glossiness, so min and max below sort the two ends
    // before the range check.
    const float lower = model->glossinessToLobeParameter(model->getMaximumGlossiness(0));
    const float upper = model->glossinessToLobeParameter(model->getMinimumGlossiness(0));
    EXPECT_GE(arrays.lobe[0], std::min(lower, upper));
    EXPECT_LE(arrays.lobe[0], std::max(lower, upper));
}

TEST(ObservationLobeWidthTest, WidthGrowsWithTheGaussianWidth)
{
    LLSNormalFitResult result;
    result.normal[2] = 1.0f;
    LLSViewObservation o;
    const auto v = direction(35, -90);
    std::copy(v.begin(), v.end(), o.viewDirection);
    // The point (0, 0.70, 1) on this line lies 35° from the vertical, as tan 35° = 0.70, matching
    // the 35 given for the view.
    o.linePoint[0] = -2.0f;
    o.linePoint[1] = std::tan(35.0f * 0.01745329f);
    o.linePoint[2] = 1.0f;
    o.lineDirection[0] = 1.0f;
    const float narrow = observationLobeWidth(result, 0.01f, o);
    const float wide = observationLobeWidth(result, 0.05f, o);
    EXPECT_GT(narrow, 0.0f);
    EXPECT_GT(wide, narrow);
    // With the line in the plane of view and normal, just a finite result is asked for. The lambda
    // changes a copy and leaves o as it is.
    EXPECT_TRUE(std::isfinite(observationLobeWidth(result, 0.01f, [&] {
        LLSViewObservation inPlane = o;
        inPlane.lineDirection[0] = 0.0f;
        inPlane.lineDirection[1] = 1.0f;  // in the plane of view and normal
        return inPlane;
    }())));
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
