/*
 * Checks the Fresnel fit against synthetic samples whose true parameters are known. The fixture
 * generates records from a model, starts a fit from deliberately wrong values and expects the
 * truth back. Other tests drive the cost function directly, in the order it needs: build parameter
 * blocks, init, encode the data, set the parameters, read the residuals. They cover the mask, the
 * start value search, the residual weights, independence from the thread count and errors raised
 * inside the loop.
 */
#include "fitting/brdffitting/FresnelFitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"
#include "minimizer/NonlinearMinimizerFactory.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::FitArrays;
using Step = FresnelFittingStep<float>;

// The cost functions take raw pointers to the model and the metric, so the fixture owns both for
// the length of a test. The stored truth lets startFrom copy the correct values for everything
// except F0.
class FresnelFittingTest : public ::testing::Test
{
protected:
    // The tests count on one record per geometry, so count is also the number of residuals. The
    // amplitudes 0.3 and 0.6 are set twice, as lists and as integrals; startFrom reads the
    // integrals, so change both together.
    void makeSamples(const brdf::LambertBasedBrdfModel<float>& m, float f0, int count = 60)
    {
        truth.lobe = {0.25f};
        truth.fresnel = {f0};
        truth.diffuse = {0.3f};
        truth.specular = {0.6f};
        truth.diffuseIntegral = 0.3f;
        truth.specularIntegral = 0.6f;
        samples.setTuples(testing::syntheticTuples(m, truth, testing::hemisphereGeometries(count)));
    }
    // Leaves F0 as the only wrong parameter, so that with mask 0 a perfect fit exists at the true
    // F0.
    void startFrom(FitArrays& arrays, float f0)
    {
        arrays.lobe[0] = truth.lobe[0];
        arrays.fresnel[0] = f0;
        arrays.data.diffuseIntegral = truth.diffuseIntegral;
        arrays.data.specularIntegral = truth.specularIntegral;
    }
    // F0 after one Fresnel step with the given thread count.
    float fitF0(int threads, Step::InitF0Strategy strategy, int verbosity = 0)
    {
        // The start of 0.5 is far from the 0.04 used by the callers. No input parameters are set
        // on the step, which leaves fit to build one shared block from these arrays.
        FitArrays arrays(1, *model);
        startFrom(arrays, 0.5f);
        auto cost = std::make_shared<FresnelFitCostFunction<float>>(model.get(), metric.get(), 0);
        std::shared_ptr<minimizer::NonlinearMinimizer<float>> lm =
            minimizer::createNonlinearMinimizer<float>(2, cost.get(), cost->numParameters(), 1, nullptr, 1);
        Step step(cost, lm, 1e-12f, 200, strategy, verbosity);
        step.setOption(threads);
        step.exec(samples, arrays.data);
        return arrays.fresnel[0];
    }

    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    std::shared_ptr<metrics::FitMetric<float>> metric = metrics::makeFitMetric(0);
    testing::SyntheticBrdf truth;
    BrdfInputTuples<float> samples{1e30f};
};

// F0 counts as a parameter under each valid mask, so the expected numbers are one plus the number
// of factors.
TEST_F(FresnelFittingTest, MasksChooseTheFreeParameters)
{
    FresnelFitCostFunction<float> fresnelOnly(model.get(), metric.get(), 0);
    EXPECT_EQ(fresnelOnly.numParameters(), 1);
    EXPECT_TRUE(fresnelOnly.isFresnelOnly());
    FresnelFitCostFunction<float> scaledDiffuse(model.get(), metric.get(), 16);
    EXPECT_EQ(scaledDiffuse.numParameters(), 2);
    EXPECT_FALSE(scaledDiffuse.isFresnelOnly());
    // Two amplitude factors and F0 make 3.
    FresnelFitCostFunction<float> scaledColours(model.get(), metric.get(), 16 | 32);
    EXPECT_EQ(scaledColours.numParameters(), 3);
    // This model has two lobe parameters, so mask 64 adds two factors to F0. Scaling the lobe must
    // also switch off the weight by lobe.
    const auto anisotropic = brdf::BrdfModelInfo::fromModelId(46).createModel();
    FresnelFitCostFunction<float> scaledLobe(anisotropic.get(), metric.get(), 64);
    EXPECT_EQ(scaledLobe.numParameters(), 3);  // one factor per lobe parameter
    EXPECT_FALSE(scaledLobe.weightByLobe);
    // The second mask shows that a valid bit next to 128 does not make the mask acceptable.
    for (const int mask : {128, 128 | 16}) {
        try {
            FresnelFitCostFunction<float> invalid(model.get(), metric.get(), mask);
            ADD_FAILURE() << mask;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid Fresnel fit configuration!");
        }
    }
}

