/*
 * Tests the parameter layout and the residuals of ColorFitCostFunction with models 45 and 63 and
 * equal channel weights of 1/3. The residual tests follow the order the class needs: setup,
 * packParameters, setParameters, then getAllResiduals into a buffer of getNumBlocks blocks of
 * three floats. Their measurements are either generated from known colours, so that the residuals
 * must vanish, or set to zero, so that the residual shows the prediction itself.
 */
#include "fitting/brdffitting/ColorFitCostFunction.h"

#include <gtest/gtest.h>

#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/InMemoryInputData.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::direction;
using testing::tuple;

// With weights of 1/3 the diffuse colours may reach 3, so the 2.5 used below stays inside the
// bounds.
const Eigen::MatrixXd thirds = Eigen::MatrixXd::Constant(1, 3, 1.0 / 3.0);

TEST(ColorFitCostFunctionTest, ParameterAndBlockCountsFollowSpecularModeAndSheen)
{
    const auto metric = metrics::makeFitMetric(0);
    BrdfInputTuples<float> samples = testing::tupleSamples(
        {tuple(direction(30, 0), direction(30, 180), 0.5f, {0.2f, 0.3f, 0.4f}),
         tuple(direction(50, 90), direction(20, 200), 0.3f, {0.1f, 0.1f, 0.2f})});
    struct Case
    {
        int modelId;
        bool white, fix;
        int parameters;
        std::int64_t blocks;
    };
    // Model 45 has no sheen lobe, model 63 has one. Two samples give 2 + 2 blocks without and 2 +
    // 3 with sheen. Three channels give 3 diffuse parameters plus 3, 1 or 0 specular ones, and 3
    // more for sheen.
    for (const Case& c : {Case{45, false, false, 6, 4}, Case{45, true, false, 4, 4}, Case{45, false, true, 3, 4},
                          Case{63, true, false, 7, 5}}) {
        const auto model = brdf::BrdfModelInfo::fromModelId(c.modelId).createModel();
        testing::FitArrays arrays(3, *model);
        ColorFitCostFunction<float> f(model.get(), metric.get());
        f.setup(samples, arrays.data, thirds, c.white, c.fix, 1.0f);
        EXPECT_EQ(f.numParameters(), c.parameters) << c.modelId << " " << c.white << c.fix;
        EXPECT_EQ(f.getNumBlocks(), c.blocks) << c.modelId;
    }
}

TEST(ColorFitCostFunctionTest, WhiteSpecularPacksTheLuminance)
{
    const auto metric = metrics::makeFitMetric(0);
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    testing::FitArrays arrays(3, *model);
    // No samples are needed, since packing and unpacking do not look at them.
    BrdfInputTuples<float> samples = testing::tupleSamples({});
    ColorFitCostFunction<float> f(model.get(), metric.get());
    f.setup(samples, arrays.data, thirds, true, false, 1.0f);
    const float diffuse[3] = {0.1f, 0.5f, 2.5f};
    const float specular[3] = {0.2f, 0.4f, 0.6f};
    float x[4];
    f.packParameters(x, diffuse, specular, nullptr);
    float d[3], s[3];
    f.unpackParameters(x, d, s, nullptr);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(d[c], diffuse[c], 1e-5f);
        // All three channels return the luminance (0.2 + 0.4 + 0.6) / 3 = 0.4.
        EXPECT_NEAR(s[c], 0.4f, 1e-6f);
    }
}

