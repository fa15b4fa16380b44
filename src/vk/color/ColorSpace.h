#pragma once

#include "vk/image/MatrixT.h"

#include <array>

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
};

} // namespace vk
