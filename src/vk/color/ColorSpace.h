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

    // The colour space whose RGB-to-XYZ matrix (column-vector form) this is:
    // each column's chromaticity is a primary, that of the column sum the
    // white point. Throws std::invalid_argument when a column or the sum has
    // no chromaticity (X + Y + Z = 0, or not finite).
    static ColorSpace fromMatrixToXYZ(const MatrixT<float, 3, 3>& toXYZ);

    // "primaries,white point" with the library's names of both ("sRGB,D65",
    // "sRGB,E", "XYZ,E"), found as fuzzy_equal with tolerance 1000; empty
    // when either has no name.
    std::string getName() const;
};

// Every chromaticity coordinate of a and b within tolerance times the float
// epsilon of each other (10000 allows about 0.0012).
bool fuzzy_equal(const ColorSpace& a, const ColorSpace& b, double tolerance);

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
