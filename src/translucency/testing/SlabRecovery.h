#pragma once

#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/ParameterOptimizer.h"
#include "translucency/TranslucencySettings.h"
#include "translucency/TranslucentMaterial.h"
#include "translucency/testing/DataSetScene.h"

#include <Eigen/Dense>
#include <boost/program_options.hpp>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Sphere measurements of a slab of known coefficients (reflectance over a
// dark and a light backing, transmission), made by the discretized-flux
// engine, for the recovery tests and benchmarks of the translucency fit.

namespace KELMIRO::translucency::testing {

struct SlabCase
{
    const char* name;
    double thickness; // mm
    float sigmaA;     // 1/mm, channel 0; channel 1 has half of it
    float sigmaS;     // 1/mm, both channels
};

inline RenderSettings discretizedFluxSettings()
{
    RenderSettings settings;
    settings.engineType = 1;
    return settings;
}

inline TranslucentMaterial slabMaterial(const SpectralConfig& config, const std::vector<float>& sigmaA,
                                        const std::vector<float>& sigmaS)
{
    return translucentMaterial(config, sigmaA, sigmaS, 1.5, 0.0);
}

inline std::vector<float> sigmaAOf(const SlabCase& c) { return {c.sigmaA, 0.5f * c.sigmaA}; }
inline std::vector<float> sigmaSOf(const SlabCase& c) { return {c.sigmaS, c.sigmaS}; }

// The data sets of the slab with zero values.
inline ParameterOptimizer::DataSetList slabDataSets(double thickness)
{
    auto chip = chipDefinition(thickness);
    return {sphereDataSet(chip, 2, false, std::make_shared<DiffuseBackingDefinition>(0.05f, 0.9f)),
            sphereDataSet(chip, 2, true)};
}

inline std::vector<Curve> simulate(const std::shared_ptr<FittingBase::DataSet>& set, const SpectralConfig& config,
                                   const TranslucentMaterial& material)
{
    const HomogeneousTranslucentMaterial render(material, config);
    ParameterDataSetSimulatorImpl simulator(set, config, render, discretizedFluxSettings(), 800, 1.15);
    return simulator.simulateCurves(render, collectSpotLists(set->measuredCurves));
}

// Every value of every curve of every data set, in order.
inline std::vector<double> curveValues(const ParameterOptimizer::DataSetList& sets, const SpectralConfig& config,
                                       const TranslucentMaterial& material)
{
    std::vector<double> values;
    for (const auto& set : sets)
        for (const Curve& curve : simulate(set, config, material))
            for (std::size_t i = 0; i < curve.valueCount(); ++i)
                values.push_back(curve.values.get()[i]);
    return values;
}

// "Measures" the data sets: the truth's curves, every value multiplied by
// (1 + relativeNoise · n) with n standard normal from the seed.
inline void measure(ParameterOptimizer::DataSetList& sets, const SpectralConfig& config,
                    const TranslucentMaterial& truth, double relativeNoise, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal;
    for (auto& set : sets) {
        set->measuredCurves = simulate(set, config, truth);
        for (Curve& curve : set->measuredCurves)
            for (std::size_t i = 0; i < curve.valueCount(); ++i)
                curve.values.get()[i] *= static_cast<float>(1.0 + relativeNoise * normal(generator));
    }
}

// RMS of the plain differences between the measured curves and the
// material's.
inline double curveRms(const ParameterOptimizer::DataSetList& sets, const SpectralConfig& config,
                       const TranslucentMaterial& material)
{
    const auto model = curveValues(sets, config, material);
    double sum = 0.0;
    std::size_t k = 0;
    for (const auto& set : sets)
        for (const Curve& curve : set->measuredCurves)
            for (std::size_t i = 0; i < curve.valueCount(); ++i, ++k)
                sum += std::pow(double{curve.values.get()[i]} - model[k], 2);
    return std::sqrt(sum / static_cast<double>(k));
}

// Standard deviation of σa and σs of each channel that relative noise on the
// curve values allows: the linearised least-squares estimate of the
// channel's two coefficients from its values has the covariance
// (JᵀJ)⁻¹ Jᵀ diag(σᵢ²) J (JᵀJ)⁻¹ with σᵢ = relativeNoise · valueᵢ; J by
// central differences of the engine at the truth. Result: σa₀, σs₀, σa₁, σs₁.
inline std::vector<double> slabNoiseSpread(const ParameterOptimizer::DataSetList& sets, const SpectralConfig& config,
                                           const std::vector<float>& sigmaA, const std::vector<float>& sigmaS,
                                           double relativeNoise)
{
    const auto values = curveValues(sets, config, slabMaterial(config, sigmaA, sigmaS));
    const std::size_t channels = sigmaA.size();
    std::vector<double> spread;
    for (std::size_t ch = 0; ch < channels; ++ch) {
        std::vector<std::size_t> rows;
        for (std::size_t i = ch; i < values.size(); i += channels)
            rows.push_back(i);
        Eigen::MatrixXd j(static_cast<Eigen::Index>(rows.size()), 2);
        for (int c = 0; c < 2; ++c) {
            auto a = sigmaA, s = sigmaS;
            float& p = c == 0 ? a[ch] : s[ch];
            const float h = 1e-2f * p;
            const float p0 = p;
            p = p0 + h;
            const auto plus = curveValues(sets, config, slabMaterial(config, a, s));
            p = p0 - h;
            const auto minus = curveValues(sets, config, slabMaterial(config, a, s));
            for (std::size_t r = 0; r < rows.size(); ++r)
                j(static_cast<Eigen::Index>(r), c) = (plus[rows[r]] - minus[rows[r]]) / (2.0 * h);
        }
        Eigen::VectorXd sigma2(static_cast<Eigen::Index>(rows.size()));
        for (std::size_t r = 0; r < rows.size(); ++r)
            sigma2(static_cast<Eigen::Index>(r)) = std::pow(relativeNoise * values[rows[r]], 2);
        const Eigen::Matrix2d inverse = (j.transpose() * j).inverse();
        const Eigen::Matrix2d covariance = inverse * j.transpose() * sigma2.asDiagonal() * j * inverse;
        spread.push_back(std::sqrt(covariance(0, 0)));
        spread.push_back(std::sqrt(covariance(1, 1)));
    }
    return spread;
}

// The optimizer as a settings file configures it, refining with the
// discretized-flux engine as the sphere measurement processor does. The
// file's default of 10 per-channel iterations (20 simplex evaluations from a
// simplex of 0.05 in sigma_a and sigma_s) ends before the simplex converges:
// from a quarter off it leaves up to 27 % error, and even from 5 % off the
// thick, high-albedo slab keeps its start (its sigma_a of 0.02 is small
// beside that simplex). Reaching the metric's stop threshold (delta-L* 0.05)
// takes 13 to 39 iterations per channel on the recovery slabs, from a
// quarter off or from the Kubelka-Munk start; the tests allow 100.
inline std::shared_ptr<ParameterOptimizer> configuredOptimizer(int perChannelIterations = 100)
{
    TranslucencySettings settings;
    namespace po = boost::program_options;
    const po::options_description description = makeSettingsFileOptions(settings);
    std::istringstream file("[refine]\nper-chan-iters = " + std::to_string(perChannelIterations) + "\n");
    po::variables_map values;
    po::store(po::parse_config_file(file, description, false), values);
    po::notify(values);
    settings.finalize();
    auto optimizer = settings.makeOptimizer();
    optimizer->setRefineRenderSettings(discretizedFluxSettings());
    optimizer->setDebugImageWidth(0);
    return optimizer;
}

} // namespace KELMIRO::translucency::testing