// The search has a candidate at 0.0419, already within the tolerance of 0.04. KeepF0 starts at
// 0.5, so there the minimizer has to cover the whole distance itself.
TEST_F(FresnelFittingTest, RecoversF0FromSyntheticSamples)
{
    makeSamples(*model, 0.04f);
    EXPECT_NEAR(fitF0(1, Step::SearchF0), 0.04f, 0.002f);
    EXPECT_NEAR(fitF0(1, Step::KeepF0), 0.04f, 0.002f);
}

// The records' block says 0.15 while the samples were made with 0.3. The fit should therefore
// report the factor 0.3 / 0.15 = 2 in the data, not the absolute amplitude.
TEST_F(FresnelFittingTest, ScaledDiffuseStartsAtOneAndEndsAtTheFactor)
{
    makeSamples(*model, 0.04f);
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.04f);
    arrays.data.diffuseIntegral = 0.15f;  // half the truth: the factor is 2
    auto cost = std::make_shared<FresnelFitCostFunction<float>>(model.get(), metric.get(), 16);
    std::shared_ptr<minimizer::NonlinearMinimizer<float>> lm =
        minimizer::createNonlinearMinimizer<float>(2, cost.get(), cost->numParameters(), 1, nullptr, 1);
    BrdfInputParameters<float> parameters;
    // Taken while the data still holds 0.15. Built after the reset, the block would hold 1 and the
    // expected factor would be 0.3.
    parameters.setFromFittingData(arrays.data, 1, 1, 0);
    Step step(cost, lm, 1e-12f, 200, Step::KeepF0, 0);
    step.setInputParameters(&parameters);
    // The factor the start vector carries is the data's diffuse integral.
    cost->init(samples, &parameters, arrays.data.normal, 1.0f, 1);
    // Called by hand to check the reset on its own; the step does the same again within its fit.
    cost->resetScaledParameters(arrays.data);
    EXPECT_EQ(arrays.data.diffuseIntegral, 1.0f);
    // The step resets this value to 1 before it fits, so the result depends on the 0.15 kept in
    // the block.
    arrays.data.diffuseIntegral = 0.15f;
    step.exec(samples, arrays.data);
    EXPECT_NEAR(arrays.data.diffuseIntegral, 2.0f, 1e-3f);
    EXPECT_NEAR(arrays.fresnel[0], 0.04f, 0.002f);
}

// With no Fresnel values and mask 16 the diffuse factor is the only parameter, and the residuals
// take the serial path. The search strategy must return early instead of writing through the null
// Fresnel pointer.
TEST_F(FresnelFittingTest, ModelWithoutFresnelSkipsTheF0Search)
{
    const auto phong = brdf::BrdfModelInfo::fromModelId(2).createModel();
    ASSERT_EQ(phong->getNumberOfFresnelParameters(), 0);
    // Filled by hand because makeSamples puts one Fresnel value into the truth, and this model has
    // none.
    truth.lobe = {20.0f};
    truth.fresnel = {};
    truth.diffuse = {0.3f};
    truth.specular = {0.6f};
    truth.diffuseIntegral = 0.3f;
    truth.specularIntegral = 0.6f;
    samples.setTuples(testing::syntheticTuples(*phong, truth, testing::hemisphereGeometries(30)));
    FitArrays arrays(1, *phong);
    ASSERT_EQ(arrays.data.fresnelParameters, nullptr);
    arrays.lobe[0] = 20.0f;
    arrays.data.diffuseIntegral = 0.15f;
    arrays.data.specularIntegral = 0.6f;
    auto cost = std::make_shared<FresnelFitCostFunction<float>>(phong.get(), metric.get(), 16);
    std::shared_ptr<minimizer::NonlinearMinimizer<float>> lm =
        minimizer::createNonlinearMinimizer<float>(2, cost.get(), cost->numParameters(), 1, nullptr, 1);
    // Verbosity 2 would print a line per candidate, so the absence of "Fit F0=" in the output
    // proves that the search did not run.
    Step step(cost, lm, 1e-12f, 200, Step::SearchF0, 2);
    ::testing::internal::CaptureStdout();
    step.exec(samples, arrays.data);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Fit F0="), std::string::npos);
    // The fit itself still has to work: 0.15 in the block against 0.3 in the samples gives the
    // factor 2.
    EXPECT_NEAR(arrays.data.diffuseIntegral, 2.0f, 1e-3f);
}

