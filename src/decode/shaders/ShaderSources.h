#pragma once

// The stored GLSL sources of the texture decoders, embedded by the build
// from the files of this folder (the name with '.' as '_').
namespace KELMIRO::decode::shaders {

// The common end of the SVBRDF, volumetric and Dfmf/Dpvf shaders.
extern const char* const btf_main_ymf_fsh;
// The Dfmf and Dpvf model sources.
extern const char* const dfmf_glsl_ymf_fsh;
extern const char* const dpvf_glsl_ymf_fsh;
// The SVBRDF model source and its shadow-pass shader.
extern const char* const svbrdf_glsl_ymf_fsh;
extern const char* const svbrdf_glsl_ymf_shadow_fsh;
// The VudUrira2 and first car-paint model sources.
extern const char* const cpa2_ymf_fsh;
extern const char* const carpaint_ymf_fsh;
// The volumetric model source.
extern const char* const volumetric_glsl_ymf_fsh;

} // namespace KELMIRO::decode::shaders
