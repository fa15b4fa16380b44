#pragma once

#include "vk/color/Spectrum.h"
#include "vk/color/SpectrumArray.h"
#include "vk/image/MatrixT.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace vk {
class ColorTransform;
} // namespace vk

namespace ymf::resource {

class ColorSpec;

// first, then second; empty when either is empty or they do not chain.
std::shared_ptr<const vk::ColorTransform> composeTransforms(const std::shared_ptr<const vk::ColorTransform>& first,
                                                            const std::shared_ptr<const vk::ColorTransform>& second);

// `first` (channels to canonical channels), then the canonical channels
// times the to-spectral spectra resampled onto the wavelengths. Empty when
// the array holds no spectra.
std::shared_ptr<const vk::ColorTransform> toSpectralTransform(const vk::SpectrumArray& toSpectralMatrix,
                                                              const Eigen::VectorXf& wavelengths,
                                                              const std::shared_ptr<const vk::ColorTransform>& first);

// The 3 x 3 matrix (column-vector form) of source's transform to the target
// (wavelength mode 1, reconstruction mode 1). Throws std::runtime_error
// "Only trichromatic color spaces supported" for a target that is not a
// three-channel non-spectral specification and "Cannot derive trichromatic
// color space matrix" when the transform is missing or no 3 x 3 matrix.
vk::MatrixT<float, 3, 3> trichromaticTransformMatrix(const ColorSpec& source, const ColorSpec& target);

// The target's channels of a spectrum (of each spectrum of an array; an
// output vector of the right size is reused). False, leaving the output
// alone, without values or without transform.
bool spectrumToColor(const vk::Spectrum& spectrum, const ColorSpec& target, std::vector<float>& color,
                     int wavelengthMode);
bool spectraToColors(const vk::SpectrumArray& spectra, const ColorSpec& target, std::vector<Eigen::VectorXf>& colors,
                     int wavelengthMode);

} // namespace ymf::resource
