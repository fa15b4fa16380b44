#pragma once

#include "vk/color/ColorSpace.h"
#include "vk/color/Spectrum.h"
#include "ymf/colorspec/ColorSpecEnumerations.h"

#include <Eigen/Core>

#include <optional>

namespace ymf::resource {

// The xy white point of a predefined illuminant (CIE 1931 2° observer); none
// for an unset illuminant or a name added at run time.
std::optional<vk::Chromaticity> findIlluminantWhitePoint(const CIEIlluminant& illuminant);

// As findIlluminantWhitePoint, but throws std::runtime_error "Unknown
// illuminant " and the illuminant's name when there is none.
vk::Chromaticity illuminantWhitePoint(const CIEIlluminant& illuminant);

// Replaces `spectrum` by the illuminant's relative spectral power on
// `wavelengths`, or on the library's own wavelengths when `wavelengths` is
// empty. Equal energy "E" is 1.0 everywhere (at 360 and 830 nm when no
// wavelengths are given). Throws as illuminantWhitePoint does for an
// illuminant without a spectrum.
void illuminantSpectrum(const CIEIlluminant& illuminant, const Eigen::VectorXf& wavelengths, vk::Spectrum& spectrum);

} // namespace ymf::resource
