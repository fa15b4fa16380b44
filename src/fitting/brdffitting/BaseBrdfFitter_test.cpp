/*
 * Fits synthetic surface points whose true parameters are known and compares what comes back with
 * the truth. Samples are generated from a model and a truth, TwoStageFit sends them through the
 * initial fitter and then the base fitter, and the in/out values left by the first are the start
 * of the second. Two tests drive the base fitter alone and read its statistics by step name to see
 * which steps ran, so those strings must match the registered names. The last test fits many
 * texels in parallel and demands the same bits at every thread count it tries.
 */
#include "fitting/brdffitting/BaseBrdfFitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/InitialNormalFitter.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using Norm = minimizer::NormL<2>;

// One surface point fitted from a flat start: the initial normal fitter, then
// the base fitter on what it left.
struct TwoStageFit
{
    // The whole chain runs inside the constructor, so a finished object already holds the result.
    // The members below arrays have their default start values by then, because they are
    // initialised before the body runs. Both sheen arrays are passed as null, so this helper suits
    // chains without a sheen fit.
    TwoStageFit(InitialNormalFitter<float, Norm>& initial, BaseBrdfFitter<float, Norm>& base,
                const BrdfInputSamples& samples, const brdf::LambertBasedBrdfModel<float>& model)
        : arrays(samples.numChannels(), model)
    {
        model.initDefaultLobeParameters(arrays.lobe.data());
        arrays.fresnel[0] = 0.05f;
        // The list order is the run order. The casts give both entries one pointer type, which the
        // braced list needs, and each pass overwrites error, so the base fitter's error is the one
        // kept.
        for (BrdfFitter<float>* fitter : {static_cast<BrdfFitter<float>*>(&initial),
                                          static_cast<BrdfFitter<float>*>(&base)})
            error = fitter->fit(samples, diffuseIntegral, specularIntegral, 0.0f, 1.0f, normal, rotation,
                                arrays.data.diffuseColor, arrays.data.specularColor, arrays.data.lobeParameters,
                                arrays.data.fresnelParameters, nullptr, nullptr, secondary, secondaryValue, L"",
                                sheenIntegral, nullptr, nullptr);
    }

    testing::FitArrays arrays;
    // Start amplitudes that differ from the truths used in these tests. Both fitters receive them
    // by reference, so after construction they hold the fitted amplitudes.
    float diffuseIntegral = 0.2f;
    float specularIntegral = 0.2f;
    float sheenIntegral = 0.0f;
    float normal[3] = {0.0f, 0.0f, 1.0f};
    float rotation = 0.0f;
    float secondary[3] = {0.0f, 0.0f, 0.0f};
    float secondaryValue = 0.0f;
    float error = 0.0f;
};

testing::SyntheticBrdf tiltedBaseTruth(float tilt, float turn, float roughness, float diffuse)
{
    testing::SyntheticBrdf truth;
    const float length = std::sqrt(1.0f + tilt * tilt);
    // Dividing by the length of (tilt cos, tilt sin, 1) makes the normal a unit vector. For tilt
    // 0.25 the length is about 1.031 and z is about 0.970.
    truth.normal = {tilt * std::cos(turn) / length, tilt * std::sin(turn) / length, 1.0f / length};
    truth.lobe = {roughness};
    truth.fresnel = {0.05f};
    // Equal channels keep the colour and the integral set below consistent with each other: a grey
    // of 0.3 has the integral 0.3.
    truth.diffuse = {diffuse, diffuse, diffuse};
    truth.specular = {0.5f, 0.5f, 0.5f};
    truth.diffuseIntegral = diffuse;
    truth.specularIntegral = 0.5f;
    return truth;
}

// Both vectors must have unit length, since the dot product is taken as the cosine without
// dividing by the lengths.
float degreesBetween(const float* a, const std::array<float, 3>& b)
{
    const float c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    // Rounding can lift the dot product of two nearly equal unit vectors just above 1, where acos
    // returns NaN and the comparison in the test would fail. The factor converts radians to
    // degrees.
    return std::acos(std::min(1.0f, c)) * 57.2957795f;
}

