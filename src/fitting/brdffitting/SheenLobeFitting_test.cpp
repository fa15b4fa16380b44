/*
 * Tests the sheen fit on samples evaluated from the same model that is fitted, so the known
 * parameters serve as targets. A typical test draws samples from the fixture's values, fills the
 * data with a chosen start, builds a cost function with the wanted fit flags and runs one step.
 * The last two tests call the cost function directly, to check which values init demands and where
 * the penalties read their parameters.
 */
#include "fitting/brdffitting/SheenLobeFitting.h"

#include <gtest/gtest.h>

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
using SheenStep = NonlinearSheenLobeFitStep<float>;

// GGX with a Charlie sheen; samples made from known parameters.
class SheenLobeFitTest : public ::testing::Test
{
protected:
    // Reads diffuse, specular, lobe and f0 from the fixture when called, so a test that wants
    // other true values changes the members first.
    void makeSamples(float sheenAmplitude, float sheenRoughness, int count = 80)
    {
        std::vector<BrdfInputTuples<float>::Tuple> tuples;
        for (const auto& [view, light] : testing::hemisphereGeometries(count)) {
            float value = 0.0f;
            model->evaluateSampleBatch(&value, 1, normal, 0.0f, &diffuse, &specular, lobe, &f0, light.data(),
                                       view.data(), 1.0f, &sheenAmplitude, &sheenRoughness);
            tuples.push_back(testing::tuple(view, light, value, {value}));
        }
        samples.setTuples(tuples);
    }
    // Everything but the sheen starts at the fixture's values; a test that needs another start
    // shifts them afterwards.
    void startFrom(FitArrays& arrays, float sheenAmplitude, float sheenRoughness)
    {
        std::copy(lobe, lobe + 2, arrays.lobe.begin());
        arrays.fresnel[0] = f0;
        arrays.sheen[0] = sheenRoughness;
        arrays.data.sheenIntegral = sheenAmplitude;
        arrays.data.diffuseIntegral = diffuse;
        arrays.data.specularIntegral = specular;
    }
    // The minimizer is sized by numParameters() and gets a raw pointer to the cost, which the step
    // keeps alive. The false is requireImprovement, so any drop in the error is accepted; the last
    // argument turns on both priors.
    std::unique_ptr<SheenStep> makeStep(std::shared_ptr<SheenLobeFitCostFunction<float>> cost, bool priors = false)
    {
        lm = minimizer::createNonlinearMinimizer<float>(2, cost.get(), cost->numParameters(), 1, nullptr, 1);
        return std::make_unique<SheenStep>(cost, lm, model->getNumberOfLobeParameters(),
                                      model->getNumberOfFresnelParameters(),
                                      model->getNumberOfSheenLobeParameters(), 1e-10f, 300, false, priors, priors);
    }

    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(63).createModel();
    std::shared_ptr<metrics::FitMetric<float>> metric = metrics::makeFitMetric(0);
    std::shared_ptr<minimizer::NonlinearMinimizer<float>> lm;
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    float diffuse = 0.3f;
    float specular = 0.4f;
    float lobe[2] = {0.2f, 1.0f};
    float f0 = 0.04f;
    BrdfInputTuples<float> samples{1e30f};
};

TEST_F(SheenLobeFitTest, RecoversSheenAmplitudeAndRoughness)
{
    makeSamples(0.3f, 0.5f);
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.15f, 0.3f);
    auto cost = std::make_shared<SheenLobeFitCostFunction<float>>(model.get(), metric.get(), false, false, false,
                                                                  false, false, false);
    EXPECT_EQ(cost->numParameters(), 2);
    EXPECT_EQ(model->getNumberOfSheenLobeParameters(), 1);
    auto step = makeStep(cost);
    step->exec(samples, arrays.data);
    EXPECT_TRUE(step->hasImproved());
    EXPECT_NEAR(arrays.data.sheenIntegral, 0.3f, 0.003f);
    EXPECT_NEAR(arrays.sheen[0], 0.5f, 0.005f);
    // Held values pass through the fixed copies in parametersToData and must come back as they
    // went in.
    EXPECT_FLOAT_EQ(arrays.data.specularIntegral, specular);
    EXPECT_FLOAT_EQ(arrays.lobe[0], lobe[0]);
}