TEST(ColorFitCostFunctionTest, ResidualsOfTheTrueColoursVanishAndDiffuseScaleActsInTheEvaluationOnly)
{
    const auto metric = metrics::makeFitMetric(0);
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    testing::SyntheticBrdf truth;
    truth.lobe = {0.25f};
    truth.fresnel = {0.05f};
    truth.diffuse = {0.2f, 0.4f, 0.1f};
    truth.specular = {0.6f, 0.5f, 0.4f};
    BrdfInputTuples<float> samples(1e30f);
    samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(6)));
    metric->init(samples);
    testing::FitArrays arrays(3, *model);
    arrays.lobe[0] = truth.lobe[0];
    arrays.fresnel[0] = truth.fresnel[0];
    // setup copies the specular colours, so they have to be in place before it runs.
    arrays.specular = truth.specular;
    ColorFitCostFunction<float> f(model.get(), metric.get());
    f.setup(samples, arrays.data, thirds, false, true, 1.0f);
    std::vector<float> x(3);
    // The null specular pointer is allowed because the specular colours are fixed.
    f.packParameters(x.data(), truth.diffuse.data(), nullptr, nullptr);
    f.setParameters(x.data());
    // Starting at 7 makes any residual that is not written stand out, including those of the two
    // trailing blocks.
    std::vector<float> r(3 * f.getNumBlocks(), 7.0f);
    f.getAllResiduals(r.data(), 3);
    for (const float v : r)
        EXPECT_NEAR(v, 0.0f, 1e-6f);

    // Twice the diffuse colours at scale 0.5 predict the same values.
    const std::vector<float> doubled = {0.4f, 0.8f, 0.2f};
    // The scale enters through setup alone, hence the second call; 0.5 · 0.8 gives back the true
    // 0.4.
    f.setup(samples, arrays.data, thirds, false, true, 0.5f);
    f.packParameters(x.data(), doubled.data(), nullptr, nullptr);
    f.setParameters(x.data());
    f.getAllResiduals(r.data(), 3);
    for (const float v : r)
        EXPECT_NEAR(v, 0.0f, 1e-6f);
    float d[3], s[3];
    f.unpackParameters(x.data(), d, s, nullptr);
    EXPECT_NEAR(d[1], 0.8f, 1e-5f) << "the unpacked colours are not scaled";
    EXPECT_EQ(s[0], truth.specular[0]) << "fixed specular colours come back unchanged";
}

TEST(ColorFitCostFunctionTest, AnAreaLightSumsItsDirectionsWhateverTheirWeights)
{
    using svbrdffitting::SampleIndex;
    const auto metric = metrics::makeFitMetric(0);
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    testing::InMemoryInputData input(1, 1, 0, 1);
    const SampleIndex index{0, 0, 0, 0, svbrdffitting::Trichromatic, svbrdffitting::Area};
    testing::InMemoryInputData::Entry e;
    e.view = direction(20, 0);
    e.light.directions = {direction(25, 180), direction(35, 170)};
    // Unequal weights that sum to 1: applying them would give a weighted mean in place of the
    // plain sum and fail the comparison.
    e.light.intensities = {0.3f, 0.7f};
    // Measured zeros turn the residual into prediction times weight.
    e.values = {0.0f, 0.0f, 0.0f};
    input.add(index, e);
    BrdfInputSamples samples(0, 0, -1);
    samples.setSamples(input, {index}, false);
    metric->init(samples);
    ASSERT_EQ(samples.numAreaColorSamples(), 1u);

    testing::FitArrays arrays(3, *model);
    model->initDefaultLobeParameters(arrays.lobe.data());
    arrays.fresnel[0] = 0.05f;
    const std::vector<float> diffuse = {0.2f, 0.3f, 0.4f};
    const std::vector<float> specular = {0.5f, 0.5f, 0.5f};
    arrays.specular = specular;
    ColorFitCostFunction<float> f(model.get(), metric.get());
    f.setup(samples, arrays.data, thirds, false, true, 1.0f);
    std::vector<float> x(3);
    f.packParameters(x.data(), diffuse.data(), nullptr, nullptr);
    f.setParameters(x.data());
    std::vector<float> r(3 * f.getNumBlocks());
    f.getAllResiduals(r.data(), 3);
    const float weight = samples.firstColorRecord()->channels()[0].weight;
    for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (const auto& l : e.light.directions) {
            float v = 0.0f;
            model->evaluateSampleBatch(&v, 1, arrays.data.normal, 0.0f, &diffuse[c], &specular[c],
                                       arrays.data.lobeParameters, arrays.data.fresnelParameters, l.data(),
                                       e.view.data(), 1.0f, nullptr, nullptr);
            sum += v;
        }
        // The first block belongs to the single record, so r[0] to r[2] are its three channels.
        EXPECT_NEAR(r[c], sum * weight, 1e-5f) << c;
    }
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