TEST(BaseBrdfFitterTest, FromAFlatStartRecoversNormalAndRoughness)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto metric = metrics::makeFitMetric(0);
    struct Case
    {
        float tilt, turn, roughness;
    };
    // The three tilts are about 10, 14 and 6 degrees, so the flat start is well outside the 0.5
    // degrees allowed at the end.
    for (const Case c : {Case{0.176f, 0.0f, 0.2f}, Case{0.25f, 2.1f, 0.12f}, Case{0.1f, -1.0f, 0.3f}}) {
        const testing::SyntheticBrdf truth = tiltedBaseTruth(c.tilt, c.turn, c.roughness, 0.3f);
        BrdfInputTuples<float> samples(1e30f);
        samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(80)));
        InitialNormalFitter<float, Norm> initial(metric.get(), model.get(), 2, 0.05f, 200, 1e-7f, false);
        // The flags follow the constructor's order: no steps file, iterative on, Fresnel and sheen
        // fits off. With the Fresnel value not fitted, its start in TwoStageFit has to equal the
        // 0.05 of the truth, or normal and roughness would have to make up for the difference.
        BaseBrdfFitter<float, Norm> base(metric.get(), model.get(), 5, 250, 1e-7f, false, true, false, false, true,
                                         false, false, false, false, false);
        TwoStageFit run(initial, base, samples, *model);
        EXPECT_LT(degreesBetween(run.normal, truth.normal), 0.5f) << "roughness " << c.roughness;
        // The tolerance is relative, 2 percent of the true roughness: 0.0024 for 0.12 and 0.006
        // for 0.3.
        EXPECT_NEAR(run.arrays.lobe[0], truth.lobe[0], 0.02f * truth.lobe[0]);
        // Shows that the normal refinement inside the loop took part, so a good result cannot come
        // from the steps before it alone.
        EXPECT_GE(base.statistics().child("nonlinear normal fitting").runs, 1u);
    }
}

// A dark glossy point: started from the caller's flat 0.2 and 0.2 the lobe
// fit settles on a diffuse-only answer with the normal 14 to 20 degrees off;
// from the amplitudes the initial fitter found, the chain recovers the truth.
TEST(BaseBrdfFitterTest, TheBaseFitterStartsFromTheIntegralsTheInitialFitterFound)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto metric = metrics::makeFitMetric(0);
    for (const float diffuse : {0.02f, 0.05f}) {
        const testing::SyntheticBrdf truth = tiltedBaseTruth(0.15f, 0.5f, 0.2f, diffuse);
        BrdfInputTuples<float> samples(1e30f);
        samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(60)));
        // Both values of the initial fitter's mode argument must leave amplitudes good enough for
        // the base fitter to start from.
        for (const unsigned mode : {0u, 2u}) {
            InitialNormalFitter<float, Norm> initial(metric.get(), model.get(), mode, 0.05f, 200, 1e-7f, false);
            BaseBrdfFitter<float, Norm> base(metric.get(), model.get(), 5, 250, 1e-7f, false, true, false, false,
                                             true, false, false, false, false, false);
            TwoStageFit run(initial, base, samples, *model);
            EXPECT_LT(degreesBetween(run.normal, truth.normal), 0.5f) << diffuse << " mode " << mode;
            // The bounds here are absolute. 0.002 is a tenth of the darker diffuse value 0.02,
            // while the start of 0.2 is ten times that value, so an amplitude left near its start
            // fails clearly.
            EXPECT_NEAR(run.diffuseIntegral, diffuse, 0.002f) << diffuse << " mode " << mode;
            EXPECT_NEAR(run.specularIntegral, truth.specularIntegral, 0.01f) << diffuse << " mode " << mode;
            EXPECT_NEAR(run.arrays.lobe[0], truth.lobe[0], 0.004f) << diffuse << " mode " << mode;
        }
    }
}

