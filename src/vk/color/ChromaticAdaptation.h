#pragma once

#include "vk/color/ColorSpace.h"

namespace vk {

// Methods of white-point adaptation, by the values callers pass on.
enum class ChromaticAdaptation
{
    Bradford = 0,
};

// The matrix that takes XYZ seen under the white point `from` to the
// corresponding XYZ under `to` (column-vector form, XYZ' = A · XYZ); white
// points at Y = 1. Throws std::invalid_argument for a method other than
// those listed or a white point with y = 0.
MatrixT<float, 3, 3> getChromaticAdaptationMatrix(const Chromaticity& from, const Chromaticity& to, int method);

} // namespace vk
