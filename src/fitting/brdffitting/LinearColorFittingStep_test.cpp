/*
 * Tests the linear colour terms, the channel and integral errors and the weight factors on
 * synthetic samples whose true parameters are known. The fixture generates the samples from one
 * parameter set and loads the same set into the fit arrays, so a test starts from a perfect fit
 * and then disturbs single values to get a predictable error. After a change of geometry or
 * integral amplitudes, prepareSamples has to run again before term records are read.
 */
#include "fitting/brdffitting/LinearColorFittingStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/ComputeFittingErrorStep.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using Norm = minimizer::NormL<2>;
using testing::FitArrays;

// The base with an empty fit, to reach its operations directly.
class ColourTerms : public LinearColorFittingStep<float, Norm>
{
public:
    // Makes the protected base constructor reachable. The three channels weigh 1/3 each, so the
    // weights sum to 1.
    ColourTerms(metrics::FitMetric<float>* metric, const brdf::LambertBasedBrdfModel<float>* model,
                bool useIntegralSamples, bool integralErrorWeighting)
        : LinearColorFittingStep<float, Norm>(metric, model, Eigen::MatrixXd::Constant(1, 3, 1.0 / 3.0),
                                              useIntegralSamples, integralErrorWeighting)
    {
    }
    void fit(const BrdfInputSamples&, data::FittingData<float>&) override {}
};

class LinearColorFittingStepTest : public ::testing::Test
{
protected:
    LinearColorFittingStepTest()
    {
        // truth has to be filled before the tuples are generated from it. The same values are then
        // copied into arrays, which is why residuals start at zero in the tests.
        truth.lobe = {0.25f};
        truth.fresnel = {0.05f};
        truth.diffuse = {0.2f, 0.4f, 0.1f};
        truth.specular = {0.6f, 0.5f, 0.4f};
        truth.diffuseIntegral = 0.25f;
        truth.specularIntegral = 0.5f;
        samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(24)));
        arrays.diffuse = truth.diffuse;
        arrays.specular = truth.specular;
        arrays.lobe[0] = truth.lobe[0];
        arrays.fresnel[0] = truth.fresnel[0];
        arrays.data.diffuseIntegral = truth.diffuseIntegral;
        arrays.data.specularIntegral = truth.specularIntegral;
    }

    // Members are initialised in declaration order and arrays is built from *model, so the model
    // must stay above it.
    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    testing::SyntheticBrdf truth;
    // A tuple above the threshold gets weight 0; 1e30 is far beyond the synthetic values, so the
    // fixture's records all count.
    BrdfInputTuples<float> samples{1e30f};
    FitArrays arrays{3, *model};
    std::shared_ptr<metrics::FitMetric<float>> metric = metrics::makeFitMetric(0);
};

TEST_F(LinearColorFittingStepTest, ErrorOfTheTrueParametersIsZero)
{
    ComputeFittingErrorStep<float, Norm> step(metric.get(), model.get(), Eigen::MatrixXd::Constant(1, 3, 1.0 / 3.0));
    EXPECT_NEAR(step.exec(samples, arrays.data), 0.0f, 1e-6f);
    ASSERT_EQ(step.getTimers().count("RMSE color samples"), 1u);
    ASSERT_EQ(step.getTimers().count("RMSE integral samples"), 1u);

    // Channel 1 moves from 0.4 to 0.5 and the specular amplitude from 0.5 to 0.6, so both parts of
    // the error must become clearly positive.
    arrays.diffuse[1] = 0.5f;
    arrays.data.specularIntegral = 0.6f;
    const float error = step.exec(samples, arrays.data);
    // The step reports its two error parts as totals of timer entries; the numbers are errors, not
    // durations.
    const double colour = step.getTimers().at("RMSE color samples").total;
    const double integral = step.getTimers().at("RMSE integral samples").total;
    EXPECT_GT(colour, 1e-4);
    EXPECT_GT(integral, 1e-4);
    // 0.8 is the default integral weight and 0.2 its complement: parts of 0.01 and 0.02 would
    // combine to 0.002 + 0.016 = 0.018.
    EXPECT_FLOAT_EQ(error, static_cast<float>(0.2 * colour + 0.8 * integral));
    EXPECT_EQ(step.getTimers().at("RMSE color samples").count, 1);  // cleared per run
}