TEST_F(FresnelFittingTest, SearchLinesShowTheFiveCandidates)
{
    // Without a specular amplitude the residuals do not depend on F0: the
    // first candidate stays.
    makeSamples(*model, 0.04f, 12);
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.5f);
    // Must be set before the block is built, because the residuals read the specular amplitude
    // from there.
    arrays.data.specularIntegral = 0.0f;
    auto cost = std::make_shared<FresnelFitCostFunction<float>>(model.get(), metric.get(), 0);
    BrdfInputParameters<float> parameters;
    parameters.setFromFittingData(arrays.data, 1, 1, 0);
    // The search is called without fit, so the test has to do the initialization that fit would
    // do.
    cost->init(samples, &parameters, arrays.data.normal, 1.0f, 1);
    std::shared_ptr<minimizer::NonlinearMinimizer<float>> lm =
        minimizer::createNonlinearMinimizer<float>(2, cost.get(), cost->numParameters(), 1, nullptr, 1);
    Step step(cost, lm, 1e-12f, 200, Step::SearchF0, 2);
    ::testing::internal::CaptureStdout();
    step.searchInitialF0(arrays.data);
    const std::string out = ::testing::internal::GetCapturedStdout();
    for (const char* f0 : {"F0=0.1907", "F0=0.0712", "F0=0.0419", "F0=0.0284", "F0=0.0206"})
        EXPECT_NE(out.find(f0), std::string::npos) << f0;
    // All five errors are equal, and the strict comparison in the search keeps the first candidate
    // on a tie.
    EXPECT_NE(out.find("best F0=0.1907"), std::string::npos);
    EXPECT_NEAR(arrays.fresnel[0], 0.1907f, 1e-4f);
}

// Compares residuals with and without each weight. Only the ratios matter, so the specular
// amplitude may differ from the truth; that also keeps the residuals from vanishing.
TEST_F(FresnelFittingTest, ResidualWeights)
{
    const auto normalized = brdf::BrdfModelInfo::fromModelId(47).createModel();
    makeSamples(*normalized, 0.05f, 12);
    FitArrays arrays(1, *normalized);
    startFrom(arrays, 0.05f);
    // Twice the F0 of 0.05, so the limit factor is 0.1 / 0.05 = 2.
    arrays.data.specularIntegral = 0.1f;
    BrdfInputParameters<float> parameters;
    parameters.setFromFittingData(arrays.data, 1, 1, 0);

    const auto residualsOf = [&](bool limitSpecular, bool weightByLobe, float lobe) {
        arrays.lobe[0] = lobe;
        // The lobe value reaches the residual through the block, so the block has to be rebuilt
        // after each change to the arrays.
        parameters.setFromFittingData(arrays.data, 1, 1, 0);
        FresnelFitCostFunction<float> cost(normalized.get(), metric.get(), 0);
        cost.setLimitSpecular(limitSpecular);
        // Overrides the constructor's choice, which would be true for mask 0.
        cost.weightByLobe = weightByLobe;
        cost.init(samples, &parameters, arrays.data.normal, 1.0f, 1);
        float p[1];
        cost.dataToParameters(arrays.data, p);
        cost.setParameters(p);
        std::vector<float> r(12);
        cost.getAllResiduals(r.data(), 1);
        return r;
    };
    const std::vector<float> plain = residualsOf(false, false, 0.25f);
    const std::vector<float> limited = residualsOf(true, false, 0.25f);
    // F0 passes through the bounded encoding and back, so the factor is 2 only up to rounding. The
    // tolerance grows with the size of the residual.
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_NEAR(limited[i], 2.0f * plain[i], 1e-5f * (1.0f + std::fabs(plain[i])));  // 0.1 / 0.05 - 1 + 1
    // The weight is the lobe value itself, so a lobe of 0 must turn each residual into exactly 0.
    for (const float r : residualsOf(false, true, 0.0f))
        EXPECT_EQ(r, 0.0f);
}

// Demands bit-identical results, not merely close ones, first for the bare residuals and then for
// a whole fit with search and minimizer.
TEST_F(FresnelFittingTest, ResidualLoopIsIndependentOfTheThreadCount)
{
    // 257 is one more than 8 * 32, so neither two nor eight threads get equal shares.
    makeSamples(*model, 0.04f, 257);
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.07f);
    BrdfInputParameters<float> parameters;
    parameters.setFromFittingData(arrays.data, 1, 1, 0);
    std::vector<std::vector<float>> results;
    // A count of 0 is raised to 1 by init and must match the single-thread result.
    for (const int threads : {1, 2, 8, 0}) {
        FresnelFitCostFunction<float> cost(model.get(), metric.get(), 0);
        cost.init(samples, &parameters, arrays.data.normal, 1.0f, threads);
        float p[1];
        cost.dataToParameters(arrays.data, p);
        cost.setParameters(p);
        results.emplace_back(257);
        cost.getAllResiduals(results.back().data(), 1);
    }
    // memcmp also tells 0.0 from -0.0, which a float comparison would treat as equal.
    for (std::size_t k = 1; k < results.size(); ++k)
        EXPECT_EQ(std::memcmp(results[0].data(), results[k].data(), 257 * sizeof(float)), 0) << k;

    const float one = fitF0(1, Step::SearchF0);
    for (const int threads : {2, 8}) {
        const float many = fitF0(threads, Step::SearchF0);
        EXPECT_EQ(std::memcmp(&one, &many, sizeof(float)), 0) << threads;
    }
}

