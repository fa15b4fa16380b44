/*
 * Importance-samples a per-pixel mix of a cosine-weighted diffuse part and a Ward lobe. build
 * derives the texel texture from an SVBRDF decoder's maps and load reads a stored one; both rely
 * on the channel layout that Texel unpacks. sample and pdf look up the nearest texel, move the
 * directions into its shading frame and end in the same density function, so a draw and a later
 * pdf query agree. The anisotropic flag decides how many channels of a texel are read and
 * therefore has to match the texture.
 */
#include "decode/WardSamplerCPU.h"

#include "brdf/LambertBasedBrdfModel.h"
#include "decode/common/WardLobeDensity.h"
#include "decode/detail/SvbrdfSampling.h"
#include "utils/logging/Logger.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace KELMIRO::decode {

using detail::pi;

namespace {

using Severity = base::logging::ESeverity;

} // namespace

struct WardSamplerCPU::Texel
{
    // p must point at 8 readable channels when anisotropic, otherwise 6: an isotropic texel gets
    // rotation 0 and alphaY = alphaX without touching p[6] or p[7].
    Texel(const float* p, bool anisotropic)
        : frame(p, anisotropic ? p[7] : 0.0f)
        , diffuseWeight(p[3])
        , specularWeight(p[4])
        , alphaX(p[5])
        , alphaY(anisotropic ? p[6] : p[5])
        , anisotropic(anisotropic)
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
    // With weights 0.4 and 0.6 and a sampled direction along the shading normal this is 0.4 / π +
    // 0.6 · specular.
    return sampled[2] / pi * texel.diffuseWeight + texel.specularWeight * specular;
}

float WardSamplerCPU::sample(float u0, float u1, float u2, const float* given, const float* uv, float* sampled,
                             const Lookup*) const
{
    if (texels.isEmpty()) {
        detail::markNoDirection(sampled);
        return 0.0f;
    }
    const Texel texel = texelAt(uv);
    float g[3];
    texel.frame.toLocal(given, g);
    if (g[2] <= 0.0f) {
        detail::markNoDirection(sampled);
        return 0.0f;
    }

    float s[3];
    // u0 only chooses the part: at a diffuse weight of 0.4, u0 = 0.3 draws a cosine direction and
    // u0 = 0.5 the lobe. The strict comparison keeps a weight of 0 from drawing diffuse even at u0
    // = 0.
    if (texel.diffuseWeight > u0) {
        detail::cosineDirection(u1, u2, s);
    } else if (texel.anisotropic) {
        sampleWardAnisotropic(texel.alphaX, texel.alphaY, u1, u2, g, s);
    } else {
        // The isotropic lobe takes its polar angle from u1, unlike the
        // anisotropic one.
        const float tan2Theta = -std::log(std::max(1e-8f, u1)) * texel.alphaX * texel.alphaX;
        // For alpha = 0.2 and u1 = 0.5, tan² is 0.028 and the half vector tilts about 9.5°. The
        // floor of 1e-8 on u1 keeps the logarithm finite at u1 = 0.
        detail::reflectAbout(std::atan(std::sqrt(tan2Theta)), 2.0f * pi * u2, g, s);
    }

    // s stays in the texel's frame for density, which tests the shading horizon; sampled leaves in
    // surface coordinates, where the next step tests the geometric one.
    texel.frame.toSurface(s, sampled);
    // The density of the drawn direction is the pdf of the mixture, so a
    // renderer's weights agree whichever part drew it.
    const float result = sampled[2] > 0.0f ? density(texel, g, s) : 0.0f;
    // Also NaN, from a degenerate (zero-width) lobe.
    if (!(result > 0.0f)) {
        detail::markNoDirection(sampled);
        return 0.0f;
    }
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
    texel.frame.toLocal(given, g);
    texel.frame.toLocal(sampled, s);
    return density(texel, g, s);
}

bool WardSamplerCPU::load(ymf::YmfRepresentationNode* node, utils::ProgressListener*)
{
    // The cast also gives null for a missing sampler or one of another kind, so those cases end in
    // false.
    auto* stored = node ? dynamic_cast<ymf::YmfWardSamplerNode*>(node->getSampler()) : nullptr;
    if (stored == nullptr)
        return false;
    // The channel count is a minimum: an isotropic sampler accepts an 8-channel texture and
    // ignores the last two.
    return detail::readSamplerTexture(*stored, "ndsa", anisotropic ? 8 : 6, "WardSampler", texels);
}

bool WardSamplerCPU::build(ymf::YmfRepresentationNode*, const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder,
                           utils::ProgressListener*)
{
    detail::SvbrdfMaps maps;
    if (!maps.fetch(decoder))
        return false;
    setTextureOrigin(maps.origin);
    const int p = maps.lobeParameters;
    // One lobe parameter means a single width; two mean separate widths, which also need the
    // rotation map read below.
    const bool twoAxes = p == 2;
    if (!maps.complete(twoAxes) || (p != 1 && p != 2)) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::error) << "Creating from CPU decoder failed";
        return false;
    }
    const std::uint64_t channels = twoAxes ? 8 : 6;
    utils::Texture<float> built(maps.width, maps.height, 1, channels);
    // A call writes only row i of built, so rows do not depend on one another.
    detail::forEachRow(maps.height, [&](std::uint64_t i) {
        for (std::uint64_t j = 0; j < maps.width; ++j) {
            float* texel = &built(j, i, 0, 0);
            maps.normal(j, i, texel);
            maps.wardWeights(j, i, texel[3], texel[4]);
            const float* lobe = maps.lobes->pixelAt(j, i);
            if (twoAxes) {
                texel[5] = lobe[0];
                texel[6] = lobe[1];
                texel[7] = maps.rotation->pixelAt(j, i)[0];
            } else {
                texel[5] = maps.model->getEquivalentRoughness(lobe);
            }
            if (!std::isfinite(texel[5])) {
                BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning)
                    << "Pixel " << j << "," << i << " in Ward sampler has !finite alpha";
                // A bad pixel costs a warning and a default width, not the whole build.
                texel[5] = 0.3f;
            }
        }
    });
    // Set only now, so that a failed build leaves the flag with its texture.
    anisotropic = twoAxes;
    texels = std::move(built);
    return true;
}

} // namespace KELMIRO::decode