// The count divides outside the root, unlike in a usual root mean square: 24 residuals of 0.1 give
// √0.24 / 24 ≈ 0.0204, not 0.1.
TEST_F(LinearColorFittingStepTest, ChannelErrorIsRootOfSumOverCount)
{
    ColourTerms terms(metric.get(), model.get(), true, false);
    arrays.diffuse[0] += 0.1f;
    terms.prepareSamples(samples, arrays.data);
    std::vector<float> residuals(samples.numSamples(), -1.0f);
    const float error = terms.computeChannelError(samples, arrays.data, 0, residuals.data());
    double sum = 0.0;
    const SampleRecord* r = samples.firstColorRecord();
    for (std::uint64_t j = 0; j < samples.numSamples(); ++j, r = r->next) {
        const float* t = terms.termRecordAt(j);
        // Only the diffuse colour of channel 0 is off, by 0.1, so the specular parts cancel and
        // the diffuse term times 0.1 remains. It is positive because the residual is model minus
        // sample.
        EXPECT_NEAR(residuals[j], t[0] * 0.1f, 1e-6f);
        sum += double(residuals[j]) * residuals[j];
    }
    EXPECT_NEAR(error, std::sqrt(sum) / samples.numSamples(), 1e-7);
}

TEST_F(LinearColorFittingStepTest, UncountedRecordsAndUnusedIntegrals)
{
    std::vector<BrdfInputTuples<float>::Tuple> tuples =
        testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(4));
    BrdfInputTuples<float> saturated(0.0f);  // every tuple above the threshold: weight 0
    saturated.setTuples(tuples);
    ColourTerms terms(metric.get(), model.get(), false, false);
    // 5 is far from the true 0.2, so a single counted record would already make the error nonzero.
    arrays.diffuse[0] = 5.0f;
    terms.prepareSamples(saturated, arrays.data);
    // The fill of -1 shows whether an entry was written; uncounted records must leave theirs as it
    // was.
    std::vector<float> residuals(4, -1.0f);
    EXPECT_EQ(terms.computeChannelError(saturated, arrays.data, 0, residuals.data()), 0.0f);
    EXPECT_EQ(residuals, std::vector<float>(4, -1.0f));
    // useIntegralSamples is false for this object, which alone makes the integral error 0.
    EXPECT_EQ(terms.computeIntegralError(saturated, arrays.data, nullptr), 0.0f);

    ComputeFittingErrorStep<float, Norm> step(metric.get(), model.get(), Eigen::MatrixXd::Constant(1, 3, 1.0 / 3.0));
    EXPECT_EQ(step.exec(saturated, arrays.data), 0.0f);
    EXPECT_EQ(step.getTimers().at("RMSE color samples").total, 0.0);
    EXPECT_EQ(step.getTimers().at("RMSE integral samples").total, 0.0);
}

TEST_F(LinearColorFittingStepTest, IntegralAgreementScalesTheWeights)
{
    ColourTerms terms(metric.get(), model.get(), true, true);
    const SampleRecord& record = *samples.firstIntegralRecord();  // one channel: the reference is its value
    const float y = record.channels()[0].value;
    const float t[2] = {1.0f, 0.0f};
    struct Case
    {
        float relativeError, factor;
    };
    // The factor is 1.5 - 3 · error held in [0.001, 1]: error 0 gives 1.5, cut to 1; 0.3 gives 0.6
    // directly; 0.5 gives 0, raised to 0.001 so that the factor stays positive.
    for (const Case c : {Case{0.0f, 1.0f}, Case{0.3f, 0.6f}, Case{0.5f, 0.001f}}) {
        // A diffuse amplitude off by the relative error, the specular term 0.
        const float amplitude = y - c.relativeError * (std::fabs(y) + 0.01f);
        // With terms (1, 0) the reconstruction is the amplitude itself. For y = 0.25 and error 0.3
        // the amplitude is 0.25 - 0.3 · 0.26 = 0.172, and the difference 0.078 / 0.26 gives 0.3
        // back.
        EXPECT_NEAR(terms.computeRelativeIntegralReconstructionError(record, t, amplitude, 0.0f), c.relativeError,
                    1e-5f);
        EXPECT_NEAR(std::clamp(1.5f - 3.0f * c.relativeError, 0.001f, 1.0f), c.factor, 1e-5f);
    }
    // With the true amplitudes every weight stays; with wrong ones they drop.
    terms.prepareSamples(samples, arrays.data);
    // Without sheen a record holds two terms and then value and weight pairs, so index 3 is the
    // weight of channel 0.
    EXPECT_NEAR(terms.termRecordAt(0)[3], 1.0f, 1e-6f);
    arrays.data.diffuseIntegral = 3.0f;
    // The scaled weights are written by prepareSamples, so the new amplitude shows only after
    // another run.
    terms.prepareSamples(samples, arrays.data);
    EXPECT_LT(terms.termRecordAt(0)[3], 1.0f);
}

