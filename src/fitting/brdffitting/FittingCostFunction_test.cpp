/*
 * Checks how the normal fit turns samples, fixed values and a parameter vector into residuals, and
 * whether a minimizer driven by those residuals finds known normals. The tests build a cost on the
 * fixture's model and metric, hand it samples where residuals are needed, then call setFixedValues
 * before evaluating, encoding or decoding. The early tests pin down single rules: penalties
 * without records, decoding, the parameter count and the residual formula. The last two run the
 * whole path, from synthetic samples through dataToParameters and the minimizer back to
 * parametersToData, and compare the result with the truth.
 */
#include "fitting/brdffitting/FittingCostFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/InMemoryInputData.h"
#include "minimizer/NonlinearMinimizerFactory.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::FitArrays;

// Holds what the cost functions borrow. Each test creates its cost locally from raw pointers to
// these members, so model and metric outlive it.
class NormalFitCostFunctionTest : public ::testing::Test
{
protected:
    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    std::shared_ptr<metrics::FitMetric<float>> metric = metrics::makeFitMetric(0);
};

TEST_F(NormalFitCostFunctionTest, WithoutIntegralRecordsOnlyPenaltiesRemain)
{
    // No records at all, so the two blocks counted below are the diffuse and the specular penalty.
    const BrdfInputSamples empty(0, 0, -1);
    FitArrays arrays(1, *model);
    arrays.lobe[0] = 0.2f;
    arrays.fresnel[0] = 0.05f;
    for (const bool fitAmplitudes : {false, true}) {
        NormalFitCostFunction<float> cost(model.get(), metric.get(), false, fitAmplitudes, fitAmplitudes);
        cost.setSamplesAndDirections(empty);
        cost.setFixedValues(0.5f, 0.5f, 0.0f, arrays.data.lobeParameters, arrays.data.fresnelParameters, 1.0f, 0.0f,
                            nullptr);
        EXPECT_EQ(cost.getNumBlocks(), 2);
        // Amplitudes far outside their bounds in internal form.
        const float p[4] = {0.0f, 0.0f, 50.0f, -50.0f};
        cost.setParameters(p);
        // Starting at -1 makes a residual that was never written fail both the greater-than-zero
        // and the equal-to-zero check.
        float residuals[2] = {-1.0f, -1.0f};
        cost.getAllResiduals(residuals, 1);
        if (fitAmplitudes) {
            EXPECT_GT(residuals[0], 0.0f);
            EXPECT_GT(residuals[1], 0.0f);
        } else {
            // With fixed amplitudes there is nothing to push back into bounds, so both penalties
            // must be exactly zero and not merely small.
            EXPECT_EQ(residuals[0], 0.0f);
            EXPECT_EQ(residuals[1], 0.0f);
        }
        // Asking for a single block throws when there are no records, although getNumBlocks still
        // reports 2.
        EXPECT_THROW(cost.getBlockResiduals(0, residuals), std::runtime_error);
    }
}

TEST_F(NormalFitCostFunctionTest, DecodingNormalsAndEnergy)
{
    NormalFitCostFunction<float> cost(model.get(), metric.get(), false, true, true);
    FitArrays arrays(1, *model);
    // F0 is 1 and the amplitudes encoded below sum to 0.8 + 0.5 = 1.3, above the limit of 1.
    arrays.fresnel[0] = 1.0f;
    cost.setFixedValues(0.0f, 0.0f, 0.0f, arrays.data.lobeParameters, arrays.data.fresnelParameters, 1.0f, 0.0f,
                        nullptr);
    float p[4];
    cost.dataToParameters(arrays.data, 0.8f, 0.5f, 0.0f, p);
    float normal[3], d, s, r;
    // True reports that the amplitudes were rescaled. Both are divided by the sum 1.3, giving
    // about 0.615 and 0.385, so their ratio survives.
    EXPECT_TRUE(cost.parametersToData(p, normal, d, s, r));
    EXPECT_NEAR(d, 0.8f / 1.3f, 1e-5f);
    EXPECT_NEAR(s, 0.5f / 1.3f, 1e-5f);
    EXPECT_EQ(normal[2], 1.0f);

    // The parameters hold ten times x and y, so 30 and 40 decode to (3, 4). That leaves no room
    // for a positive z: z becomes 0 and xy is shortened to unit length, (0.6, 0.8).
    p[0] = 30.0f;  // |normal xy| = 5 > 1
    p[1] = 40.0f;
    cost.parametersToData(p, normal, d, s, r);
    EXPECT_EQ(normal[2], 0.0f);
    EXPECT_NEAR(normal[0], 0.6f, 1e-6f);
    EXPECT_NEAR(normal[1], 0.8f, 1e-6f);
}

