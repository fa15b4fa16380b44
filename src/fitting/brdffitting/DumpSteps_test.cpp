/*
 * Checks the dump steps by running them on a small fit and reading back the text they write. The
 * fixture sets up a model, parameter arrays and two samples; the tests then point the fitting data
 * at a string stream, run a step and split its line at the tabs. Field positions are worked out
 * from the model's own parameter counts, and predictions are compared with a direct evaluation of
 * the model.
 */
#include "fitting/brdffitting/DumpSteps.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/testing/FittingTesting.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::direction;
using testing::tuple;

// A trailing empty field would be lost, since std::getline yields nothing after a final tab.
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

class DumpStepsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every amplitude is different, so a swapped channel or a mix-up of diffuse and specular
        // shows in the fields.
        arrays.diffuse = {0.1f, 0.2f, 0.3f};
        arrays.specular = {0.4f, 0.5f, 0.6f};
        model->initDefaultLobeParameters(arrays.lobe.data());
        // 0.125, 0.25 and 0.75 are exact in binary, so they can be compared for equality and print
        // without rounding.
        arrays.data.error = 0.125f;
        arrays.data.diffuseIntegral = 0.25f;
        arrays.data.specularIntegral = 0.75f;
        arrays.data.normal[0] = 0.0f;
        arrays.data.normal[1] = 0.0f;
        arrays.data.normal[2] = 1.0f;
    }

    // The model value of a point-light record with amplitudes d and s.
    float expected(const SampleRecord& r, float d, float s) const
    {
        // Looks at the first light only, so it matches the step's sum just for records with a
        // single light.
        float v = 0.0f;
        model->evaluateSampleBatch(&v, 1, arrays.data.normal, 0.0f, &d, &s, arrays.data.lobeParameters,
                                   arrays.data.fresnelParameters, r.lights()[0].direction, r.view, 1.0f, nullptr,
                                   nullptr);
        return v * r.lights()[0].weight;
    }

    // Must be declared before arrays, whose initialiser dereferences it; members are built in
    // order of declaration.
    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    testing::FitArrays arrays{3, *model};
    BrdfInputTuples<float> samples = testing::tupleSamples(
        {tuple(direction(30, 0), direction(30, 180), 0.5f, {0.2f, 0.3f, 0.4f}),
         tuple(direction(50, 90), direction(20, 200), 0.3f, {0.1f, 0.1f, 0.2f})});
};

TEST_F(DumpStepsTest, WithoutAStepsFileNothingIsWrittenAndTheErrorStays)
{
    StreamDumpStep<float> colour("c", model.get());
    StreamDumpIntegralStep<float> integral("i", model.get());
    MatlabDataDumpStep<float> matlab;
    EXPECT_EQ(colour.exec(samples, arrays.data), 0.125f);
    EXPECT_EQ(integral.exec(samples, arrays.data), 0.125f);
    EXPECT_EQ(matlab.exec(samples, arrays.data), 0.125f);
    std::ostringstream failed;
    // A stream that exists but has failed must be treated like a missing one.
    failed.setstate(std::ios::badbit);
    arrays.data.stepsStream = &failed;
    EXPECT_EQ(colour.exec(samples, arrays.data), 0.125f);
    EXPECT_TRUE(failed.str().empty());
}

