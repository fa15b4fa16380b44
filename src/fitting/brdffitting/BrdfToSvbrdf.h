#pragma once

#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "vk/image/Image.h"

namespace KELMIRO::brdf {
class svbrdf;
}

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::fitting::brdffitting {

// Stores one fitted BRDF as uniform (one-texel) parameter maps of the
// svbrdf, whose BRDF model must already be created: "normal", "anisorot"
// (anisotropic models only), "diffuse" and "specular" in targetSpec
// (converted from sourceSpec when it is given, else the first channels
// copied), "lobe", "fresnel" (models with a Fresnel term and a non-empty
// vector) and, for a clear-coat index other than 1, "clearcoat_ior" with a
// plain or non-refractive coat. Logs the values at debug severity. Errors
// (no model, no colour transform, a map entry without an image) throw
// std::runtime_error; maps written before stay. Returns true.
bool writeBrdfToSvbrdf(brdf::svbrdf& target, const boost::shared_ptr<const ymf::resource::ColorSpec>& sourceSpec,
                       const boost::shared_ptr<const ymf::resource::ColorSpec>& targetSpec, const float* normal,
                       float anisotropyRotation, const float* diffuse, const float* specular,
                       const std::vector<float>& lobeParameters, const std::vector<float>& fresnelParameters,
                       float clearCoatIor, bool nonRefractiveCoat);

// Resizes the image and, when both it and `values` hold data, copies
// width × height × depth × channels values.
void fillImage(vk::Image<float>& image, std::uint64_t width, std::uint64_t height, std::uint64_t depth,
               std::uint64_t channels, const float* values);

// Copies `count` floats and returns the position after them in `target`.
float* copyFloats(const float* source, std::uint64_t count, float* target);

} // namespace KELMIRO::fitting::brdffitting