TEST_F(SheenLobeFitTest, RecoversSheenWithTheSpecularGroup)
{
    makeSamples(0.3f, 0.5f, 120);
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.2f, 0.4f);
    // The freed lobe and specular amplitude are moved off their true 0.2 and 0.4 so that the fit
    // has to find them.
    arrays.lobe[0] = 0.25f;
    arrays.data.specularIntegral = 0.35f;
    auto cost = std::make_shared<SheenLobeFitCostFunction<float>>(model.get(), metric.get(), true, true, true,
                                                                  false, false, false);
    // Amplitude and roughness of the sheen, diffuse, specular and the two lobe values make 6.
    EXPECT_EQ(cost->numParameters(), 2 + 1 + 1 + model->getNumberOfLobeParameters());
    auto step = makeStep(cost);
    step->exec(samples, arrays.data);
    EXPECT_NEAR(arrays.data.sheenIntegral, 0.3f, 0.003f);
    EXPECT_NEAR(arrays.sheen[0], 0.5f, 0.005f);
    EXPECT_NEAR(arrays.lobe[0], 0.2f, 0.002f);
}

TEST_F(SheenLobeFitTest, ErrorOfAnotherStepDoesNotDiscardTheFit)
{
    // The error a previous step left in the data is in other units; the
    // start is judged by the sheen cost itself.
    makeSamples(0.3f, 0.5f);
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.15f, 0.3f);
    // Far below what the fit can reach: a step comparing against it would throw its result away.
    arrays.data.error = 1e-30f;
    auto step = makeStep(std::make_shared<SheenLobeFitCostFunction<float>>(model.get(), metric.get(), false, false,
                                                                          false, false, false, false));
    step->exec(samples, arrays.data);
    EXPECT_TRUE(step->hasImproved());
    EXPECT_NEAR(arrays.data.sheenIntegral, 0.3f, 0.003f);
    EXPECT_NEAR(arrays.sheen[0], 0.5f, 0.005f);
}

TEST_F(SheenLobeFitTest, SheenOnlyHoldsTheSpecularAtZero)
{
    // Data without a specular term: sheen-only mode describes it exactly.
    specular = 0.0f;
    makeSamples(0.3f, 0.5f);
    // Back to 0.4 so that the data starts with a specular amplitude; the final 0 then has to come
    // from the step.
    specular = 0.4f;
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.15f, 0.3f);
    auto cost = std::make_shared<SheenLobeFitCostFunction<float>>(model.get(), metric.get(), true, true, true, true,
                                                                  false, true);
    // The specular, lobe and Fresnel flags are set but do not count: diffuse, sheen amplitude and
    // roughness give 3.
    EXPECT_EQ(cost->numParameters(), model->getNumberOfSheenLobeParameters() + 2);
    auto step = makeStep(cost);
    step->exec(samples, arrays.data);
    EXPECT_TRUE(step->hasImproved());
    EXPECT_EQ(arrays.data.specularIntegral, 0.0f);
    EXPECT_NEAR(arrays.data.sheenIntegral, 0.3f, 0.003f);
    EXPECT_NEAR(arrays.data.diffuseIntegral, 0.3f, 0.003f);
    EXPECT_FLOAT_EQ(arrays.lobe[0], lobe[0]);
}

