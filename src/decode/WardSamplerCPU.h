#pragma once

#include "decode/SamplerInterface.h"
#include "utils/Texture.h"

namespace KELMIRO::decode {

// The sampler of an SVBRDF with a Ward specular model: per pixel a shading
// normal, the probabilities of the diffuse and the specular part and the
// Ward lobe widths, derived once from the parameter maps; a query draws a
// cosine-weighted diffuse direction or reflects the given direction about a
// half vector drawn from the Ward lobe of the nearest texel.
//
// Texel layout (channels): normal x, y, z; diffuse weight; specular weight;
// alpha (isotropic, 6 channels) or alpha_x, alpha_y, tangent rotation in
// radians (anisotropic, 8 channels).
class WardSamplerCPU : public CPUSampler
{
public:
    using Lookup = ymf::decoding::v1_9::detail::SamplerLookup;

    // Positions are read with v negated for BOTTOM_LEFT.
    void setTextureOrigin(const ymf::TextureOrigin& origin) override;
    // 0, with `sampled` (0, 0, -1), when the given direction lies below the
    // texel's shading horizon or the drawn one below either horizon.
    float sample(float u0, float u1, float u2, const float* given, const float* uv, float* sampled,
                 const Lookup* lookup) const override;
    float pdf(const float* sampled, const float* given, const float* uv, const Lookup* lookup) const override;
    // Reads "ndsa" of a "com.vemko.WardSampler" node; the lobe layout stays
    // what the sampler had (isotropic for a new one).
    bool load(ymf::YmfRepresentationNode* node, utils::ProgressListener* progress) override;
    // Derives the texture from an SVBRDF decoder; false without a log line
    // for any other decoder.
    bool build(ymf::YmfRepresentationNode* node, const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder,
               utils::ProgressListener* progress) override;

    const utils::Texture<float>& texture() const noexcept { return texels; }
    bool isAnisotropic() const noexcept { return anisotropic; }

private:
    struct Texel;
    Texel texelAt(const float* uv) const;
    static float density(const Texel& texel, const float* given, const float* sampled);

    utils::Texture<float> texels;
    bool flipV = true;
    bool anisotropic = false;
};

} // namespace KELMIRO::decode
