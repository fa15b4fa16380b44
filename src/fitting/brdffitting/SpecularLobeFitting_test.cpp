/*
 * Checks the lobe fit on synthetic samples whose true parameters are known. Most tests generate
 * samples from a model, start the data at wrong values, run a whole step through exec and compare
 * the result with the truth. The others call the cost function or the prior directly, to pin down
 * error messages, the residual layout and single prior terms. A shared fixture holds the model,
 * metric, minimizer, truth and samples.
 */
#include "fitting/brdffitting/SpecularLobeFitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"
#include "minimizer/NonlinearMinimizerFactory.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::FitArrays;
using LobeStep = NonlinearSpecularLobeFitStep<float>;

constexpr float rotationDegree = 3.14159265f / 180.0f;

// The order of calls matters: choose the model, set the truth and samples, build the FitArrays
// from the model, then call startFrom and create the cost and the step.
class SpecularLobeFitTest : public ::testing::Test
{
protected:
    // Replaces and destroys the previous model, so it must run before a cost function takes the
    // raw model pointer.
    void useModel(int id)
    {
        model = brdf::BrdfModelInfo::fromModelId(id).createModel();
    }
    void makeSamples(std::vector<float> lobe, float rotation, int count)
    {
        truth.lobe = std::move(lobe);
        truth.rotation = rotation;
        truth.fresnel = {0.04f};
        truth.diffuse = {0.3f};
        truth.specular = {0.6f};
        truth.diffuseIntegral = 0.3f;
        truth.specularIntegral = 0.6f;
        samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(count)));
    }
    // Takes the Fresnel value from the truth, because most tests keep it fixed and a wrong one
    // would spoil the recovered lobe. The amplitudes start at 0.25 and 0.5, off the usual truth of
    // 0.3 and 0.6. The lobe must not be longer than the array it is copied into.
    void startFrom(FitArrays& arrays, std::vector<float> lobe, float rotation)
    {
        std::copy(lobe.begin(), lobe.end(), arrays.lobe.begin());
        arrays.fresnel[0] = truth.fresnel[0];
        arrays.data.rotation = rotation;
        arrays.data.diffuseIntegral = 0.25f;
        arrays.data.specularIntegral = 0.5f;
    }
    // Builds the minimizer on the same cost object that the step receives, which fit depends on.
    // The step shares ownership, so a later call may replace lm while an earlier step stays
    // usable.
    std::unique_ptr<LobeStep> makeStep(std::shared_ptr<SpecularLobeFitCostFunction<float>> cost,
                                   bool requireImprovement = false, bool setPriors = false, float tolerance = 1e-10f)
    {
        lm = minimizer::createNonlinearMinimizer<float>(2, cost.get(), cost->numParameters(), 1, nullptr, 1);
        return std::make_unique<LobeStep>(cost, lm, model->getNumberOfLobeParameters(),
                                      model->getNumberOfFresnelParameters(),
                                      model->getNumberOfSheenLobeParameters(), tolerance, 300, requireImprovement,
                                      setPriors);
    }

    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    std::shared_ptr<metrics::FitMetric<float>> metric = metrics::makeFitMetric(0);
    std::shared_ptr<minimizer::NonlinearMinimizer<float>> lm;
    testing::SyntheticBrdf truth;
    BrdfInputTuples<float> samples{1e30f};
};

TEST_F(SpecularLobeFitTest, RecoversIsotropicRoughness)
{
    makeSamples({0.2f, 1.0f}, 0.0f, 80);
    FitArrays arrays(1, *model);
    startFrom(arrays, {0.35f, 1.0f}, 0.0f);
    auto cost = std::make_shared<SpecularLobeFitCostFunction<float>>(model.get(), metric.get(), false, false);
    // Diffuse and specular come on top of the lobe values; the fixed Fresnel value and the
    // rotation do not count.
    EXPECT_EQ(cost->numParameters(), 2 + model->getNumberOfLobeParameters());
    auto step = makeStep(cost);
    step->exec(samples, arrays.data);
    EXPECT_TRUE(step->hasImproved());
    EXPECT_FALSE(step->shouldBreak());
    // Each tolerance is one percent of the true value, while the start of 0.35 is 75 percent too
    // high.
    EXPECT_NEAR(arrays.lobe[0], 0.2f, 0.002f);
    EXPECT_NEAR(arrays.data.specularIntegral, 0.6f, 0.006f);
    EXPECT_NEAR(arrays.data.diffuseIntegral, 0.3f, 0.003f);
}

