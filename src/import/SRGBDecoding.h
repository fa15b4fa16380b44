#pragma once

#include "utils/Texture.h"

namespace KELMIRO::import {

// Nonlinear sRGB values (D65 white, Rec. 709 primaries) decoded in place into
// linear "sRGB,E": the first three channels of every pixel. The image needs
// at least three channels.
void decodeSRGB(utils::Texture<float>& image);

} // namespace KELMIRO::import
