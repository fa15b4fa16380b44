#pragma once

#include "vk/image/MatrixT.h"

#include <array>
#include <optional>
#include <string>

namespace vk {

// A CIE 1931 xy chromaticity.
using Chromaticity = MatrixT<float, 2, 1>;

// The red, green and blue primaries of a trichromatic colour space, in this
// order.
using Primaries = std::array<Chromaticity, 3>;

// A linear trichromatic colour space given by its primaries and white point.
struct ColorSpace
{
    Primaries primaries;
    Chromaticity whitePoint;

    // sRGB (ITU-R BT.709 primaries) with D65 white, the same primaries with
    // equal-energy white, and CIE XYZ itself (primaries at the corners of
    // the xy plane, equal-energy white).
    static const ColorSpace sRGB_D65;
    static const ColorSpace sRGB_EqualEnergy;
    static const ColorSpace XYZ;

    // "sRGB", "AdobeRGB" (both D65) or "XYZ" (equal-energy white); throws
    // std::runtime_error for any other name.
    static ColorSpace fromName(const std::string& name);
};

namespace primaries {
// The primaries named "sRGB", "AdobeRGB" or "XYZ"; none for other names.
std::optional<Primaries> from_name(const std::string& name);
} // namespace primaries

namespace whitepoint {
// The white points of the CIE illuminants "A", "D50", "D55", "D65", "D75" and
// "E" (1931 2° observer); none for other names.
std::optional<Chromaticity> from_name(const std::string& name);
} // namespace whitepoint

} // namespace vk