TEST_F(SpecularLobeFitTest, RecoversAnisotropicWidthsAndRotation)
{
    useModel(46);
    makeSamples({0.12f, 0.3f, 1.0f}, 0.4f, 240);
    FitArrays arrays(1, *model);
    startFrom(arrays, {0.16f, 0.24f, 1.0f}, 0.2f);
    auto cost =
        std::make_shared<SpecularLobeAndAnisotropyFitCostFunction<float>>(model.get(), metric.get(), false, false);
    // The free rotation adds one parameter to the plain count.
    EXPECT_EQ(cost->numParameters(), 2 + model->getNumberOfLobeParameters() + 1);
    auto step = makeStep(cost);
    step->exec(samples, arrays.data);
    EXPECT_TRUE(step->hasImproved());
    EXPECT_NEAR(arrays.lobe[0], 0.12f, 0.02f * 0.12f);
    EXPECT_NEAR(arrays.lobe[1], 0.3f, 0.02f * 0.3f);
    // Half the true angle is given as the start, and the result must lie within one degree, about
    // 0.0175 radians.
    EXPECT_NEAR(arrays.data.rotation, 0.4f, 1.0f * rotationDegree);
}

// The samples come from the model with its sheen arguments, whereas the cost combines a sheen-free
// base with its table of sheen values. Recovering the lobe shows that both ways agree.
TEST_F(SpecularLobeFitTest, RecoversRoughnessUnderAFixedSheen)
{
    useModel(63);
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    const float lobe[2] = {0.2f, 1.0f};
    float diffuse = 0.3f, specular = 0.6f, f0 = 0.04f, sheenAmplitude = 0.2f, sheenRoughness = 0.5f;
    std::vector<BrdfInputTuples<float>::Tuple> tuples;
    for (const auto& [view, light] : testing::hemisphereGeometries(80)) {
        float value = 0.0f;
        model->evaluateSampleBatch(&value, 1, normal, 0.0f, &diffuse, &specular, lobe, &f0, light.data(),
                                   view.data(), 1.0f, &sheenAmplitude, &sheenRoughness);
        tuples.push_back(testing::tuple(view, light, value, {value}));
    }
    samples.setTuples(tuples);
    // makeSamples is not used here, so the value that startFrom copies has to be set by hand.
    truth.fresnel = {f0};
    FitArrays arrays(1, *model);
    startFrom(arrays, {0.35f, 1.0f}, 0.0f);
    // fit hands the sheen amplitude and parameters from the data to init and does not fit them, so
    // they must equal the values behind the samples.
    arrays.data.sheenIntegral = sheenAmplitude;
    arrays.sheen[0] = sheenRoughness;
    auto cost = std::make_shared<SpecularLobeFitCostFunction<float>>(model.get(), metric.get(), false, false);
    auto step = makeStep(cost);
    step->exec(samples, arrays.data);
    EXPECT_NEAR(arrays.lobe[0], 0.2f, 0.002f);
    EXPECT_NEAR(arrays.data.specularIntegral, 0.6f, 0.006f);

    SpecularLobeFitCostFunction<float> noSheen(model.get(), metric.get(), false, false);
    try {
        // A Fresnel value is supplied because that check comes first in init and could otherwise
        // throw its own message.
        noSheen.init(samples, arrays.data, 0.0f, &f0, 1.0f, sheenAmplitude, nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Bad SpecularLobeFitCostFunction: Sheen parameter is kept fixed but no input value is "
                               "supplied in call to init()!");
    }
}

TEST_F(SpecularLobeFitTest, FitWithoutImprovementKeepsTheData)
{
    makeSamples({0.2f, 1.0f}, 0.0f, 60);
    FitArrays arrays(1, *model);
    startFrom(arrays, {0.3f, 1.0f}, 0.0f);
    auto cost = std::make_shared<SpecularLobeFitCostFunction<float>>(model.get(), metric.get(), false, false);
    // The cost per record stays far below 1: no fit gains that much.
    auto strict = makeStep(cost, true, false, 1.0f);
    strict->exec(samples, arrays.data);
    EXPECT_FALSE(strict->hasImproved());
    EXPECT_TRUE(strict->shouldBreak());
    // The untouched start values show that the minimizer's result was not copied into the data.
    EXPECT_FLOAT_EQ(arrays.lobe[0], 0.3f);
    EXPECT_FLOAT_EQ(arrays.data.specularIntegral, 0.5f);
    const float startError = strict->getError();
    EXPECT_GT(startError, 0.0f) << "the cost of the start";

    // Without the required margin the same start improves, and the result
    // is measured in the same units as the start.
    auto plain = makeStep(cost);
    // Starts from the same values as before, since the rejected fit left the data alone. That
    // makes the two errors comparable.
    plain->exec(samples, arrays.data);
    EXPECT_TRUE(plain->hasImproved());
    EXPECT_LT(plain->getError(), startError);
    EXPECT_NEAR(arrays.lobe[0], 0.2f, 0.002f);
}

