#pragma once

#include "vk/color/Spectrum.h"

namespace vk {

// Replaces the spectrum by its values at `wavelengths` (nm): linear
// interpolation between the tabulated wavelengths and, outside them, the
// nearest tabulated value (the CIE's advice for extrapolating spectral
// data). Empty `wavelengths` leave an empty spectrum. Throws
// std::invalid_argument when the spectrum is empty, or its wavelengths do not
// increase strictly, while wavelengths are asked for.
void resample(Spectrum& spectrum, const Eigen::VectorXf& wavelengths);

} // namespace vk
