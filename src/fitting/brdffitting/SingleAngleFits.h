#pragma once

#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace vk::measurement {
class AnnularGeometry;
class BidirectionalGeometry;
class Geometry;
class Sample;
class SphereGeometry;
} // namespace vk::measurement

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::brdf {
class svbrdf;
template <class T> class LambertBasedBrdfModel;
} // namespace KELMIRO::brdf

namespace KELMIRO::utils {
class Progress;
}

namespace KELMIRO::fitting::brdffitting {

// Fits one reflectance reading with an assumed specular lobe: the diffuse
// colour is the reading with the lobe's share (specularCoefficient > 0 and
// no coat) or the coat's transmission (ior ≠ 1) taken out, normalised by
// the illumination. Without subtraction the lobe becomes all 0.5 and the
// specular colour 0. Stores uniform maps in the svbrdf, whose model is made
// from brdfModelId; returns the store's result. Unsupported geometries and a
// lobe of the wrong length throw std::runtime_error.
bool fitReflectanceSample(const vk::measurement::Sample& sample, int brdfModelId, brdf::svbrdf& svbrdf,
                          const boost::shared_ptr<const ymf::resource::ColorSpec>& target, float specularCoefficient,
                          std::vector<float>& lobe, float ior, bool nonRefractiveCoat,
                          const KELMIRO::utils::Progress& progress);

// A sphere instrument's pair: the diffuse colour from the specular-excluded
// reading, the specular colour from what the specular-included reading adds,
// divided by the hemispherical albedo of a GGX lobe of the given roughness.
// False when the included reading is not a sphere geometry or a map has no
// layer.
bool fitSpherePair(const vk::measurement::Sample& specularIncluded, const vk::measurement::Sample& specularExcluded,
                   brdf::svbrdf& svbrdf, const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
                   float roughness, float ior, bool nonRefractiveCoat, const KELMIRO::utils::Progress& progress);

// (D, S): the illumination normalisation (mean cos θ / π over the
// illumination's directions, 1 for an ideal diffuse illumination) and the
// weighted mean lobe value over pairs of illumination and detection
// directions. (0, 0) for diffuse light from below.
std::pair<float, float> specularLobeResponse(const vk::measurement::Geometry& geometry, const float normal[3],
                                             const brdf::LambertBasedBrdfModel<float>& model,
                                             const std::vector<float>& lobe, std::size_t directionCount);

// The share of light a clear coat of index `ior` passes in and out again.
float sphereCoatTransmittance(const vk::measurement::SphereGeometry& geometry, const float normal[3], float ior);
float bidirectionalCoatTransmittance(const vk::measurement::BidirectionalGeometry& geometry, const float normal[3],
                                     float ior);
// Only for a rotationally symmetric geometry over a normal along z.
float annularCoatTransmittance(const vk::measurement::AnnularGeometry& geometry, const float normal[3], float ior);

} // namespace KELMIRO::fitting::brdffitting
