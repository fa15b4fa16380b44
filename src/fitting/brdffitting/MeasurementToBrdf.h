#pragma once

#include "brdf/BrdfModelInfo.h"

#include <memory>
#include <optional>

#include <boost/shared_ptr.hpp>

namespace vk::measurement {
class GlossSample;
class Measurement;
class Sample;
} // namespace vk::measurement

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::brdf {
class svbrdf;
}

namespace KELMIRO::utils {
class Progress;
}

namespace KELMIRO::fitting::brdffitting {

// How a spectro measurement is fitted; the importers fill it.
struct DizaravFitSettings
{
    bool dropSpecularSamples = false; // the DV6x fit leaves out the mirror cone
    float ior = 1.0f; // clear-coat index; 1 means no coat
    bool nonRefractiveCoat = false; // the coat changes values, not directions
    float f0 = -1.0f; // multi-angle fit's F0; ≤ 0 fits it
    bool useDV6xFit = false; // DV6x instruments take the DV6x fit
    float roughness = 0.04f; // GGX lobe assumed by single-angle and sphere fits
    float specularCoefficient = 0.0f; // that lobe's specular coefficient
    int brdfModelId = brdf::isotropicGgxSchlickModelId; // model of the multi-angle single-BRDF fit
    bool spatialFit = false; // imaging multi-angle measurements fitted spatially
    int spatialFitter = 0; // 0 none, 1 per-pixel, 2 clustered SVBRDF pipeline
};

// Fits a spectro measurement by its instrument: DV6x (with useDV6xFit),
// sphere and single-angle, or multi-angle; other instruments give false.
// True when the chosen fit stored its parameters in the svbrdf.
bool fitMeasurementToBrdf(const vk::measurement::Measurement& measurement,
                          const std::shared_ptr<const vk::measurement::Measurement>& alternative, brdf::svbrdf& svbrdf,
                          const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
                          const DizaravFitSettings& settings, const KELMIRO::utils::Progress& progress);

struct SpherePair
{
    std::shared_ptr<const vk::measurement::Sample> specularIncluded;
    std::shared_ptr<const vk::measurement::Sample> specularExcluded;
};

// A sphere instrument's last specular-included and specular-excluded
// reflectance readings; both empty unless both exist.
SpherePair findSpherePair(const vk::measurement::Measurement& measurement);

struct ReflectanceAndGloss
{
    std::shared_ptr<const vk::measurement::Sample> reflectance; // always set
    std::shared_ptr<const vk::measurement::GlossSample> gloss; // may be empty
};

// The last reflectance and the last gloss sample; std::runtime_error "BRDF to
// measurement fitting expected a reflectance sample" without a reflectance.
ReflectanceAndGloss findReflectanceAndGloss(const vk::measurement::Measurement& measurement);

struct GgxLobe
{
    float roughness;
    float specularCoefficient;
};

// A 60° gloss reading as a GGX lobe; other angles log a warning and convert
// all the same. Empty for a gloss of 0 or less (or not a number).
std::optional<GgxLobe> ggxLobeFromGlossSample(const vk::measurement::GlossSample& gloss);
std::optional<GgxLobe> ggxLobeFromGloss(float gloss);

} // namespace KELMIRO::fitting::brdffitting
