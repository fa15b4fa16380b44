#pragma once

#include "decode/common/LobeGeometry.h"
#include "utils/Texture.h"
#include "utils/YmfEnumerations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ymf {
class YmfBaseNode;
}
namespace ymf::decoding::v1_9::detail {
class CPUDecoderInterface;
}
namespace KELMIRO::brdf {
template <class T> class LambertBasedBrdfModel;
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

    // A null direction is (0, 0, 0).
    void toLocal(const float* direction, float* local) const;
    void toSurface(const float* local, float* direction) const;

    float t[3];
    float b[3];
    float n[3];
};

// No direction drawn: (0, 0, -1).
inline void markNoDirection(float* sampled)
{
    sampled[0] = 0.0f;
    sampled[1] = 0.0f;
    sampled[2] = -1.0f;
}

// A cosine-weighted direction of the local hemisphere; its density is z / pi.
void cosineDirection(float u1, float u2, float* local);

// Reads the three-dimensional (height, width, channels) float dataset of a
// sampler node into `texture` when it has at least `channels` channels and
// the file stores what it declares; otherwise logs an error line naming the
// sampler and returns false with the texture unchanged.
bool readSamplerTexture(const ymf::YmfBaseNode& node, const std::string& dataset, std::uint64_t channels,
                        const char* samplerName, utils::Texture<float>& texture);

// Calls `row` for rows 0 to count - 1 on the OpenMP threads; the first
// exception of a row is thrown after all rows have ended.
void forEachRow(std::uint64_t count, const std::function<void(std::uint64_t)>& row);

// The parameter maps of an SVBRDF decoder at its pixel size, top row first.
struct SvbrdfMaps
{
    using Map = std::shared_ptr<utils::Texture<float>>;

    // False, without a log line, for a decoder that is not an SvbrdfCPU
    // (which includes EPSvbrdfCPU but not TransmissiveLayeredCPU).
    bool fetch(const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder);

    // Whether the decoder has pixels and a model, and every map is there
    // (the rotation only when it is needed).
    bool complete(bool anisotropic) const;

    // The diffuse and specular weights of a pixel from the means of its
    // colours: Ward keeps each above 0.1 (before they are normalised), GGX
    // splits black pixels evenly.
    void wardWeights(std::uint64_t column, std::uint64_t row, float& diffuse, float& specular) const;
    void ggxWeights(std::uint64_t column, std::uint64_t row, float& diffuse, float& specular) const;
    // The normal of a pixel, (0, 0, 1) for a uniform (1 x 1) normal map.
    void normal(std::uint64_t column, std::uint64_t row, float* out) const;

    const brdf::LambertBasedBrdfModel<float>* model = nullptr;
    ymf::TextureOrigin origin;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int lobeParameters = 0;
    Map normals;
    Map diffuse;
    Map specular;
    Map lobes;
    Map rotation;
};

} // namespace KELMIRO::decode::detail
