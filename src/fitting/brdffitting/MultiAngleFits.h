#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace vk::measurement {
class Measurement;
class Sample;
} // namespace vk::measurement

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::brdf {
class svbrdf;
}

namespace KELMIRO::brdf {
template <class T> class LambertBasedBrdfModel;
}

namespace KELMIRO::utils {
class Progress;
}

namespace KELMIRO::fitting::brdffitting {

// The spatial samples of a measurement that have a bidirectional image
// geometry, with the pixel and physical size they share.
struct ImageSampleSet
{
    double widthMM = 0.0;
    double heightMM = 0.0;
    std::uint64_t widthPixel = 0;
    std::uint64_t heightPixel = 0;
    std::vector<std::shared_ptr<const vk::measurement::Sample>> samples;
};

// Empty without such samples; std::runtime_error when their images differ
// in pixel size.
std::optional<ImageSampleSet> collectImageSamples(const vk::measurement::Measurement& measurement);

// Fits one BRDF of the model to the non-spatial samples (of `alternative`
// when given) and stores it as uniform maps; with allowPixelColors and
// image samples, the diffuse and specular colours are then refitted pixel
// by pixel, lobe and Fresnel held, into colour maps of the image size.
// f0 > 0 fixes F0. False, with an error log, when no sample is usable.
// Progress: 0.2, 0.8, 1.0, or with images 0.2, 0.3, 0.4 and the rows.
bool fitMultiAngleMeasurement(const vk::measurement::Measurement& measurement,
                              const std::shared_ptr<const vk::measurement::Measurement>& alternative,
                              brdf::svbrdf& svbrdf, const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
                              float ior, bool nonRefractiveCoat, float f0, int brdfModelId, bool allowPixelColors,
                              const KELMIRO::utils::Progress& progress);

class BrdfInputSamples;

// The per-pixel step of the multi-angle fit: every pixel's diffuse and
// specular colours refitted from the image samples with lobe and Fresnel
// held, starting from the given means. `metricSamples` sets up the colour
// metric (all channels). Writes c values per pixel, rows of pixels one
// after the other, into both outputs; progress after each row.
void fitPixelColors(const ImageSampleSet& images, const BrdfInputSamples& metricSamples,
                    const brdf::LambertBasedBrdfModel<float>& model,
                    const boost::shared_ptr<const ymf::resource::ColorSpec>& target, std::vector<float> lobe,
                    std::vector<float> fresnel, float meanDiffuse, float meanSpecular, float* diffuse, float* specular,
                    const KELMIRO::utils::Progress& progress);

// Fits the measurement's images with the per-pixel or the clustered SVBRDF
// pipeline into the svbrdf (GGX with Schlick Fresnel, the images' physical
// size); true when done. A clustered fit into a spectral target throws
// std::runtime_error "Spectral clustering is not supported". Sets the
// process's OpenMP thread count to the processor count and allows nesting.
bool fitImagingMeasurement(const vk::measurement::Measurement& measurement,
                           const std::shared_ptr<const vk::measurement::Measurement>& alternative, brdf::svbrdf& svbrdf,
                           const boost::shared_ptr<const ymf::resource::ColorSpec>& target, bool clustered,
                           const KELMIRO::utils::Progress& progress);

} // namespace KELMIRO::fitting::brdffitting
