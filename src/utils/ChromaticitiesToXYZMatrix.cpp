#include "utils/ChromaticitiesToXYZMatrix.h"

#include "vk/color/ConversionToXYZ.h"

namespace KELMIRO::utils {

TrichromaticColorSpace chromaticitiesToXYZMatrix(const vk::Primaries& primaries, const vk::Chromaticity& whitePoint)
{
    return {vk::conversion_to_XYZ(primaries, whitePoint), vk::ColorSpace{primaries, whitePoint}};
}

} // namespace KELMIRO::utils