TEST_F(SpecularLobeFitTest, ErrorOfAnotherStepDoesNotDiscardTheFit)
{
    // A previous step's error in other units (a raw reflectance error can be
    // far below the lobe cost) must not decide whether the lobe improved.
    makeSamples({0.2f, 1.0f}, 0.0f, 60);
    FitArrays arrays(1, *model);
    startFrom(arrays, {0.35f, 1.0f}, 0.0f);
    // If this value were taken as the error to beat, practically no fit could count as an
    // improvement.
    arrays.data.error = 1e-30f;
    auto step = makeStep(std::make_shared<SpecularLobeFitCostFunction<float>>(model.get(), metric.get(), false,
                                                                             false));
    step->exec(samples, arrays.data);
    EXPECT_TRUE(step->hasImproved());
    EXPECT_NEAR(arrays.lobe[0], 0.2f, 0.002f);
    EXPECT_NEAR(arrays.data.specularIntegral, 0.6f, 0.006f);
}

// Covers the branch for a specular amplitude of 0.001 or less, with the priors switched on as
// well.
TEST_F(SpecularLobeFitTest, VanishingSpecularResetsTheLobe)
{
    makeSamples({0.2f, 1.0f}, 0.0f, 60);
    // A matte truth: the fit drives the specular amplitude to nothing.
    truth.specular = {0.0f};
    truth.specularIntegral = 0.0f;
    // Replaces the samples from makeSamples, which were generated with a specular amplitude of
    // 0.6.
    samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(60)));
    FitArrays arrays(1, *model);
    startFrom(arrays, {0.3f, 1.0f}, 0.0f);
    arrays.data.specularIntegral = 0.0f;  // raised to 0.001 for the start
    auto cost = std::make_shared<SpecularLobeFitCostFunction<float>>(model.get(), metric.get(), false, false);
    auto step = makeStep(cost, false, true);
    step->exec(samples, arrays.data);
    // Exact comparison works because the step assigns 0 itself instead of keeping a tiny fitted
    // remainder.
    EXPECT_EQ(arrays.data.specularIntegral, 0.0f);
    EXPECT_FLOAT_EQ(arrays.lobe[0], 0.3f);
    // The start of 0.25 lies outside this tolerance, so the fitted diffuse value must have been
    // kept although the lobe was put back.
    EXPECT_NEAR(arrays.data.diffuseIntegral, 0.3f, 0.003f);
}

TEST_F(SpecularLobeFitTest, WithoutDiffuseWritesZeroDiffuse)
{
    truth.lobe = {0.2f, 1.0f};
    truth.fresnel = {0.04f};
    truth.diffuse = {0.0f};
    truth.specular = {0.6f};
    truth.specularIntegral = 0.6f;
    samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(60)));
    FitArrays arrays(1, *model);
    startFrom(arrays, {0.3f, 1.0f}, 0.0f);
    auto cost = std::make_shared<SpecularLobeFitCostFunction<float>>(model.get(), metric.get(), false, true);
    // Only the specular amplitude remains beside the lobe values.
    EXPECT_EQ(cost->numParameters(), 1 + model->getNumberOfLobeParameters());
    auto step = makeStep(cost);
    step->exec(samples, arrays.data);
    EXPECT_TRUE(step->hasImproved());
    // The data started at 0.25, so the 0 was written by the accepted fit.
    EXPECT_EQ(arrays.data.diffuseIntegral, 0.0f);
    EXPECT_NEAR(arrays.lobe[0], 0.2f, 0.002f);
}

