#pragma once

#include "utils/Texture.h"

#include <cstdint>
#include <string>

// What the GPU exports of the legacy decoders share: the render types beyond
// the named ones, the GLSL head (also under the car paint's shader) and the
// tail around the factorised decoders' (DFMF, DPVF) own part, and the 8-bit
// packing helpers.
namespace KELMIRO::legacy::btfdecode {

// Render types without a name of their own: 4 divides the angular values by
// the light's cosine, 5 asks only for the quality parameter.
inline constexpr int renderCosineDivided = 4;
inline constexpr int renderQualityOnly = 5;

// The text handed out for render types that have no shader of their own.
std::string placeholderShaderText();

// GLSL without a version line: the caller prepends it with the macros it
// tests (NUM_DIR_LIGHTS, NUM_POINT_LIGHTS, NUM_SH_LEVELS, SPECTRAL_CALC,
// USE_HUE_SHIFT, USE_CUBE_MAP, USE_PREFILTERED_ENVMAPS) and calls
// shade_btf(). The head holds the constants, direction conversions, local
// frames, unpolarised Fresnel reflectance, YUV conversions, the colour-space
// uniforms with multMaterialLight and the vertex inputs. A decoder part
// between head and tail defines ViewData, precalcViewData(vec3) and
// btf(ViewData, vec3 light, vec2 uv); the car paint follows the head with a
// shade_btf() of its own.
const std::string& commonShaderHead();
// The fragment output and the directional and point light uniforms that every
// legacy shade_btf() reads; the tail starts with it.
const std::string& lightUniformsShaderText();
const std::string& commonShaderTail();

// The L layers of a w x h image laid out as cells of one layer: K = floor(sqrt
// L) rows of M >= K columns, M K >= L; layer i goes to cell (i mod M, i div
// M), cells without a layer stay 0. An empty image gives an empty one.
void tileLayers(const utils::Texture<vk::half>& layered, utils::Texture<vk::half>& out, std::uint64_t& columns,
                std::uint64_t& rows);

// Quantises a region (all layers and channels) of `source` to bytes
// floor((v - offset) / range * 255) and writes it into `target` at
// (targetX, targetY), -1 meaning the source's x or y. NaN values and a region
// of equal values give bytes 0. Throws std::invalid_argument for an empty
// region and std::out_of_range for one outside either image.
void quantizeRegionToBytes(const utils::Texture<vk::half>& source, std::int64_t x, std::int64_t y,
                           std::uint64_t width, std::uint64_t height, utils::Texture<unsigned char>& target,
                           std::int64_t targetX, std::int64_t targetY, float& offset, float& range);

// Row y exchanged with row height - 1 - y in every layer.
void flipBytesVertically(utils::Texture<unsigned char>& image);

} // namespace KELMIRO::legacy::btfdecode