// Mask 0 sends getAllResiduals through its parallel loop and 16 | 32 through the serial one. Both
// must agree exactly with the residuals requested one record at a time.
TEST_F(FresnelFittingTest, BlockResidualsAreThePerRecordResiduals)
{
    makeSamples(*model, 0.04f, 40);
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.07f);
    // Moved away from the true 0.3 so that the residuals compared below are not all near zero.
    arrays.data.diffuseIntegral = 0.2f;
    BrdfInputParameters<float> parameters;
    parameters.setFromFittingData(arrays.data, 1, 1, 0);
    for (const int mask : {0, 16 | 32}) {
        FresnelFitCostFunction<float> cost(model.get(), metric.get(), mask);
        cost.setLimitSpecular(true);
        cost.init(samples, &parameters, arrays.data.normal, 1.0f, 4);
        std::vector<float> p(static_cast<std::size_t>(cost.numParameters()));
        cost.dataToParameters(arrays.data, p.data());
        cost.setParameters(p.data());
        std::vector<float> all(40);
        cost.getAllResiduals(all.data(), 1);
        for (std::int64_t i = 0; i < 40; ++i) {
            float block = -1.0f;
            cost.getBlockResiduals(i, &block);
            EXPECT_EQ(block, all[static_cast<std::size_t>(i)]) << mask << " record " << i;
        }
        // Valid blocks are 0 to 39, so 40 is the first index that must be refused.
        float outside = 0.0f;
        EXPECT_THROW(cost.getBlockResiduals(40, &outside), std::out_of_range);
        // With a stride only every stride-th element is written.
        std::vector<float> strided(120, -7.0f);
        // 40 records with stride 3 span 120 elements. Elements 0, 3, 6 and so on receive
        // residuals, and the rest must keep the marker -7.
        cost.getAllResiduals(strided.data(), 3);
        for (std::size_t i = 0; i < strided.size(); ++i)
            EXPECT_EQ(strided[i], i % 3 == 0 ? all[i / 3] : -7.0f) << mask << " element " << i;
    }

    // The trust-region minimizer works block by block.
    FitArrays start(1, *model);
    // Starts at 0.5 again, so the block-wise residuals have to lead the minimizer all the way to
    // 0.04.
    startFrom(start, 0.5f);
    auto cost = std::make_shared<FresnelFitCostFunction<float>>(model.get(), metric.get(), 0);
    std::shared_ptr<minimizer::NonlinearMinimizer<float>> trustRegion =
        minimizer::createNonlinearMinimizer<float>(2, cost.get(), cost->numParameters(), 1, nullptr, 2);
    Step step(cost, trustRegion, 1e-12f, 200, Step::KeepF0, 0);
    step.exec(samples, start.data);
    EXPECT_NEAR(start.fresnel[0], 0.04f, 0.002f);
}

// Runs with one and with four threads, because the error has to reach the caller as an ordinary
// exception in both cases.
TEST_F(FresnelFittingTest, LoopFailuresAreJoinedAfterTheLoop)
{
    makeSamples(*model, 0.04f, 16);
    BrdfInputParameters<float> empty;  // no blocks: every record fails
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.05f);
    for (const int threads : {1, 4}) {
        FresnelFitCostFunction<float> cost(model.get(), metric.get(), 0);
        cost.init(samples, &empty, arrays.data.normal, 1.0f, threads);
        float p[1];
        // Encoding the start vector reads only the data, so it works despite the empty blocks; the
        // first access to a block happens inside the loop.
        cost.dataToParameters(arrays.data, p);
        cost.setParameters(p);
        std::vector<float> r(16);
        try {
            cost.getAllResiduals(r.data(), 1);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            // rfind with position 0 tests for a prefix. Only the start is compared because the
            // number of threads that record an error, and with it the rest of the text, can vary.
            EXPECT_EQ(std::string(e.what()).rfind("Residual Computation: Invalid use of BrdfInputParameters!", 0), 0u)
                << e.what();
        }
    }
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