TEST(BaseBrdfFitterTest, OnePassBudgetBuildsTheLoopButRunsNoPass)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto metric = metrics::makeFitMetric(0);
    const testing::SyntheticBrdf truth = tiltedBaseTruth(0.15f, 0.5f, 0.2f, 0.3f);
    BrdfInputTuples<float> samples(1e30f);
    samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(60)));
    // The first lobe fit of a fitter with a loop gets max(10, 50 / 10)
    // iterations: the same run as a fitter without a loop given 10, shorter
    // than one given all 50. From a flat start, so that 10 do not suffice.
    const auto firstLobeFit = [&](int numIterations, int maxIterations, bool iterative) {
        // Each call builds a new fitter and resets every start value, so the iteration counts
        // compared below differ only through the three arguments. The very small tolerance makes
        // it unlikely that a run converges before it reaches its cap.
        BaseBrdfFitter<float, Norm> base(metric.get(), model.get(), numIterations, maxIterations, 1e-12f, false,
                                         iterative, false, false, true, false, false, false, false, false);
        testing::FitArrays arrays(samples.numChannels(), *model);
        model->initDefaultLobeParameters(arrays.lobe.data());
        arrays.fresnel[0] = 0.05f;
        float normal[3] = {0.0f, 0.0f, 1.0f}, secondary[3] = {0.0f, 0.0f, 0.0f};
        float rotation = 0.0f, secondaryValue = 0.0f, diffuse = 0.2f, specular = 0.2f, sheen = 0.0f;
        base.fit(samples, diffuse, specular, 0.0f, 1.0f, normal, rotation, arrays.data.diffuseColor,
                 arrays.data.specularColor, arrays.data.lobeParameters, arrays.data.fresnelParameters, nullptr,
                 nullptr, secondary, secondaryValue, L"", sheen, nullptr, nullptr);
        auto& stats = base.statistics();
        EXPECT_EQ(stats.child("specular lobe fitting").runs, 1u);
        // The loop counts as one executed step even though the steps inside it, checked in the
        // next two lines, never ran.
        EXPECT_EQ(stats.child("iterative fitting").runs, iterative ? 1u : 0u);
        EXPECT_EQ(stats.child("nonlinear normal fitting").runs, 0u);
        EXPECT_EQ(stats.child("specular lobe fitting (loop)").runs, 0u);
        return stats.child("specular lobe fitting").totalIterations;
    };
    // The equality pins the shortened cap of 10. The strict comparison with the 50 iteration run
    // is needed as well: if the fit converged within 10 iterations, the equality would hold
    // whatever the cap was.
    const auto withLoop = firstLobeFit(1, 50, true);
    EXPECT_EQ(withLoop, firstLobeFit(0, 10, false));
    EXPECT_LT(withLoop, firstLobeFit(0, 50, false));
}

TEST(BaseBrdfFitterTest, SheenModelRefinesTheSheenLobeInTheLoopInsteadOfTheSpecularLobe)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(63).createModel();
    // Stops the test here if the model has no sheen lobe, because the sheen arguments used below
    // would then mean nothing.
    ASSERT_TRUE(model->hasSheenLobe());
    const auto metric = metrics::makeFitMetric(0);
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    // These are the true values while the tuples are generated. Later diffuse and specular are
    // handed to fit as in/out values and overwritten, so the samples have to be complete before
    // that call.
    float diffuse = 0.3f, specular = 0.4f, f0 = 0.04f, sheenAmplitude = 0.3f, sheenRoughness = 0.5f;
    float lobe[2] = {0.2f, 1.0f};
    std::vector<BrdfInputTuples<float>::Tuple> tuples;
    for (const auto& [view, light] : testing::hemisphereGeometries(80)) {
        float value = 0.0f;
        model->evaluateSampleBatch(&value, 1, normal, 0.0f, &diffuse, &specular, lobe, &f0, light.data(),
                                   view.data(), 1.0f, &sheenAmplitude, &sheenRoughness);
        // A single channel holds the same value as the luminance, which is why the arrays below
        // are made for one channel.
        tuples.push_back(testing::tuple(view, light, value, {value}));
    }
    BrdfInputTuples<float> samples(1e30f);
    samples.setTuples(tuples);

    BaseBrdfFitter<float, Norm> base(metric.get(), model.get(), 3, 200, 1e-9f, false, true, false, true, true, false,
                                     false, false, false, false);
    testing::FitArrays arrays(1, *model);
    // The specular lobe and Fresnel values start at the truth. Only the sheen starts wrong, with
    // roughness 0.3 against 0.5 and amplitude 0.15 against 0.3.
    std::copy(lobe, lobe + 2, arrays.lobe.begin());
    arrays.fresnel[0] = f0;
    arrays.sheen[0] = 0.3f;
    float fitNormal[3] = {0.0f, 0.0f, 1.0f};
    float rotation = 0.0f;
    float secondary[3] = {0.0f, 0.0f, 0.0f};
    float secondaryValue = 0.0f;
    float sheenStart = 0.15f;
    base.fit(samples, diffuse, specular, 0.0f, 1.0f, fitNormal, rotation, arrays.data.diffuseColor,
             arrays.data.specularColor, arrays.data.lobeParameters, arrays.data.fresnelParameters, nullptr, nullptr,
             secondary, secondaryValue, L"", sheenStart, arrays.data.sheenColor, arrays.data.sheenParameters);
    auto& stats = base.statistics();
    EXPECT_EQ(stats.child("specular lobe fitting").runs, 1u);
    EXPECT_EQ(stats.child("sheen lobe fitting").runs, 1u);
    // The pair of checks shows which lobe the loop refits: the sheen step inside the loop ran at
    // least once, the specular one not at all.
    EXPECT_GE(stats.child("sheen lobe fitting (loop)").runs, 1u);
    EXPECT_EQ(stats.child("specular lobe fitting (loop)").runs, 0u);
    // The specular lobe was fitted first under the start sheen and stays
    // fixed afterwards, so the sheen lobe comes close but not exactly back.
    EXPECT_NEAR(arrays.sheen[0], sheenRoughness, 0.05f) << "started at 0.3";
}

