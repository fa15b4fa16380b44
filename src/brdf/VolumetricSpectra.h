#pragma once

#include "vk/color/Spectrum.h"
#include "ymf/resource/UniformColor.h"

#include <Eigen/Core>

#include <utility>

namespace KELMIRO::translucency {

// The two colours as spectra on one set of wavelengths: spectral colours
// resampled onto the grid of the one whose wavelengths the other contains
// (else onto their common grid), tri-chromatic ones spectralised onto the
// other's wavelengths, or both onto 400, 410 ... 700 nm.
std::pair<vk::Spectrum, vk::Spectrum> toCommonSpectra(const ymf::resource::UniformColor& a,
                                                      const ymf::resource::UniformColor& b);

// The colour's channels turned into a spectrum on the wavelengths through
// its spec's spectral reconstruction (the default one when it has none).
// Throws std::runtime_error for more than three channels or when no
// reconstruction can be had.
vk::Spectrum spectralizeCoefficients(const ymf::resource::UniformColor& color, const Eigen::VectorXf& wavelengths);

} // namespace KELMIRO::translucency