TEST_F(NormalFitCostFunctionTest, RotationIsNotFittedForNearlyIsotropicLobes)
{
    const auto anisotropic = brdf::BrdfModelInfo::fromModelId(46).createModel();
    NormalFitCostFunction<float> cost(anisotropic.get(), metric.get(), true, true, true);
    // Two for the normal, two amplitudes and the rotation.
    EXPECT_EQ(cost.numParameters(), 5);
    const float isotropic[2] = {0.2f, 0.2f}, elongated[2] = {0.2f, 0.3f}, flat[2] = {0.0f, 0.3f};
    // Equal lobe values drop the rotation from the vector. The decision is made anew on every
    // call, so the count returns to 5 with the next lobe; buffers sized before setFixedValues may
    // therefore have the wrong length.
    cost.setFixedValues(0, 0, 0, isotropic, nullptr, 1, 0, nullptr);
    EXPECT_EQ(cost.numParameters(), 4);
    cost.setFixedValues(0, 0, 0, elongated, nullptr, 1, 0, nullptr);
    EXPECT_EQ(cost.numParameters(), 5);
    // A zero in the first lobe value must still count as anisotropic.
    cost.setFixedValues(0, 0, 0, flat, nullptr, 1, 0, nullptr);
    EXPECT_EQ(cost.numParameters(), 5);
}

TEST_F(NormalFitCostFunctionTest, RecordResidualIsTheLightWeightedPrediction)
{
    using svbrdffitting::SampleIndex;
    ::KELMIRO::fitting::testing::InMemoryInputData input(1, 1, 1, 1);
    svbrdffitting::SampleLight light;
    light.directions = {testing::direction(20.0f, 0.0f), testing::direction(40.0f, 90.0f)};
    light.intensities = {0.25f, 0.5f};
    ::KELMIRO::fitting::testing::InMemoryInputData::Entry entry;
    entry.view = testing::direction(30.0f, 180.0f);
    entry.light = light;
    entry.values = {0.1f};
    const SampleIndex index{0, 0, 0, 0, svbrdffitting::Luminance, svbrdffitting::Area};
    input.add(index, entry);
    BrdfInputSamples samples(0, 0, -1);
    samples.setSamples(input, {index}, true);
    // Both lights belong to one measured value, so they must end up in one integral record and
    // yield one residual.
    ASSERT_EQ(samples.numIntegralSamples(), 1u);

    FitArrays arrays(1, *model);
    arrays.lobe[0] = 0.3f;
    arrays.fresnel[0] = 0.05f;
    NormalFitCostFunction<float> cost(model.get(), metric.get(), false, false, false);
    cost.setSamplesAndDirections(samples);
    cost.setFixedValues(0.4f, 0.3f, 0.0f, arrays.data.lobeParameters, arrays.data.fresnelParameters, 1.0f, 0.0f,
                        nullptr);
    // Zero x and y mean the vertical normal, which the direct evaluation below uses too. The
    // amplitudes are not fitted here and come from setFixedValues.
    const float p[2] = {0.0f, 0.0f};
    cost.setParameters(p);
    // One record residual followed by the two penalties.
    float residuals[3];
    cost.getAllResiduals(residuals, 1);

    const SampleRecord& record = *samples.firstIntegralRecord();
    ASSERT_EQ(record.numLights, 2u);
    const float normal[3] = {0, 0, 1}, d = 0.4f, s = 0.3f;
    // The expected value is built by calling the model directly for each light. Directions and
    // weights are read back from the record, so the check does not depend on how setSamples
    // derives them from the intensities.
    float prediction = 0.0f;
    for (std::uint32_t j = 0; j < 2; ++j) {
        float v = 0.0f;
        model->evaluate(normal, 0.0f, &d, &s, arrays.lobe.data(), arrays.fresnel.data(), record.lights()[j].direction,
                        record.view, &v, 1);
        prediction += v * record.lights()[j].weight;
    }
    const SampleChannel c = record.channels()[0];
    EXPECT_NEAR(residuals[0], (prediction - c.value) * c.weight, 1e-6f);
}

