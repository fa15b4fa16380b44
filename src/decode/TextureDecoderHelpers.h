#pragma once

#include "decode/common/HemispherePoints.h"
#include "utils/TextureStruct.h"
#include "utils/VariantType.h"
#include "ymf/nodes/HemisphereLerpLUT.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace ymf::resource {
class Resource;
class UniformColor;
} // namespace ymf::resource

namespace KELMIRO::decode {

class TextureDecoder;

// Element formats of textureFromResource.
enum TextureFormat : int {
    formatOfResource = 0,
    floatFormat = 1,
    halfFormat = 2,
};

// The entry with the defaults of a new utils::TextureStruct.
void resetTextureEntry(utils::TextureStruct& entry);

// Level 0 of the resource in the decoder's origin and target colour spec,
// as a repeating, mip-mapped texture of the resource's physical size.
// formatOfResource takes the resource's storage type (0 and 1 float, 2
// half); any other format leaves the entry without levels. Throws
// std::runtime_error "Error retrieving texture" when the level cannot be
// read.
void textureFromResource(const TextureDecoder& decoder, utils::TextureStruct& entry,
                         const ymf::resource::Resource& resource, const std::string& name, int format);

// One texel of the colour in the decoder's target colour spec. Throws
// std::runtime_error "Cannot transform uniform color to target color space"
// when there is no transform between the specs.
void uniformColorTexture(const TextureDecoder& decoder, utils::TextureStruct& entry,
                         const ymf::resource::UniformColor& color, const std::string& name);

// One texel, one channel.
void scalarTexture(utils::TextureStruct& entry, float value, const std::string& name);

// N x N x 3 direction indices (as floats) and weights of the table, cell
// (row i, column j) at 3 * (i * N + j). A table not built gives weights of
// 1/3 everywhere.
void lookupTableArrays(const utils::HemisphereLerpLUT& table, std::vector<float>& indices,
                       std::vector<float>& weights);

// The table as one RGB half texture: indices in rows 0..N-1 and weights in
// rows N..2N-1, or with `textureArray` indices in layer 0 and weights in
// layer 1. `flip` mirrors the rows. `normalizedIndices` stores
// (index + 0.5) / number of directions. For ID_WEBGL and ID_IOS, which take
// neither form nor half textures, the table becomes an 8-bit texture of 3N
// rows: low bytes, high bytes of the indices, then the weights times 255.
void lookupTexture(const TextureDecoder& decoder, const utils::HemisphereLerpLUT& table, bool flip,
                   utils::TextureStruct& entry, bool normalizedIndices, bool textureArray);

// RGB half values at `begin`, `begin + stride`, ... up to `end`.
struct HalfRGBRange
{
    const vk::half* begin = nullptr;
    std::size_t stride = 3;
    const vk::half* end = nullptr;
};
struct HalfRGBOutput
{
    vk::half* begin = nullptr;
    std::size_t stride = 3;
};

// out = M · in per texel, M nine floats column by column. Throws
// std::runtime_error "Stride of given range is too small" for a stride
// below 3 on either side.
void transformHalfRGB(const float matrix[9], const HalfRGBRange& in, const HalfRGBOutput& out);

// A float-array shader value.
VariantType floatArrayValue(const std::vector<float>& values);

std::array<float, 2> difference2(const std::array<float, 2>& a, const std::array<float, 2>& b);

} // namespace KELMIRO::decode
