#include "fitting/carpaint/CarPaintBRDFFitter.h"
#include "fitting/carpaint/testing/PaintRecovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace KELMIRO::fitting::carpaint::testing {
namespace {

// Paints across the model's range: solid (strong diffuse, broad lobe),
// metallic (weak diffuse, strong lobes), with and without clear coat, narrow
// to broad lobes, both microfacet models, F0 given and fitted.
const PaintCase paintTable[] = {
    {"solid, coated, Cook-Torrance", 0, 1.5f, 0.30f, {{0.25f, 0.30f, 0.5f}}, 0.5f},
    {"metallic, coated, narrow lobe", 0, 1.5f, 0.03f, {{0.60f, 0.08f, 0.5f}}, 0.5f},
    {"metallic, two lobes", 0, 1.5f, 0.05f, {{0.50f, 0.06f, 0.5f}, {0.35f, 0.25f, 0.5f}}, 0.5f},
    {"solid, uncoated, GGX", 1, 1.0f, 0.25f, {{0.30f, 0.20f, 0.5f}}, 0.5f},
    {"metallic, coated, GGX narrow", 1, 1.5f, 0.04f, {{0.50f, 0.10f, 0.5f}}, 0.5f},
    {"metallic, GGX two lobes", 1, 1.5f, 0.04f, {{0.40f, 0.08f, 0.5f}, {0.30f, 0.30f, 0.5f}}, 0.5f},
    {"metallic, coated, F0 fitted", 0, 1.5f, 0.05f, {{0.40f, 0.12f, 0.6f}}, -1.0f},
};

struct Outcome
{
    std::vector<double> fitted;
    double rms = 0.0;
    double meanAbsolute = 0.0;
};

Outcome fitPaint(const PaintCase& c, const std::vector<v2::CarPaintBRDFFitSample>& samples, int norm)
{
    v2::CarPaintBRDFFitter fitter(c.model);
    fitter.fixedF0 = c.fixedF0;
    fitter.setMaxLobes(static_cast<int>(c.lobes.size()));
    fitter.setResidualType(1); // what the encoder uses
    fitter.setSamples(c.ior, false, samples.data(), samples.size());
    std::mt19937 generator(1);
    cpa2::CarPaintBRDFParameters result;
    const double error = fitter.fit(200, generator, result, norm, nullptr);
    EXPECT_TRUE(std::isfinite(error));
    EXPECT_EQ(result.numLobes, static_cast<int>(c.lobes.size()));
    return {parameterVector(result, c.fixedF0 <= 0.0f), residualRms(result, c.ior, samples),
            residualMeanAbsolute(result, c.ior, samples)};
}

const vk::measurement::DVT44DeviceDescription dvt44;

TEST(CarPaintBRDFFitRecovery, RecoversPaintsFromCleanSamples)
{
    const auto geometries = deviceGeometries(dvt44);
    ASSERT_GE(geometries.size(), 10u);
    for (const PaintCase& c : paintTable) {
        const auto truth = paintOf(c);
        const bool withF0 = c.fixedF0 <= 0.0f;
        const auto expected = parameterVector(truth, withF0);
        const auto samples = paintSamples(truth, c.ior, geometries, 0.0, 0);
        // Norm 2 is the encoder's default; norm 1 has its minimum at the
        // truth as well.
        for (const int norm : {2, 1}) {
            const Outcome outcome = fitPaint(c, samples, norm);
            for (std::size_t k = 0; k < expected.size(); ++k)
                EXPECT_NEAR(outcome.fitted[k], expected[k], 0.02 * std::abs(expected[k]))
                    << c.name << ", norm " << norm << ", parameter " << k;
        }
    }
}

// With 2 % multiplicative noise each parameter may move by what the noise
// allows: four standard deviations of the linearised least-squares estimate
// (noiseSpread), on top of the clean tolerance. The fitted model is at least
// as close to the samples as the truth is, up to 10 %.
TEST(CarPaintBRDFFitRecovery, RecoversPaintsFromNoisySamplesWithinTheNoiseSpread)
{
    const auto geometries = deviceGeometries(dvt44);
    for (const PaintCase& c : paintTable) {
        const auto truth = paintOf(c);
        const bool withF0 = c.fixedF0 <= 0.0f;
        const auto expected = parameterVector(truth, withF0);
        const auto spread = noiseSpread(truth, c.ior, withF0, geometries, 0.02);
        for (const unsigned seed : {7u, 8u}) {
            const auto samples = paintSamples(truth, c.ior, geometries, 0.02, seed);
            const double noiseRms = residualRms(truth, c.ior, samples);
            const Outcome outcome = fitPaint(c, samples, 2);
            for (std::size_t k = 0; k < expected.size(); ++k)
                EXPECT_NEAR(outcome.fitted[k], expected[k], 0.02 * std::abs(expected[k]) + 4.0 * spread[k])
                    << c.name << ", seed " << seed << ", parameter " << k;
            EXPECT_LE(outcome.rms, 1.1 * noiseRms) << c.name << ", seed " << seed;
        }
    }
}

// Norm 1 with the same noise: a least-absolute-deviations estimate spreads
// sqrt(pi / 2) times as far as the least-squares one under normal noise, so
// the allowance grows by that factor. It does not minimise the RMS (with 11
// samples it fits several of them exactly and leaves the rest larger), so
// the fitted model must instead be as close to the samples as the truth is,
// up to 10 %, in the mean absolute difference it minimises.
TEST(CarPaintBRDFFitRecovery, RecoversPaintsWithNormOneWithinTheNoiseSpread)
{
    const auto geometries = deviceGeometries(dvt44);
    const double spreadFactor = std::sqrt(std::acos(-1.0) / 2.0);
    for (const PaintCase& c : paintTable) {
        const auto truth = paintOf(c);
        const bool withF0 = c.fixedF0 <= 0.0f;
        const auto expected = parameterVector(truth, withF0);
        const auto spread = noiseSpread(truth, c.ior, withF0, geometries, 0.02);
        for (const unsigned seed : {7u, 8u}) {
            const auto samples = paintSamples(truth, c.ior, geometries, 0.02, seed);
            const double noiseMeanAbsolute = residualMeanAbsolute(truth, c.ior, samples);
            const Outcome outcome = fitPaint(c, samples, 1);
            for (std::size_t k = 0; k < expected.size(); ++k)
                EXPECT_NEAR(outcome.fitted[k], expected[k],
                            0.02 * std::abs(expected[k]) + 4.0 * spreadFactor * spread[k])
                    << c.name << ", seed " << seed << ", parameter " << k;
            EXPECT_LE(outcome.meanAbsolute, 1.1 * noiseMeanAbsolute) << c.name << ", seed " << seed;
        }
    }
}

} // namespace
} // namespace KELMIRO::fitting::carpaint::testing
