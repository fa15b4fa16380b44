#include "translucency/ParameterInitializerKubelkaMunk.h"
#include "translucency/ParameterOptimizer.h"
#include "translucency/testing/SlabRecovery.h"

#include <gtest/gtest.h>

#include <cmath>

namespace translucency_fit_recovery_test {

using namespace KELMIRO::translucency;
using namespace KELMIRO::translucency::testing;

// Thin and thick slabs of low and high albedo; each must leave something
// for the transmission to see, else only the albedo is measurable.
const SlabCase slabTable[] = {
    {"thin, low albedo", 0.5, 1.0f, 0.5f},
    {"thin, high albedo", 0.5, 0.05f, 2.0f},
    {"thick, low albedo", 3.0, 0.3f, 0.15f},
    {"thick, high albedo", 3.0, 0.02f, 1.0f},
};


struct Fitted
{
    std::vector<double> parameters; // σa₀, σs₀, σa₁, σs₁
    double rms = 0.0;
};

Fitted fitSlab(const SlabCase& c, ParameterOptimizer::DataSetList& sets, const SpectralConfig& config)
{
    // Start a quarter off, as a rough initial estimate would be.
    std::vector<float> a = sigmaAOf(c), s = sigmaSOf(c);
    for (auto& v : a)
        v *= 1.25f;
    for (auto& v : s)
        v *= 0.8f;
    TranslucentMaterial material = slabMaterial(config, a, s);
    auto optimizer = configuredOptimizer();
    optimizer->setDataSets(sets, config);
    optimizer->optimize(material, nullptr);
    Fitted result;
    for (int ch = 0; ch < 2; ++ch) {
        result.parameters.push_back(material.sigmaA[ch]);
        result.parameters.push_back(material.sigmaS[ch]);
    }
    result.rms = curveRms(sets, config, material);
    return result;
}

std::vector<double> truthOf(const SlabCase& c)
{
    return {c.sigmaA, c.sigmaS, 0.5 * c.sigmaA, c.sigmaS};
}

TEST(TranslucencyFitRecovery, RecoversSlabsFromCleanMeasurements)
{
    const SpectralConfig config = spectralChannels(2);
    for (const SlabCase& c : slabTable) {
        auto sets = slabDataSets(c.thickness);
        measure(sets, config, slabMaterial(config, sigmaAOf(c), sigmaSOf(c)), 0.0, 0);
        const Fitted fitted = fitSlab(c, sets, config);
        const auto truth = truthOf(c);
        for (std::size_t k = 0; k < truth.size(); ++k)
            EXPECT_NEAR(fitted.parameters[k], truth[k], 0.02 * truth[k]) << c.name << ", parameter " << k;
    }
}

// The start values as the fit finds them: the Kubelka-Munk initialiser on
// the slab's reflectances over both backings and its transmittance. They
// are up to three times off (Kubelka-Munk knows no refractive interface), so
// this needs the iterations configuredOptimizer allows.
TEST(TranslucencyFitRecovery, RecoversSlabsFromKubelkaMunkStartValues)
{
    const SpectralConfig config = spectralChannels(2);
    for (const SlabCase& c : slabTable) {
        auto sets = slabDataSets(c.thickness);
        measure(sets, config, slabMaterial(config, sigmaAOf(c), sigmaSOf(c)), 0.0, 0);
        std::vector<SimpleModelPoint> points;
        const Curve& reflection = sets[0]->measuredCurves[0];
        const float backings[] = {0.05f, 0.9f}; // spot 0 lies over the dark side
        for (std::size_t spot = 0; spot < 2; ++spot) {
            SimpleModelPoint point;
            point.thickness = c.thickness;
            point.measured = {reflection.value(spot, 0), reflection.value(spot, 1)};
            point.backingReflectance = {backings[spot], backings[spot]};
            points.push_back(point);
        }
        SimpleModelPoint through;
        through.thickness = c.thickness;
        through.measured = {sets[1]->measuredCurves[0].value(0, 0), sets[1]->measuredCurves[0].value(0, 1)};
        through.transmission = true;
        points.push_back(through);

        ParameterInitializerKubelkaMunk initializer(createMetric("deltal"));
        initializer.setData({}, config);
        ParameterInitializer::Result start;
        initializer.computeParameters(start, TranslucentMaterial(), points, nullptr);
        TranslucentMaterial material = slabMaterial(
            config, {float(start.coefficients[0].first), float(start.coefficients[1].first)},
            {float(start.coefficients[0].second), float(start.coefficients[1].second)});
        auto optimizer = configuredOptimizer();
        optimizer->setDataSets(sets, config);
        optimizer->optimize(material, nullptr);
        const double fitted[] = {material.sigmaA[0], material.sigmaS[0], material.sigmaA[1], material.sigmaS[1]};
        const auto truth = truthOf(c);
        for (std::size_t k = 0; k < truth.size(); ++k)
            EXPECT_NEAR(fitted[k], truth[k], 0.02 * truth[k]) << c.name << ", parameter " << k;
    }
}

// With 2 % multiplicative noise each coefficient may move by what the noise
// allows: four standard deviations of the linearised least-squares estimate
// (slabNoiseSpread) on top of the clean tolerance. The fitted curves are at
// least as close to the measurement as the truth's, up to 10 %.
TEST(TranslucencyFitRecovery, RecoversSlabsFromNoisyMeasurementsWithinTheNoiseSpread)
{
    const SpectralConfig config = spectralChannels(2);
    for (const SlabCase& c : slabTable) {
        auto sets = slabDataSets(c.thickness);
        const TranslucentMaterial truthMaterial = slabMaterial(config, sigmaAOf(c), sigmaSOf(c));
        const auto spread = slabNoiseSpread(sets, config, sigmaAOf(c), sigmaSOf(c), 0.02);
        for (const unsigned seed : {11u, 12u}) {
            measure(sets, config, truthMaterial, 0.02, seed);
            const double noiseRms = curveRms(sets, config, truthMaterial);
            const Fitted fitted = fitSlab(c, sets, config);
            const auto truth = truthOf(c);
            for (std::size_t k = 0; k < truth.size(); ++k)
                EXPECT_NEAR(fitted.parameters[k], truth[k], 0.02 * truth[k] + 4.0 * spread[k])
                    << c.name << ", seed " << seed << ", parameter " << k;
            EXPECT_LE(fitted.rms, 1.1 * noiseRms) << c.name << ", seed " << seed;
        }
    }
}

} // namespace translucency_fit_recovery_test
