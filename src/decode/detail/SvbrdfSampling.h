#pragma once

#include "utils/Texture.h"
#include "utils/YmfEnumerations.h"

#include <cstdint>
#include <string>

namespace ymf {
class YmfBaseNode;
}

// What the Ward and GGX samplers share: the per-pixel sampler texture, its
// nearest-texel lookup, the shading frame of a texel and the diffuse
// directions.

namespace KELMIRO::decode::detail {

// Whether texture positions are read with v negated: for BOTTOM_LEFT only.
bool flipsV(const ymf::TextureOrigin& origin);

// The first channel of the texel nearest to (u, v) (null: (0, 0)),
// wrapping around; v negated first when flipV. The texture is not empty.
const float* nearestTexel(const utils::Texture<float>& texture, bool flipV, const float* uv);

// The tangent frame of a shading normal turned by `rotation` about it.
struct ShadingFrame
{
    ShadingFrame(const float* normal, float rotation);

    void toLocal(const float* direction, float* local) const;
    void toSurface(const float* local, float* direction) const;

    float t[3];
    float b[3];
    float n[3];
};

// A cosine-weighted direction of the local hemisphere; its density is z / pi.
void cosineDirection(float u1, float u2, float* local);

// Reads the three-dimensional (height, width, channels) float dataset of a
// sampler node into `texture` when it has at least `channels` channels and
// the file stores what it declares; otherwise logs an error line naming the
// sampler and returns false with the texture unchanged.
bool readSamplerTexture(const ymf::YmfBaseNode& node, const std::string& dataset, std::uint64_t channels,
                        const char* samplerName, utils::Texture<float>& texture);

} // namespace KELMIRO::decode::detail
