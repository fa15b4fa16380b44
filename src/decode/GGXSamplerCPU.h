#pragma once

#include "decode/SamplerInterface.h"
#include "utils/Texture.h"

#include <cstdint>
#include <vector>

namespace KELMIRO::decode {

// The sampler of an SVBRDF with a GGX specular model: like the Ward sampler
// a per-pixel texture derived once from the parameter maps, with several
// weighted lobes, parameters clamped to [0, 1] and lobes widened for grazing
// given directions (by 1.2 - 0.2 sqrt(cos θ)).
//
// Texel layout (channels): normal x, y, z; diffuse weight; specular weight;
// per lobe alpha (isotropic) or alpha_x, alpha_y (anisotropic), followed by
// the lobe weight when there are several lobes; last, when anisotropic, the
// tangent rotation in radians.
class GGXSamplerCPU : public CPUSampler
{
public:
    using Lookup = ymf::decoding::v1_9::detail::SamplerLookup;

    struct Lobe
    {
        float alphaX;
        float alphaY;
        float weight;
    };
    // A texel unpacked for one query.
    struct Texel
    {
        float normal[3];
        float diffuseWeight;
        float specularWeight;
        std::vector<Lobe> lobes;
        float rotation;
    };

    void setTextureOrigin(const ymf::TextureOrigin& origin) override;
    // Chooses the diffuse part with the diffuse weight, else a lobe with its
    // share of the lobe weights; returns the pdf of the drawn direction (all
    // lobes counted). 0, with `sampled` (0, 0, -1), when the given direction
    // lies below the texel's shading horizon or the drawn one below either
    // horizon.
    float sample(float u0, float u1, float u2, const float* given, const float* uv, float* sampled,
                 const Lookup* lookup) const override;
    float pdf(const float* sampled, const float* given, const float* uv, const Lookup* lookup) const override;
    // Reads "ndsaf" of a "com.vemko.GGXSampler" node with the sampler's lobe
    // layout (isotropic, one lobe for a new one).
    bool load(ymf::YmfRepresentationNode* node, utils::ProgressListener* progress) override;
    // Derives the texture from an SVBRDF decoder; false without a log line
    // for any other decoder.
    bool build(ymf::YmfRepresentationNode* node, const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder,
               utils::ProgressListener* progress) override;

    const utils::Texture<float>& texture() const noexcept { return texels; }
    bool isAnisotropic() const noexcept { return anisotropic; }
    int lobeCount() const noexcept { return lobes; }

    // The texel channels of a lobe layout.
    static std::uint64_t channelCount(int lobeCount, bool anisotropic);
    static Texel unpack(const float* texel, int lobeCount, bool anisotropic);

private:
    Texel texelAt(const float* uv) const;

    utils::Texture<float> texels;
    bool flipV = true;
    bool anisotropic = false;
    int lobes = 1;
};

} // namespace KELMIRO::decode
