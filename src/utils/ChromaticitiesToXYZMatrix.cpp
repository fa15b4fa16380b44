/*
 * Computes the RGB-to-XYZ matrix once, at construction, and keeps it beside the chromaticities it
 * came from.
 */
#include "utils/ChromaticitiesToXYZMatrix.h"

#include "vk/color/ConversionToXYZ.h"

namespace KELMIRO::utils {

TrichromaticColorSpace::TrichromaticColorSpace(const vk::ColorSpace& space)
    : toXYZ(vk::conversion_to_XYZ(space.primaries, space.whitePoint)), colorSpace(space)
{
}

TrichromaticColorSpace chromaticitiesToXYZMatrix(const vk::Primaries& primaries, const vk::Chromaticity& whitePoint)
{
    return TrichromaticColorSpace(vk::ColorSpace{primaries, whitePoint});
}

} // namespace KELMIRO::utils
