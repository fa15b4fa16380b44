#pragma once

#include "vk/color/ColorSpace.h"
#include "vk/image/MatrixT.h"

namespace KELMIRO::utils {

// A linear trichromatic colour space together with its RGB-to-XYZ matrix
// (XYZ = toXYZ · RGB). Callers that only need the matrix read the first
// member.
struct TrichromaticColorSpace
{
    // toXYZ from vk::conversion_to_XYZ, which throws std::invalid_argument
    // when the chromaticities do not define a colour space.
    explicit TrichromaticColorSpace(const vk::ColorSpace& space);

    vk::MatrixT<float, 3, 3> toXYZ;
    vk::ColorSpace colorSpace;
};

// The colour space of these primaries and white point, with toXYZ from
// vk::conversion_to_XYZ. Throws std::invalid_argument when the chromaticities
// do not define a colour space.
TrichromaticColorSpace chromaticitiesToXYZMatrix(const vk::Primaries& primaries, const vk::Chromaticity& whitePoint);

} // namespace KELMIRO::utils
