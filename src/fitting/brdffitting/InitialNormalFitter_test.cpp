/*
 * Checks the fitter on synthetic points whose true normal is known. Each test builds samples from
 * a chosen normal and material, runs a fit through FitRun from the flat normal (0, 0, 1), and
 * compares what comes back with the truth or with another run. The step statistics show which
 * steps a mode really ran. The last test fits many texels on one, two and eight threads and
 * demands the same bits each time.
 */
#include "fitting/brdffitting/InitialNormalFitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <omp.h>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using Norm = minimizer::NormL<2>;

// Runs a fitter from a flat start and returns the data it left.
struct FitRun
{
    // The fit happens inside the constructor: the start values go in by reference, fit overwrites
    // them, and the members then hold the result. The arrays are sized from the model, so lobe and
    // fresnel must not hold more values than it has parameters for.
    FitRun(BrdfFitter<float>& fitter, const BrdfInputSamples& samples, const brdf::LambertBasedBrdfModel<float>& model,
           const std::vector<float>& lobe, const std::vector<float>& fresnel, float diffuseStart, float specularStart)
        : arrays(samples.numChannels(), model), diffuseIntegral(diffuseStart), specularIntegral(specularStart)
    {
        std::copy(lobe.begin(), lobe.end(), arrays.lobe.begin());
        std::copy(fresnel.begin(), fresnel.end(), arrays.fresnel.begin());
        error = fitter.fit(samples, diffuseIntegral, specularIntegral, 0.0f, 1.0f, normal, rotation,
                           arrays.data.diffuseColor, arrays.data.specularColor, arrays.data.lobeParameters,
                           arrays.data.fresnelParameters, nullptr, nullptr, secondary, secondaryValue, L"",
                           sheenIntegral, nullptr, nullptr);
    }

    testing::FitArrays arrays;
    float diffuseIntegral;
    float specularIntegral;
    float normal[3] = {0.0f, 0.0f, 1.0f};
    float rotation = 0.0f;
    float secondary[3] = {0.0f, 0.0f, 0.0f};
    float secondaryValue = 0.0f;
    float sheenIntegral = 0.0f;
    float error = 0.0f;
};

TEST(InitialNormalFitterTest, PhotometricStereoAloneFindsTheNormalAndAlbedoOfALambertianPoint)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto metric = metrics::makeFitMetric(0);
    const float length = std::sqrt(0.3f * 0.3f + 0.1f * 0.1f + 1.0f);
    // The direction (0.3, 0.1, 1) has length sqrt(1.1), about 1.0488, which gives a unit normal of
    // roughly (0.286, 0.095, 0.953).
    const std::array<float, 3> n = {0.3f / length, 0.1f / length, 1.0f / length};
    std::vector<BrdfInputTuples<float>::Tuple> tuples;
    for (const auto& [view, light] : testing::hemisphereGeometries(30)) {
        // Lambertian reflection: albedo 0.5 times 1/pi times the cosine, so a light along the
        // normal gives about 0.159. Lights below the horizon are clamped to zero rather than
        // giving negative values.
        const float v = 0.5f * 0.31830987f * std::max(0.0f, n[0] * light[0] + n[1] * light[1] + n[2] * light[2]);
        tuples.push_back(testing::tuple(view, light, v, {v, v, v}));
    }
    const BrdfInputTuples<float> samples = testing::tupleSamples(tuples);
    InitialNormalFitter<float, Norm> fitter(metric.get(), model.get(), 0, 0.1f, 100, 1e-6f, false);
    FitRun run(fitter, samples, *model, {0.25f}, {0.05f}, 0.1f, 0.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(run.normal[k], n[k], 1e-5f);
    // The albedo comes back to the caller, started at 0.1.
    EXPECT_NEAR(run.diffuseIntegral, 0.5f, 1e-4f);
    EXPECT_EQ(fitter.statistics().child("photometric stereo").runs, 1u);
    EXPECT_EQ(fitter.statistics().child("specular normal init").runs, 0u) << "mode 0 has no specular step";
}