TEST_F(DumpStepsTest, ColourLineHoldsParametersAndOnePredictionPerRecordAndChannel)
{
    std::ostringstream out;
    arrays.data.stepsStream = &out;
    StreamDumpStep<float> step("lobe", model.get());
    step.exec(samples, arrays.data);
    ASSERT_EQ(out.str().back(), '\n');
    // The final newline is cut off so that it does not stick to the last number.
    const auto f = splitTabs(out.str().substr(0, out.str().size() - 1));
    const int nL = model->getNumberOfLobeParameters();
    const int nF = model->getNumberOfFresnelParameters();
    // Seven leading fields, three diffuse and three specular values, the lobe and Fresnel
    // parameters, the record count, then two records times three channels.
    ASSERT_EQ(f.size(), 7u + 6u + nL + nF + 1u + 2u * 3u);
    EXPECT_EQ(f[0], "lobe");
    EXPECT_EQ(f[1], "0.125");
    EXPECT_EQ(f[2], "3");
    EXPECT_EQ(f[3], std::to_string(nL));
    EXPECT_EQ(f[4], std::to_string(nF));
    EXPECT_EQ(f[5], "0 0 1");
    // Fields 7 to 9 hold the diffuse colour and 10 to 12 the specular one, so 7 and 12 are the two
    // ends of the amplitude block.
    EXPECT_EQ(f[7], "0.1");
    EXPECT_EQ(f[12], "0.6");
    // Index of the record count; the prediction for record k and channel c is at n + 1 + 3k + c,
    // so the last one is n + 6.
    const std::size_t n = 13 + nL + nF;
    EXPECT_EQ(f[n], "2");
    const SampleRecord* r = samples.firstColorRecord();
    // The comparison needs a tolerance because the stream prints only six significant digits by
    // default.
    for (int k = 0; k < 2; ++k, r = r->next)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(std::stof(f[n + 1 + 3 * k + c]), expected(*r, arrays.diffuse[c], arrays.specular[c]), 1e-5f)
                << "record " << k << " channel " << c;
}

TEST_F(DumpStepsTest, IntegralLineUsesTheIntegrals)
{
    std::ostringstream out;
    arrays.data.stepsStream = &out;
    StreamDumpIntegralStep<float> step("normal_iter", model.get());
    step.exec(samples, arrays.data);
    const auto f = splitTabs(out.str().substr(0, out.str().size() - 1));
    const int nL = model->getNumberOfLobeParameters();
    const int nF = model->getNumberOfFresnelParameters();
    // One diffuse and one specular integral replace the six colour values, and each of the two
    // records has a single prediction.
    ASSERT_EQ(f.size(), 7u + 2u + nL + nF + 1u + 2u);
    EXPECT_EQ(f[2], "1");
    EXPECT_EQ(f[7], "0.25");
    EXPECT_EQ(f[8], "0.75");
    EXPECT_EQ(f[9 + nL + nF], "2");
    const SampleRecord* r = samples.firstIntegralRecord();
    EXPECT_NEAR(std::stof(f[10 + nL + nF]), expected(*r, 0.25f, 0.75f), 1e-5f);
}

TEST_F(DumpStepsTest, AModelWithoutFresnelGivesNoFresnelColumns)
{
    const auto phong = brdf::BrdfModelInfo::fromModelId(0).createModel();
    ASSERT_EQ(phong->getNumberOfFresnelParameters(), 0);
    // Separate arrays are needed because the fixture's are sized for its own model.
    testing::FitArrays plain(3, *phong);
    phong->initDefaultLobeParameters(plain.lobe.data());
    std::ostringstream out;
    plain.data.stepsStream = &out;
    StreamDumpIntegralStep<float> step("x", phong.get());
    step.exec(samples, plain.data);
    const auto f = splitTabs(out.str().substr(0, out.str().size() - 1));
    EXPECT_EQ(f[4], "0");
    EXPECT_EQ(f.size(), 7u + 2u + phong->getNumberOfLobeParameters() + 1u + 2u);
}

TEST_F(DumpStepsTest, MatlabDumpSharesTheWeightsOfAnotherStep)
{
    StreamDumpStep<float> weighted("w", model.get());
    weighted.getStepWeights().addWeight(std::make_shared<BrdfSampleWeightPointVsAreaLight>());
    MatlabDataDumpStep<float> dump(&weighted);
    ASSERT_EQ(dump.getStepWeights().weights.size(), 1u);
    // Compares the pointers, so an equal but cloned weight would fail here.
    EXPECT_EQ(dump.getStepWeights().weights[0], weighted.getStepWeights().weights[0]);
    EXPECT_EQ(dump.exec(samples, arrays.data), 0.125f);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
