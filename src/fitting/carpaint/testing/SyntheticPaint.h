/*
 * Generates a measurement whose true paint parameters are known, so a fit can be compared with
 * them. For each listed geometry, syntheticMeasurement bends the view and light directions into
 * the coat, derives the half-vector angles there, and scales one scalar model value by an
 * angle-dependent colour. The scalar comes from modelValue, which can also evaluate other
 * parameters or a given coat.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "brdf/CoatingLayer.h"
#include "carpaint/cpa2/CarPaintBRDF.h"
#include "fitting/carpaint/CarPaintBRDFFitter.h"
#include "fitting/carpaint/testing/CarPaintMeasurements.h"
#include "utils/Refraction.h"

// A measurement generated from a known VudUrira2 paint, for the encoder's
// tests and benchmarks.

namespace KELMIRO::fitting::carpaint::testing {

using Vector3 = vk::MatrixT<float, 3, 1>;

inline constexpr float ior = 1.5f;
inline constexpr float pi = 3.14159265f;

// The generating paint: one Cook-Torrance lobe with F0 0.5 under a coat of
// 1.5, and a colour affine in the in-coat flake angles with channel mean 1.
inline cpa2::CarPaintBRDFParameters truth()
{
    cpa2::CarPaintBRDFParameters brdf;
    brdf.model = 0;
    brdf.numLobes = 1;
    brdf.diffuse = 0.2f;
    brdf.lobes[0] = {0.6f, 0.35f, 0.5f};
    return brdf;
}

// The thetaF coefficients sum to 0 across the channels, and so do those of thetaI, which keeps the
// mean at 1. With thetaF 0.5 and thetaI 0.2 the channels are 1.08, 1.01 and 0.91, summing to 3.
inline std::array<float, 3> colorAt(float thetaF, float thetaI)
{
    return {1.0f + 0.2f * thetaF - 0.1f * thetaI, 1.0f + 0.05f * thetaI, 1.0f - 0.2f * thetaF + 0.05f * thetaI};
}

inline Vector3 inCoat(const Eigen::Vector3d& d)
{
    Vector3 refracted;
    float reflectance = 0.0f;
    KELMIRO::utils::refract(Vector3(float(d(0)), float(d(1)), float(d(2))), 1.0f, ior, refracted, reflectance);
    return Vector3(refracted(0), refracted(1), -refracted(2));
}

inline Vector3 unit(const Vector3& v)
{
    const float n = std::sqrt(v(0) * v(0) + v(1) * v(1) + v(2) * v(2));
    return Vector3(v(0) / n, v(1) / n, v(2) / n);
}

// A null coat selects a clear coat built from ior, the same index inCoat refracts with.
inline float modelValue(const cpa2::CarPaintBRDFParameters& brdf, const brdf::CoatingLayer* coat, double illumination,
                        double aspecular)
{
    const auto d = directionsOf(illumination, aspecular);
    const auto model = coat ? coat->createTransmissionModel() : v2::clearCoatTransmissionModel(ior, false);
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    // Light reaches the lobes refracted: the lobes see the in-coat directions.
    Vector3 view(d.view(0), d.view(1), d.view(2));
    Vector3 light(d.light(0), d.light(1), d.light(2));
    // This call rewrites view and light in place, so it must finish before evaluateLobes reads
    // them. Folding both calls into one product would leave their order unspecified.
    const float factor = cpa2::evaluateClearcoatTransmission(model, ior, normal, view, light);
    return factor * cpa2::CarPaintBRDF::evaluateLobes(brdf, view, light);
}

inline const std::pair<double, double> syntheticGeometries[]
    = {{15, -15}, {15, 15}, {15, 25}, {15, 45},  {15, 80}, {25, -15}, {25, 15}, {25, 45}, {25, 75}, {45, -15}, {45, 15},
       {45, 25},  {45, 45}, {45, 75}, {45, 110}, {60, 15}, {60, 45},  {60, 75}, {75, 25}, {75, 45}, {75, 75}};

inline vk::measurement::Measurement syntheticMeasurement()
{
    std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
    for (const auto& [illumination, aspecular] : syntheticGeometries) {
        const auto d = directionsOf(illumination, aspecular);
        const Vector3 v = inCoat(d.view);
        const Vector3 l = unit(inCoat(d.light));
        const Vector3 h = unit(Vector3(v(0) + l(0), v(1) + l(1), v(2) + l(2)));
        // Rounding can push a cosine just past 1, where acos returns NaN; the clamp prevents that.
        const float thetaF = std::acos(std::clamp(h(2), -1.0f, 1.0f));
        const float thetaI = std::acos(std::clamp(l(0) * h(0) + l(1) * h(1) + l(2) * h(2), -1.0f, 1.0f));
        const float value = modelValue(truth(), nullptr, illumination, aspecular);
        const auto c = colorAt(thetaF, thetaI);
        // As the colour averages 1, the mean of the three stored channels is value itself.
        samples.push_back(namedSpot(illumination, aspecular, {c[0] * value, c[1] * value, c[2] * value}));
    }
    // A flake image takes no part in stage 1.
    samples.push_back(namedImage(45, 45, 4, 4, 0.3f));
    return fitting::testing::measurementOf(fitting::testing::multiAngleInstrument(), samples);
}

} // namespace KELMIRO::fitting::carpaint::testing
