#pragma once

#include "vk/color/SpectrumArray.h"

#include <Eigen/Core>

namespace vk {

// The matrix that integrates a spectrum on the array's wavelengths against
// each of its spectra by the rectangle rule: one row per wavelength, one
// column per spectrum, entry (i, k) = spectrum k at wavelength i times the
// width of wavelength i's cell. Cells end halfway to the neighbouring
// wavelengths; the outer cells reach as far beyond the first and last
// wavelength as inside, unless `clipToRange` ends them there. A single
// wavelength has width 1.
Eigen::MatrixXf rectangularIntegrationMatrix(const SpectrumArray& spectra, bool clipToRange = false);

} // namespace vk
