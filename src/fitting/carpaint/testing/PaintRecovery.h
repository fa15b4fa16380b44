#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "carpaint/cpa2/CarPaintBRDF.h"
#include "fitting/carpaint/CarPaintBRDFFitter.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/MultiAngleDevices.h"

// Multi-angle samples of a known VudUrira2 paint on the spot geometries of a
// real instrument, made by the paint's own forward model (lobes seen through
// the clear coat), for the recovery tests and benchmarks of the BRDF fit.

namespace KELMIRO::fitting::carpaint::testing {

struct PaintCase
{
    const char* name;
    int model;               // 0 Cook-Torrance, 1 GGX
    float ior;               // clear coat; 1 for none
    float diffuse;
    std::vector<cpa2::CarPaintBRDFParameters::Lobe> lobes; // {weight (Schlick1994 form), roughness, F0}
    float fixedF0;           // above 0: F0 given to the fit
};

// The outside directions of every spot geometry of the instrument that sees
// the sample from above the horizon (the DVT44's r75as-15 views at 90
// degrees, which carry no reflectance and which the fit leaves out).
inline std::vector<v2::CarPaintBRDFFitSample> deviceGeometries(const vk::measurement::FixedGeometryDeviceDescription& d)
{
    std::vector<v2::CarPaintBRDFFitSample> samples;
    for (const auto& geometry : d.getGeometries()) {
        const auto* spot = dynamic_cast<const vk::measurement::BidirectionalSpotGeometry*>(geometry.get());
        if (!spot)
            continue;
        v2::CarPaintBRDFFitSample s{};
        for (int k = 0; k < 3; ++k) {
            s.view[k] = static_cast<float>(spot->getViewDirection()(k));
            s.light[k] = static_cast<float>(spot->getLightDirection()(k));
        }
        s.weight = 1.0f;
        if (s.view[2] > 1e-6f && s.light[2] > 1e-6f)
            samples.push_back(s);
    }
    return samples;
}

inline cpa2::CarPaintBRDFParameters paintOf(const PaintCase& c)
{
    cpa2::CarPaintBRDFParameters p;
    p.model = c.model;
    p.numLobes = static_cast<int>(c.lobes.size());
    p.diffuse = c.diffuse;
    for (std::size_t i = 0; i < c.lobes.size(); ++i)
        p.lobes[i] = c.lobes[i];
    return p;
}

// Value of the paint at each sample's outside directions: the coat's
// transmission factor times the lobes at the directions inside the coat.
inline std::vector<double> paintValues(const cpa2::CarPaintBRDFParameters& paint, float ior,
                                       const std::vector<v2::CarPaintBRDFFitSample>& geometries)
{
    const auto coat = v2::clearCoatTransmissionModel(ior, false);
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    std::vector<double> values;
    for (const auto& s : geometries) {
        const cpa2::Vector3 view(s.view[0], s.view[1], s.view[2]);
        const cpa2::Vector3 light(s.light[0], s.light[1], s.light[2]);
        values.push_back(cpa2::CarPaintBRDF::evaluate(paint, coat, ior, normal, view, light));
    }
    return values;
}

// The fitted parameters in a fixed order: diffuse, then per lobe (by
// ascending roughness) roughness, weight, and F0 when it is fitted.
inline std::vector<double> parameterVector(const cpa2::CarPaintBRDFParameters& p, bool withF0)
{
    std::vector<cpa2::CarPaintBRDFParameters::Lobe> lobes(p.lobes.begin(), p.lobes.begin() + p.numLobes);
    std::sort(lobes.begin(), lobes.end(), [](const auto& a, const auto& b) { return a.roughness < b.roughness; });
    std::vector<double> v{p.diffuse};
    for (const auto& l : lobes) {
        v.push_back(l.roughness);
        v.push_back(l.coefficient);
        if (withF0)
            v.push_back(l.f0);
    }
    return v;
}

inline cpa2::CarPaintBRDFParameters withParameters(cpa2::CarPaintBRDFParameters p, const std::vector<double>& v,
                                                   bool withF0)
{
    std::size_t k = 0;
    p.diffuse = static_cast<float>(v[k++]);
    for (int i = 0; i < p.numLobes; ++i) {
        p.lobes[i].roughness = static_cast<float>(v[k++]);
        p.lobes[i].coefficient = static_cast<float>(v[k++]);
        if (withF0)
            p.lobes[i].f0 = static_cast<float>(v[k++]);
    }
    return p;
}

// Standard deviation of each parameter that the noise allows: the
// linearised least-squares estimator δp = (JᵀJ)⁻¹Jᵀε with noise of standard
// deviation σᵢ = relativeNoise · valueᵢ has the covariance
// (JᵀJ)⁻¹ Jᵀ diag(σᵢ²) J (JᵀJ)⁻¹. J is taken by central differences of the
// forward model at the truth (in double precision parameters, float model).
inline std::vector<double> noiseSpread(const cpa2::CarPaintBRDFParameters& truth, float ior, bool withF0,
                                       const std::vector<v2::CarPaintBRDFFitSample>& geometries, double relativeNoise)
{
    const std::vector<double> p0 = parameterVector(truth, withF0);
    const std::vector<double> v0 = paintValues(truth, ior, geometries);
    const auto n = static_cast<Eigen::Index>(v0.size());
    const auto m = static_cast<Eigen::Index>(p0.size());
    Eigen::MatrixXd j(n, m);
    for (Eigen::Index c = 0; c < m; ++c) {
        const double h = 1e-3 * std::max(std::abs(p0[c]), 1e-2);
        auto plus = p0, minus = p0;
        plus[c] += h;
        minus[c] -= h;
        const auto vp = paintValues(withParameters(truth, plus, withF0), ior, geometries);
        const auto vm = paintValues(withParameters(truth, minus, withF0), ior, geometries);
        for (Eigen::Index r = 0; r < n; ++r)
            j(r, c) = (vp[r] - vm[r]) / (2.0 * h);
    }
    Eigen::VectorXd sigma2(n);
    for (Eigen::Index r = 0; r < n; ++r)
        sigma2(r) = std::pow(relativeNoise * v0[r], 2);
    const Eigen::MatrixXd inverse = (j.transpose() * j).inverse();
    const Eigen::MatrixXd covariance = inverse * j.transpose() * sigma2.asDiagonal() * j * inverse;
    std::vector<double> spread;
    for (Eigen::Index c = 0; c < m; ++c)
        spread.push_back(std::sqrt(covariance(c, c)));
    return spread;
}

// Samples of the paint on the geometries, each value multiplied by
// (1 + relativeNoise · n) with n standard normal from the seed.
inline std::vector<v2::CarPaintBRDFFitSample> paintSamples(const cpa2::CarPaintBRDFParameters& paint, float ior,
                                                           std::vector<v2::CarPaintBRDFFitSample> geometries,
                                                           double relativeNoise, unsigned seed)
{
    const auto values = paintValues(paint, ior, geometries);
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal;
    for (std::size_t i = 0; i < geometries.size(); ++i)
        geometries[i].value = static_cast<float>(values[i] * (1.0 + relativeNoise * normal(generator)));
    return geometries;
}

// RMS of the plain differences between the samples and the paint's values.
inline double residualRms(const cpa2::CarPaintBRDFParameters& paint, float ior,
                          const std::vector<v2::CarPaintBRDFFitSample>& samples)
{
    const auto values = paintValues(paint, ior, samples);
    double sum = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        sum += std::pow(double{samples[i].value} - values[i], 2);
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Mean of the absolute differences between the samples and the paint's
// values: what a fit with norm 1 makes small.
inline double residualMeanAbsolute(const cpa2::CarPaintBRDFParameters& paint, float ior,
                                   const std::vector<v2::CarPaintBRDFFitSample>& samples)
{
    const auto values = paintValues(paint, ior, samples);
    double sum = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        sum += std::abs(double{samples[i].value} - values[i]);
    return sum / static_cast<double>(samples.size());
}

} // namespace KELMIRO::fitting::carpaint::testing