TEST(InitialNormalFitterTest, ModeTwoAddsTheSpecularInitialisationWithItsDiffuseTest)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto metric = metrics::makeFitMetric(0);
    testing::SyntheticBrdf truth;
    // A tilt of 10 degrees towards x: the components are sin 10 and cos 10.
    truth.normal = {0.1736482f, 0.0f, 0.9848078f};
    truth.lobe = {0.25f};
    truth.fresnel = {0.05f};
    truth.diffuse = {0.3f, 0.3f, 0.3f};
    truth.specular = {0.5f, 0.5f, 0.5f};
    truth.diffuseIntegral = 0.3f;
    truth.specularIntegral = 0.5f;
    BrdfInputTuples<float> samples(1e30f);
    samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(60)));
    InitialNormalFitter<float, Norm> fitter(metric.get(), model.get(), 2, 0.0f, 100, 1e-6f, false);
    FitRun run(fitter, samples, *model, truth.lobe, truth.fresnel, 0.2f, 0.5f);
    auto& specular = fitter.statistics().child("specular normal init");
    EXPECT_EQ(specular.runs, 1u);
    // The start has x = 0 and the truth 0.174, so this asks for a clear move in the right
    // direction, not for an exact fit.
    EXPECT_GT(run.normal[0], 0.05f) << "tilted towards the true normal";
}

// Normal, diffuse integral and error of every texel, fitted by one fitter
// per thread.
std::vector<float> fitTexels(const std::vector<BrdfInputTuples<float>>& texels,
                             const brdf::LambertBasedBrdfModel<float>& model, int threads)
{
    // Five floats per texel: the three of the normal, then the first lobe value and the error.
    // Each iteration writes only its own five, so the threads need no lock.
    std::vector<float> out(texels.size() * 5, 0.0f);
#pragma omp parallel num_threads(threads)
    {
        // Metric and fitter are created inside the parallel region, one pair per thread; only the
        // const model is shared.
        const auto threadMetric = metrics::makeFitMetric(0);
        InitialNormalFitter<float, Norm> fitter(threadMetric.get(), &model, 2, 0.05f, 100, 1e-6f, false);
#pragma omp for schedule(dynamic, 3)
        // Dynamic scheduling hands out texels in varying order, so anything a fitter carried over
        // from one texel to the next could show up as a difference between runs.
        for (int i = 0; i < static_cast<int>(texels.size()); ++i) {
            FitRun run(fitter, texels[i], model, {0.25f}, {0.05f}, 0.2f, 0.5f);
            float* o = &out[5 * i];
            std::copy(run.normal, run.normal + 3, o);
            o[3] = run.arrays.lobe[0];
            o[4] = run.error;
        }
    }
    return out;
}

TEST(InitialNormalFitterTest, OneFitterPerThreadGivesBitIdenticalTexelsAtAnyThreadCount)
{
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const auto geometries = testing::hemisphereGeometries(40);
    std::vector<BrdfInputTuples<float>> texels;
    texels.reserve(256);
    for (int i = 0; i < 256; ++i) {
        testing::SyntheticBrdf truth;
        // The normals lean by up to 0.2 in varying directions, and lobe and diffuse integral vary
        // too, so neighbouring texels differ. Dividing by length gives unit normals because the
        // squares of cos and sin add up to 1.
        const float tilt = 0.2f * std::sin(0.37f * static_cast<float>(i));
        const float turn = 0.41f * static_cast<float>(i);
        const float length = std::sqrt(1.0f + tilt * tilt);
        truth.normal = {tilt * std::cos(turn) / length, tilt * std::sin(turn) / length, 1.0f / length};
        truth.lobe = {0.15f + 0.002f * static_cast<float>(i % 50)};
        truth.fresnel = {0.05f};
        truth.diffuse = {0.3f, 0.3f, 0.3f};
        truth.specular = {0.5f, 0.5f, 0.5f};
        truth.diffuseIntegral = 0.2f + 0.001f * static_cast<float>(i);
        truth.specularIntegral = 0.5f;
        texels.emplace_back(1e30f);
        texels.back().setTuples(testing::syntheticTuples(*model, truth, geometries));
    }
    const std::vector<float> one = fitTexels(texels, *model, 1);
    for (const int threads : {2, 8}) {
        const std::vector<float> many = fitTexels(texels, *model, threads);
        // Compares bytes, not values within a tolerance: a change in the last bit fails.
        EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0) << threads << " threads";
    }
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
