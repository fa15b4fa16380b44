#include "decode/WardSamplerCPU.h"

#include "decode/WardLobeDensity.h"
#include "decode/detail/SvbrdfSampling.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace KELMIRO::decode {

namespace {

constexpr float pi = std::numbers::pi_v<float>;

void noDirection(float* sampled)
{
    sampled[0] = 0.0f;
    sampled[1] = 0.0f;
    sampled[2] = -1.0f;
}

void toLocalOr0(const detail::ShadingFrame& frame, const float* direction, float* local)
{
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    frame.toLocal(direction ? direction : zero, local);
}

} // namespace

struct WardSamplerCPU::Texel
{
    Texel(const float* p, bool anisotropic)
        : frame(p, anisotropic ? p[7] : 0.0f), diffuseWeight(p[3]), specularWeight(p[4]), alphaX(p[5]),
          alphaY(anisotropic ? p[6] : p[5]), anisotropic(anisotropic)
    {
    }

    detail::ShadingFrame frame;
    float diffuseWeight;
    float specularWeight;
    float alphaX;
    float alphaY;
    bool anisotropic;
};

void WardSamplerCPU::setTextureOrigin(const ymf::TextureOrigin& origin)
{
    flipV = detail::flipsV(origin);
}

WardSamplerCPU::Texel WardSamplerCPU::texelAt(const float* uv) const
{
    return Texel(detail::nearestTexel(texels, flipV, uv), anisotropic);
}

// Local directions; 0 when either lies below the shading horizon.
float WardSamplerCPU::density(const Texel& texel, const float* given, const float* sampled)
{
    if (sampled[2] <= 0.0f || given[2] <= 0.0f)
        return 0.0f;
    const float specular = texel.anisotropic ? wardAnisotropicPdf(texel.alphaX, texel.alphaY, given, sampled)
                                             : wardIsotropicPdf(texel.alphaX, given, sampled);
    return sampled[2] / pi * texel.diffuseWeight + texel.specularWeight * specular;
}

float WardSamplerCPU::sample(float u0, float u1, float u2, const float* given, const float* uv, float* sampled,
                             const Lookup*) const
{
    if (texels.isEmpty()) {
        noDirection(sampled);
        return 0.0f;
    }
    const Texel texel = texelAt(uv);
    float g[3];
    toLocalOr0(texel.frame, given, g);
    if (g[2] <= 0.0f) {
        noDirection(sampled);
        return 0.0f;
    }

    float s[3];
    if (texel.diffuseWeight > u0) {
        detail::cosineDirection(u1, u2, s);
    } else if (texel.anisotropic) {
        sampleWardAnisotropic(texel.alphaX, texel.alphaY, u1, u2, g, s);
    } else {
        // The isotropic lobe takes its polar angle from u1, unlike the
        // anisotropic one.
        const float tan2Theta = -std::log(std::max(1e-8f, u1)) * texel.alphaX * texel.alphaX;
        detail::reflectAbout(std::atan(std::sqrt(tan2Theta)), 2.0f * pi * u2, g, s);
    }

    texel.frame.toSurface(s, sampled);
    // The density of the drawn direction is the pdf of the mixture, so a
    // renderer's weights agree whichever part drew it.
    const float result = sampled[2] > 0.0f ? density(texel, g, s) : 0.0f;
    if (result <= 0.0f)
        noDirection(sampled);
    return result;
}

float WardSamplerCPU::pdf(const float* sampled, const float* given, const float* uv, const Lookup*) const
{
    // sample never draws below the geometric surface.
    if (texels.isEmpty() || sampled == nullptr || sampled[2] <= 0.0f)
        return 0.0f;
    const Texel texel = texelAt(uv);
    float g[3];
    float s[3];
    toLocalOr0(texel.frame, given, g);
    texel.frame.toLocal(sampled, s);
    return density(texel, g, s);
}

bool WardSamplerCPU::load(ymf::YmfRepresentationNode* node, utils::ProgressListener*)
{
    auto* stored = node ? dynamic_cast<ymf::YmfWardSamplerNode*>(node->getSampler()) : nullptr;
    if (stored == nullptr)
        return false;
    return detail::readSamplerTexture(*stored, "ndsa", anisotropic ? 8 : 6, "WardSampler", texels);
}

} // namespace KELMIRO::decode