TEST_F(SheenLobeFitTest, VanishingSheenResetsTheSheenLobe)
{
    makeSamples(0.0f, 0.5f);
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.0f, 0.3f);  // started at 0.001
    auto cost = std::make_shared<SheenLobeFitCostFunction<float>>(model.get(), metric.get(), false, false, false,
                                                                  false, false, false);
    auto step = makeStep(cost, true);
    step->exec(samples, arrays.data);
    // Exactly 0, as an amplitude of up to 0.001 is replaced by 0. The roughness goes back to the
    // start's 0.3 and not to the 0.5 passed to makeSamples.
    EXPECT_EQ(arrays.data.sheenIntegral, 0.0f);
    EXPECT_FLOAT_EQ(arrays.sheen[0], 0.3f);
}

TEST_F(SheenLobeFitTest, FixedParametersNeedValues)
{
    makeSamples(0.3f, 0.5f, 10);
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.3f, 0.5f);
    const std::string tail = " is kept fixed but no input value is supplied in call to init()!";
    struct Case
    {
        bool nullDiffuse, nullSpecular, nullLobe, nullFresnel;
        std::string message;
    };
    // Exactly one null per row, so the message has to name that value.
    const Case cases[] = {
        {true, false, false, false, "diffuse coefficient"},
        {false, true, false, false, "specular coefficient"},
        {false, false, true, false, "specular lobe"},
        {false, false, false, true, "Fresnel parameter"},
    };
    for (const Case& c : cases) {
        // A new object for each row: Fresnel values stay stored between init calls, so a reused
        // object would accept the null of the last row.
        SheenLobeFitCostFunction<float> cost(model.get(), metric.get(), false, false, false, false, false, false);
        try {
            cost.init(samples, arrays.data, 0.0f, c.nullDiffuse ? nullptr : &diffuse,
                      c.nullSpecular ? nullptr : &specular, c.nullLobe ? nullptr : lobe,
                      c.nullFresnel ? nullptr : &f0, 1.0f);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "Bad SheenLobeFitCostFunction: " + c.message + tail);
        }
    }
    // With these four groups fitted no held value is needed; the rotation, though held, is passed
    // by value.
    SheenLobeFitCostFunction<float> free(model.get(), metric.get(), true, true, true, true, false, false);
    EXPECT_NO_THROW(free.init(samples, arrays.data, 0.0f, nullptr, nullptr, nullptr, nullptr, 1.0f));
    EXPECT_EQ(free.getNumBlocks(), 10 + 6);
}

TEST_F(SheenLobeFitTest, FresnelPenaltyReadsTheEntriesAfterTheLobe)
{
    makeSamples(0.3f, 0.5f, 12);
    FitArrays arrays(1, *model);
    startFrom(arrays, 0.3f, 0.5f);
    SheenLobeFitCostFunction<float> cost(model.get(), metric.get(), true, true, true, true, false, false);
    cost.init(samples, arrays.data, 0.0f, nullptr, nullptr, nullptr, nullptr, 1.0f);
    // Larger than the 7 entries used: sheen 2, diffuse 1, specular 1, lobe 2, Fresnel 1.
    std::vector<float> p(16, 0.0f);
    cost.dataToParameters(arrays.data, p.data());
    // sheen amplitude, sheen lobe, diffuse, specular, lobe (2), Fresnel
    p[4 + model->getNumberOfLobeParameters()] = 1e4f;
    // Index 4 + 2 = 6, set above, is the Fresnel entry, pushed far out of its range. setParameters
    // keeps the pointer, so p must outlive the evaluation.
    cost.setParameters(p.data());
    std::vector<float> r(static_cast<std::size_t>(cost.getNumBlocks()));
    cost.getAllResiduals(r.data(), 1);
    // The 12 record residuals come first. Entries 12 to 16 are the penalties for sheen amplitude,
    // sheen lobe, diffuse, specular and lobe, which stay 0, and 17 is Fresnel. Reading the Fresnel
    // penalty from the lobe's position would miss the changed entry.
    for (int i = 12; i < 17; ++i)
        EXPECT_EQ(r[i], 0.0f) << i;
    EXPECT_GT(r[17], 0.0f);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
