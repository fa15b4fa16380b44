#pragma once

#include <string>

namespace KELMIRO::legacy::btfdecode {

// The GLSL text every legacy fragment shader of render type 1 starts with:
// constants, the stereographic map and direction conversions, local frames,
// unpolarised Fresnel terms, the YUV conversions, the colour-space uniforms
// and multMaterialLight (chosen by SPECTRAL_CALC or USE_HUE_SHIFT), and the
// vertex inputs. The compiling host supplies the #version line.
const std::string& legacyShaderHead();

} // namespace KELMIRO::legacy::btfdecode
