#pragma once

#include <boost/shared_ptr.hpp>

namespace vk::measurement {
class Measurement;
}

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::brdf {
class svbrdf;
}

namespace KELMIRO::fitting::brdffitting {

// Fits one Ward lobe (anisotropic above 22 usable samples) in CIE XYZ to all
// samples of a DV6x measurement, spatial ones included, and stores it in the
// target colour space; a strong specular peak becomes a non-refractive clear
// coat of index 1.5. False, with an error log, when no sample is usable.
bool fitDV6xMeasurement(const vk::measurement::Measurement& measurement, brdf::svbrdf& svbrdf,
                        const boost::shared_ptr<const ymf::resource::ColorSpec>& target, bool dropSpecularSamples);

} // namespace KELMIRO::fitting::brdffitting