// Each case goes through lobePrior with a single lobe value, so that value's prior also serves as
// the divisor of the amplitude term.
TEST(SpecularLobePrior, OvershootQuadraticShortfallLinearZeroSkipped)
{
    struct Case
    {
        float value, prior, amplitude, priorAmplitude, expected;
    };
    // The expected factors are 1.00375, 1.0075, about 1.0098, 1 and 1. The first two swap value
    // and prior to separate the squared from the linear side. In the last case the amplitudes
    // differ, yet the factor stays 1 because the lobe prior is 0.
    const Case cases[] = {
        {0.3f, 0.2f, 0.5f, 0.5f, 1.0f + 0.003f / 0.2f * 0.25f},  // overshoot
        {0.2f, 0.3f, 0.5f, 0.5f, 1.0f + 0.003f / 0.2f * 0.5f},   // shortfall
        {0.2f, 0.2f, 0.4f, 0.5f, 1.0f + 0.1f * 0.01f / (0.51f * 0.2f)},
        {0.0f, 0.2f, 0.5f, 0.5f, 1.0f},  // value 0: no division by zero
        {0.2f, 0.0f, 0.4f, 0.5f, 1.0f},  // prior 0: neither term
    };
    for (const Case& c : cases)
        EXPECT_NEAR(detail::lobePrior(c.amplitude, c.priorAmplitude, &c.value, &c.prior, 1), c.expected, 1e-6f)
            << c.value << " " << c.prior;
    // Without priors the function returns before it reads any value, hence the exact comparison.
    EXPECT_EQ(detail::lobePrior(0.5f, 0.5f, &cases[0].value, nullptr, 1), 1.0f);
}

TEST_F(SpecularLobeFitTest, FixedFresnelNeedsAValue)
{
    makeSamples({0.2f, 1.0f}, 0.0f, 10);
    FitArrays arrays(1, *model);
    startFrom(arrays, {0.2f, 1.0f}, 0.0f);
    SpecularLobeFitCostFunction<float> fixed(model.get(), metric.get(), false, false);
    try {
        fixed.init(samples, arrays.data, 0.0f, nullptr, 1.0f, 0.0f, nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Bad SpecularLobeFitCostFunction: Fresnel parameter is kept fixed but no input value "
                               "is supplied in call to init()!");
    }
    fixed.init(samples, arrays.data, 0.0f, arrays.data.fresnelParameters, 1.0f, 0.0f, nullptr);
    fixed.init(samples, arrays.data, 0.0f, nullptr, 1.0f, 0.0f, nullptr);  // the earlier value holds
    // With Fresnel fitted there is no fixed value to miss, so null is accepted on the very first
    // call.
    SpecularLobeFitCostFunction<float> free(model.get(), metric.get(), true, false);
    EXPECT_NO_THROW(free.init(samples, arrays.data, 0.0f, nullptr, 1.0f, 0.0f, nullptr));
    // For a model without Fresnel parameters init skips the check altogether. The arrays were
    // sized for the other model, which does no harm as init reads only the normal from the data.
    const auto phong = brdf::BrdfModelInfo::fromModelId(2).createModel();
    SpecularLobeFitCostFunction<float> noFresnel(phong.get(), metric.get(), false, false);
    EXPECT_NO_THROW(noFresnel.init(samples, arrays.data, 0.0f, nullptr, 1.0f, 0.0f, nullptr));
    fixed.setPriors(arrays.data.lobeParameters, 0.5f);
    // Ten records and four penalties; setting priors adds no block.
    EXPECT_EQ(fixed.getNumBlocks(), 10 + 4);
}

TEST_F(SpecularLobeFitTest, PenaltiesFollowTheRecords)
{
    makeSamples({0.2f, 1.0f}, 0.0f, 12);
    FitArrays arrays(1, *model);
    startFrom(arrays, {0.2f, 1.0f}, 0.0f);
    SpecularLobeFitCostFunction<float> cost(model.get(), metric.get(), true, false);
    cost.init(samples, arrays.data, 0.0f, arrays.data.fresnelParameters, 1.0f, 0.0f, nullptr);
    // Must hold every fitted entry plus the rotation, which dataToParameters writes even here. It
    // must also outlive the evaluation, because setParameters keeps only the pointer.
    std::vector<float> p(8, 0.0f);
    cost.dataToParameters(arrays.data, p.data());
    // A Fresnel coordinate far outside its bounds shows in the last residual only.
    p[2 + model->getNumberOfLobeParameters()] = 1e4f;
    cost.setParameters(p.data());
    std::vector<float> r(static_cast<std::size_t>(cost.getNumBlocks()));
    cost.getAllResiduals(r.data(), 1);
    // After the twelve records come the diffuse, specular, lobe and Fresnel penalties, at 12 to
    // 15. The first three stay exactly 0 for values inside their bounds.
    EXPECT_EQ(r[12], 0.0f);
    EXPECT_EQ(r[13], 0.0f);
    EXPECT_EQ(r[14], 0.0f);
    EXPECT_GT(r[15], 0.0f);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
