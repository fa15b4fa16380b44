#pragma once

#include "vk/color/Spectrum.h"
#include "vk/image/MatrixT.h"
#include "vk/measurement/Sample.h"

#include <boost/shared_ptr.hpp>

namespace ymf::resource {

class ColorSpec;

// The colour specification of measured values: "spectral" on the sample's
// wavelengths, a trichromatic space by its matrix, or a one-channel "system"
// by its sensitivity. Throws std::bad_variant_access for a valueless
// variant.
boost::shared_ptr<const ColorSpec> makeColorSpec(const vk::measurement::ColorSpecification& specification);

// The space of the matrix to XYZ (column-vector form), named by the colour
// library or "custom". The shared constants "sRGB,E" and "XYZ,E" are handed
// out for matrices that match them, so that equal measurements share them.
boost::shared_ptr<const ColorSpec> makeCustomColorSpec(const vk::MatrixT<float, 3, 3>& toXYZ);

// One channel that integrates the sensitivity, with the sensitivity itself
// as the spectrum of its channel.
boost::shared_ptr<const ColorSpec> makeSystemColorSpec(const vk::Spectrum& sensitivity);

} // namespace ymf::resource