// Normal, roughness and error of every texel, fitted by one pair of fitters
// per thread.
std::vector<float> fitTexelsTwoStage(const std::vector<BrdfInputTuples<float>>& texels,
                             const brdf::LambertBasedBrdfModel<float>& model, int threads)
{
    // Five floats per texel: the normal in slots 0 to 2, roughness in 3, error in 4, so texel 2
    // owns elements 10 to 14. The ranges do not overlap and the vector keeps its size, so threads
    // write without a lock.
    std::vector<float> out(texels.size() * 5, 0.0f);
#pragma omp parallel num_threads(threads)
    {
        // Metric and fitters are created inside the parallel region so that each thread has its
        // own. A fitter changes its statistics and steps during fit, and sharing one would be a
        // data race. The model is shared through a const reference.
        const auto threadMetric = metrics::makeFitMetric(0);
        InitialNormalFitter<float, Norm> initial(threadMetric.get(), &model, 2, 0.05f, 100, 1e-6f, false);
        BaseBrdfFitter<float, Norm> base(threadMetric.get(), &model, 4, 100, 1e-6f, false, true, false, false, true,
                                         false, false, false, false, false);
#pragma omp for schedule(dynamic, 3)
        // Dynamic scheduling hands out texels in chunks of three to whichever thread is free, so
        // the texels a fitter has seen before vary from run to run. Equal output therefore also
        // requires that a fit does not depend on earlier fits.
        for (int i = 0; i < static_cast<int>(texels.size()); ++i) {
            TwoStageFit run(initial, base, texels[i], model);
            float* o = &out[5 * i];
            std::copy(run.normal, run.normal + 3, o);
            o[3] = run.arrays.lobe[0];
            o[4] = run.error;
        }
    }
    return out;
}

TEST(BaseBrdfFitterTest, OneFitterPerThreadGivesBitIdenticalTexelsAtAnyThreadCount)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto geometries = testing::hemisphereGeometries(40);
    std::vector<BrdfInputTuples<float>> texels;
    texels.reserve(256);
    for (int i = 0; i < 256; ++i) {
        const float fi = static_cast<float>(i);
        texels.emplace_back(1e30f);
        // The texels vary smoothly but differ from each other: tilt stays within 0.2 either way,
        // roughness cycles from 0.15 to 0.248, and diffuse rises from 0.2 to 0.455.
        texels.back().setTuples(testing::syntheticTuples(
            *model, tiltedBaseTruth(0.2f * std::sin(0.37f * fi), 0.41f * fi, 0.15f + 0.002f * (i % 50), 0.2f + 0.001f * fi),
            geometries));
    }
    const std::vector<float> one = fitTexelsTwoStage(texels, *model, 1);
    for (const int threads : {2, 8}) {
        const std::vector<float> many = fitTexelsTwoStage(texels, *model, threads);
        // Compares bytes, not values, so a difference in the last bit fails, and so would 0.0
        // against -0.0.
        EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0) << threads << " threads";
    }
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