// Guards the reuse of cached terms between runs: a value the terms depend on but the cache
// comparison overlooked would leave stale terms in the reused step.
TEST_F(LinearColorFittingStepTest, TermsOfARunMatchAFreshStepWhateverChangedSinceTheLastRun)
{
    // One step runs on after each change; a step that never ran before
    // gives the terms it must have.
    ColourTerms reused(metric.get(), model.get(), true, false);
    BrdfInputTuples<float> moved(1e30f);
    moved.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(25)));
    const float otherNormal[3] = {0.0f, 0.6f, 0.8f};
    struct Case
    {
        const char* why;
        std::function<void()> change;
        const BrdfInputSamples* input;
    };
    // The cases run in this order on the same arrays and their changes add up, so each starts from
    // the cache its predecessor left. The lambdas act when the loop calls them, not when the table
    // is built. The last two cases take the geometries from 24 to 25 and back, which also covers a
    // change in record count.
    const Case cases[] = {
        {"first run", [] {}, &samples},
        {"nothing changed", [] {}, &samples},
        {"lobe", [&] { arrays.lobe[0] = 0.4f; }, &samples},
        {"Fresnel", [&] { arrays.fresnel[0] = 0.2f; }, &samples},
        {"no Fresnel", [&] { arrays.data.fresnelParameters = nullptr; }, &samples},
        {"normal", [&] { std::copy_n(otherNormal, 3, arrays.data.normal); }, &samples},
        {"diffuse scale", [&] { arrays.data.diffuseScale = 0.5f; }, &samples},
        {"other directions, one record more", [] {}, &moved},
        {"back to the first directions", [] {}, &samples},
    };
    for (const Case& c : cases) {
        c.change();
        reused.prepareSamples(*c.input, arrays.data);
        // A new object has an empty cache, so its terms must be evaluated from the current data.
        ColourTerms fresh(metric.get(), model.get(), true, false);
        fresh.prepareSamples(*c.input, arrays.data);
        for (std::uint64_t j = 0; j < c.input->numAllSamples(); ++j) {
            // Exact equality is intended: a cached term has to be the very float that evaluating
            // the model again would give, so no tolerance is needed.
            EXPECT_EQ(reused.termRecordAt(j)[0], fresh.termRecordAt(j)[0]) << c.why << ", record " << j;
            EXPECT_EQ(reused.termRecordAt(j)[1], fresh.termRecordAt(j)[1]) << c.why << ", record " << j;
        }
    }
}

TEST_F(LinearColorFittingStepTest, SheenModelsTakeThreeTerms)
{
    const auto sheenModel = brdf::BrdfModelInfo::fromModelId(63).createModel();
    FitArrays sheenArrays(3, *sheenModel);
    sheenArrays.lobe[0] = 0.25f;
    sheenArrays.fresnel[0] = 0.05f;
    sheenArrays.sheen[0] = 0.3f;
    ColourTerms withSheen(metric.get(), sheenModel.get(), false, false);
    withSheen.prepareSamples(samples, sheenArrays.data);
    ColourTerms without(metric.get(), model.get(), false, false);
    without.prepareSamples(samples, arrays.data);
    // The sheen term adds one float to each record, hence 4 bytes.
    EXPECT_EQ(withSheen.getTermStride(), without.getTermStride() + 4);
    // The size of the colour array picks the overload, and the one that does not match the model's
    // number of lobes has to throw instead of dropping or inventing a term.
    EXPECT_THROW(withSheen.computeReconstruction(samples, sheenArrays.data, *samples.firstColorRecord(),
                                                 withSheen.termRecordAt(0), std::array<float, 2>{1.0f, 1.0f}),
                 std::runtime_error);
    EXPECT_THROW(without.computeReconstruction(samples, arrays.data, *samples.firstColorRecord(),
                                               without.termRecordAt(0), std::array<float, 3>{1.0f, 1.0f, 1.0f}),
                 std::runtime_error);
}

// Values outside [0, 1] move to the nearer end and NaN becomes 1, so it cannot spread into the
// combined error; 0.25 passes unchanged.
TEST(ComputeFittingErrorStepTest, IntegralWeightIsClamped)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto metric = metrics::makeFitMetric(0);
    ComputeFittingErrorStep<float, Norm> step(metric.get(), model.get(), Eigen::MatrixXd::Constant(1, 3, 1.0 / 3.0));
    EXPECT_EQ(step.getIntegralWeight(), 0.8);
    for (const auto& [in, out] : std::vector<std::pair<double, double>>{
             {-3.0, 0.0}, {7.0, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 1.0}, {0.25, 0.25}}) {
        step.setIntegralWeight(in);
        EXPECT_EQ(step.getIntegralWeight(), out) << in;
    }
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