TEST_F(NormalFitCostFunctionTest, MinimizerRecoversATiltedNormal)
{
    testing::SyntheticBrdf truth;
    const float tilt = 10.0f * 3.14159265f / 180.0f;
    // (0.6, 0.8) has length 1, so the tilted normal is of unit length without further scaling.
    truth.normal = {std::sin(tilt) * 0.6f, std::sin(tilt) * 0.8f, std::cos(tilt)};
    truth.lobe = {0.25f};
    truth.fresnel = {0.05f};
    truth.diffuse = {0.3f};
    truth.specular = {0.6f};
    truth.diffuseIntegral = 0.3f;
    truth.specularIntegral = 0.6f;
    const auto samples = testing::tupleSamples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(60)));
    FitArrays arrays(1, *model);
    // Lobe and F0 are held at their true values, leaving the normal and the two amplitudes to be
    // found.
    arrays.lobe[0] = 0.25f;
    arrays.fresnel[0] = 0.05f;

    NormalFitCostFunction<float> cost(model.get(), metric.get(), false, true, true);
    cost.setSamplesAndDirections(samples);
    cost.setFixedValues(0.2f, 0.4f, 0.0f, arrays.data.lobeParameters, arrays.data.fresnelParameters, 1.0f, 0.0f,
                        nullptr);
    // Sized after setFixedValues, since that call settles the parameter count.
    std::vector<float> p(cost.numParameters());
    cost.dataToParameters(arrays.data, 0.2f, 0.4f, 0.0f, p.data());
    auto minimizer = minimizer::createNonlinearMinimizer<float>(2, &cost, cost.numParameters(), 1, nullptr, 1);
    // The minimizer works in place: p enters as the start and leaves as the solution.
    minimizer->minimize(p.data(), nullptr, nullptr, 1e-10f, 500);
    float normal[3], d, s, r;
    cost.parametersToData(p.data(), normal, d, s, r);
    // Rounding can lift the dot product of two nearly equal unit vectors just above 1, where acos
    // gives NaN; the clamp prevents that.
    const float angle = std::acos(std::min(1.0f, normal[0] * truth.normal[0] + normal[1] * truth.normal[1] +
                                                     normal[2] * truth.normal[2]));
    EXPECT_LT(angle * 180.0f / 3.14159265f, 0.5f);
    EXPECT_NEAR(d, 0.3f, 1e-3f);
    EXPECT_NEAR(s, 0.6f, 1e-2f);
}

// With the lobe and F0 free the normal fit no longer depends on a lobe
// fitted at a wrong normal: from the vertical normal, a lobe less than half
// the truth and F0 1 it lands on the truth.
TEST_F(NormalFitCostFunctionTest, WithLobeAndFresnelFreeRecoversAllFromAWrongStart)
{
    testing::SyntheticBrdf truth;
    const float tilt = 8.0f * 3.14159265f / 180.0f;
    truth.normal = {std::sin(tilt) * 0.6f, -std::sin(tilt) * 0.8f, std::cos(tilt)};
    truth.lobe = {0.22f};
    truth.fresnel = {0.05f};
    truth.diffuse = {0.3f};
    truth.specular = {0.6f};
    truth.diffuseIntegral = 0.3f;
    truth.specularIntegral = 0.6f;
    const auto samples = testing::tupleSamples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(64)));
    FitArrays arrays(1, *model);
    arrays.lobe[0] = 0.1f;
    arrays.fresnel[0] = 1.0f;

    NormalFitCostFunction<float> cost(model.get(), metric.get(), false, true, true, true, true);
    // Two for the normal, two amplitudes, one lobe parameter and F0.
    ASSERT_EQ(cost.numParameters(), 6);
    cost.setSamplesAndDirections(samples);
    // Freeing the lobe and F0 adds two blocks to the two amplitude penalties, hence 4 beyond the
    // records.
    EXPECT_EQ(cost.getNumBlocks(), static_cast<std::int64_t>(samples.numIntegralSamples()) + 4);
    cost.setFixedValues(0.2f, 0.4f, 0.0f, arrays.data.lobeParameters, arrays.data.fresnelParameters, 1.0f, 0.0f,
                        nullptr);
    std::vector<float> p(cost.numParameters());
    // The start for the lobe and F0 comes from the fixed values set above, 0.1 and 1, while the
    // normal starts vertical.
    cost.dataToParameters(arrays.data, 0.2f, 0.4f, 0.0f, p.data());
    auto minimizer = minimizer::createNonlinearMinimizer<float>(2, &cost, cost.numParameters(), 1, nullptr, 1);
    minimizer->minimize(p.data(), nullptr, nullptr, 1e-10f, 500);
    float normal[3], d, s, r, lobe = 0.0f, f0 = 0.0f;
    // With the lobe and F0 free, their fitted values are returned through the last two pointers;
    // the arrays given to setFixedValues are not what is checked.
    cost.parametersToData(p.data(), normal, d, s, r, &lobe, &f0);
    const float angle = std::acos(std::min(1.0f, normal[0] * truth.normal[0] + normal[1] * truth.normal[1] +
                                                     normal[2] * truth.normal[2]));
    EXPECT_LT(angle * 180.0f / 3.14159265f, 0.1f);
    EXPECT_NEAR(d, 0.3f, 0.3f * 0.01f);
    EXPECT_NEAR(lobe, 0.22f, 0.22f * 0.01f);
    // The product of specular amplitude and F0 is checked, 0.6 × 0.05 = 0.03 within 2 %, and
    // neither factor alone, so a different split between the two still passes.
    EXPECT_NEAR(s * f0, 0.6f * 0.05f, 0.6f * 0.05f * 0.02f);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
