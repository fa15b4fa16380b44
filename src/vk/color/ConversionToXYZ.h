#pragma once

#include "vk/color/ColorSpace.h"

namespace vk {

// The matrix that takes linear RGB of the colour space with these primaries
// and white point to CIE XYZ (XYZ = M · RGB), scaled so that RGB (1, 1, 1)
// is the white point with Y = 1. A primary may have y = 0 (the X and Z
// primaries of CIE XYZ). Throws std::invalid_argument when the white point has
// y = 0 or the primaries do not span a colour space.
MatrixT<float, 3, 3> conversion_to_XYZ(const Primaries& primaries, const Chromaticity& whitePoint);

// The inverse of conversion_to_XYZ: CIE XYZ to linear RGB of the colour
// space (RGB = M · XYZ). Throws as conversion_to_XYZ does.
MatrixT<float, 3, 3> conversion_from_XYZ(const Primaries& primaries, const Chromaticity& whitePoint);

} // namespace vk
