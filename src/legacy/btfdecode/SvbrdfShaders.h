#pragma once

// The built-in GLSL texts of the desktop export of a legacy SVBRDF. The host
// supplies the version line, the light counts (NUM_DIR_LIGHTS,
// NUM_POINT_LIGHTS) and main(); the decoder adds the model macros.
namespace KELMIRO::legacy::btfdecode::shaders {

extern const char* const commonText;
extern const char* const svbrdfText;
// Follows lightUniformsShaderText() of GpuExport.h.
extern const char* const btfMainText;

} // namespace KELMIRO::legacy::btfdecode::shaders
