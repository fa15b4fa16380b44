/*
 * Draws directions for importance sampling of a GGX material and gives their probability density,
 * from a texture holding weights, lobes and a shading frame per pixel. build derives that texture
 * from SVBRDF maps, while load reads a stored one. Both sample and pdf fetch a texel, go into its
 * shading frame, widen the lobes and end in density, so they agree on the same direction. The
 * members lobes and anisotropic tell unpack how to read texels and must change together with it.
 */
#include "decode/GGXSamplerCPU.h"

#include "brdf/LambertBasedBrdfModel.h"
#include "decode/common/GGXLobeDensity.h"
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

// Lobes grow up to 20 percent towards grazing given directions.
void widen(GGXSamplerCPU::Texel& texel, const float* given)
{
    // The factor is 1 at normal incidence and 1.2 at the horizon; at 60 degrees it is 1.2 - 0.2 *
    // sqrt(0.5), about 1.06. The texel is changed in place, so a query must do this only once.
    const float factor = 1.2f - 0.2f * std::sqrt(std::max(0.0f, given[2]));
    for (GGXSamplerCPU::Lobe& lobe : texel.lobes) {
        lobe.alphaX *= factor;
        lobe.alphaY *= factor;
    }
}

// Lobes are chosen with their share of the weights; without any weight,
// alike.
float weightSum(const GGXSamplerCPU::Texel& texel)
{
    float sum = 0.0f;
    for (const GGXSamplerCPU::Lobe& lobe : texel.lobes)
        sum += lobe.weight;
    return sum;
}

float lobeShare(const GGXSamplerCPU::Lobe& lobe, float sum, std::size_t count)
{
    // Two lobes of weight 0 get a share of 0.5 each, in step with chooseLobe, which then counts
    // each as weight 1.
    return sum > 0.0f ? lobe.weight / sum : 1.0f / static_cast<float>(count);
}

// Local directions, lobes widened; 0 when either lies below the shading
// horizon.
float density(const GGXSamplerCPU::Texel& texel, bool anisotropic, const float* given, const float* sampled)
{
    if (sampled[2] <= 0.0f || given[2] <= 0.0f)
        return 0.0f;
    const float sum = weightSum(texel);
    float specular = 0.0f;
    for (const GGXSamplerCPU::Lobe& lobe : texel.lobes) {
        const float lobeDensity = anisotropic ? ggxAnisotropicPdf(lobe.alphaX, lobe.alphaY, given, sampled)
                                              : ggxIsotropicPdf(lobe.alphaX, given, sampled);
        specular += lobeShare(lobe, sum, texel.lobes.size()) * lobeDensity;
    }
    // The draw is a mixture, so the density adds up all the ways to reach this direction,
    // whichever part was picked: the cosine distribution with cos / pi and each GGX lobe by its
    // share.
    return texel.diffuseWeight * sampled[2] / pi + texel.specularWeight * specular;
}

std::size_t chooseLobe(const GGXSamplerCPU::Texel& texel, float u0)
{
    const std::size_t count = texel.lobes.size();
    if (count == 1)
        return 0;
    const float sum = weightSum(texel);
    const auto weight = [&](std::size_t i) { return sum > 0.0f ? texel.lobes[i].weight : 1.0f; };
    const float total = sum > 0.0f ? sum : static_cast<float>(count);
    // u0 is uniform over [dw, 1) here; rescaled to the lobe weights.
    const float dw = texel.diffuseWeight;
    // With a diffuse weight of 0.5, lobe weights 0.5 and 1 and u0 = 0.75, u is 0.25 / 0.5 * 1.5 =
    // 0.75. That is past the first 0.5, so lobe 1 is taken.
    const float u = (u0 - dw) / (1.0f - dw) * total;
    std::size_t i = 0;
    float cumulative = weight(0);
    // Comparing with <= skips a lobe of weight 0 even at u = 0. The bound on i keeps the last lobe
    // when rounding lifts u to the total.
    while (i + 1 < count && cumulative <= u)
        cumulative += weight(++i);
    return i;
}

} // namespace

std::uint64_t GGXSamplerCPU::channelCount(int lobeCount, bool anisotropic)
{
    const auto count = static_cast<std::uint64_t>(std::max(lobeCount, 1));
    // One isotropic lobe needs 6 channels, one anisotropic lobe 8 with its rotation, and two
    // isotropic lobes 9, since their weights are then stored too.
    return 5 + count * (anisotropic ? 2 : 1) + (count > 1 ? count : 0) + (anisotropic ? 1 : 0);
}

GGXSamplerCPU::Texel GGXSamplerCPU::unpack(const float* p, int lobeCount, bool anisotropic)
{
    Texel texel{{p[0], p[1], p[2]}, p[3], p[4], {}, 0.0f};
    const int count = std::max(lobeCount, 1);
    texel.lobes.reserve(static_cast<std::size_t>(count));
    // This walk has to follow the order in which build writes, and to read as many values as
    // channelCount allows for.
    const float* next = p + 5;
    for (int i = 0; i < count; ++i) {
        Lobe lobe{};
        lobe.alphaX = *next++;
        lobe.alphaY = anisotropic ? *next++ : lobe.alphaX;
        // A single lobe has no stored weight; 1 gives it the whole specular part.
        lobe.weight = count > 1 ? *next++ : 1.0f;
        texel.lobes.push_back(lobe);
    }
    if (anisotropic)
        texel.rotation = *next;
    return texel;
}

void GGXSamplerCPU::setTextureOrigin(const ymf::TextureOrigin& origin)
{
    flipV = detail::flipsV(origin);
}

GGXSamplerCPU::Texel GGXSamplerCPU::texelAt(const float* uv) const
{
    return unpack(detail::nearestTexel(texels, flipV, uv), lobes, anisotropic);
}

float GGXSamplerCPU::sample(float u0, float u1, float u2, const float* given, const float* uv, float* sampled,
                            const Lookup*) const
{
    if (texels.isEmpty()) {
        detail::markNoDirection(sampled);
        return 0.0f;
    }
    Texel texel = texelAt(uv);
    const detail::ShadingFrame frame(texel.normal, texel.rotation);
    float g[3];
    frame.toLocal(given, g);
    if (g[2] <= 0.0f) {
        detail::markNoDirection(sampled);
        return 0.0f;
    }
    // Has to come before both the draw and density: the returned value holds only for the widths
    // the direction was drawn with.
    widen(texel, g);

    float s[3];
    if (u0 < texel.diffuseWeight) {
        detail::cosineDirection(u1, u2, s);
    } else {
        const Lobe& lobe = texel.lobes[chooseLobe(texel, u0)];
        if (anisotropic)
            sampleGgxAnisotropic(lobe.alphaX, lobe.alphaY, u1, u2, g, s);
        else
            sampleGgxIsotropic(lobe.alphaX, u1, u2, g, s);
    }

    frame.toSurface(s, sampled);
    // Two horizons count: sampled[2] is tested here against the geometric surface, s[2] inside
    // density against the texel's own normal.
    const float result = sampled[2] > 0.0f ? density(texel, anisotropic, g, s) : 0.0f;
    // Also NaN, from a degenerate (zero-width) lobe.
    if (!(result > 0.0f)) {
        detail::markNoDirection(sampled);
        return 0.0f;
    }
    return result;
}

float GGXSamplerCPU::pdf(const float* sampled, const float* given, const float* uv, const Lookup*) const
{
    // sample never draws below the geometric surface.
    if (texels.isEmpty() || sampled == nullptr || sampled[2] <= 0.0f)
        return 0.0f;
    Texel texel = texelAt(uv);
    const detail::ShadingFrame frame(texel.normal, texel.rotation);
    float g[3];
    float s[3];
    frame.toLocal(given, g);
    frame.toLocal(sampled, s);
    if (g[2] <= 0.0f)
        return 0.0f;
    widen(texel, g);
    return density(texel, anisotropic, g, s);
}

bool GGXSamplerCPU::load(ymf::YmfRepresentationNode* node, utils::ProgressListener*)
{
    auto* stored = node ? dynamic_cast<ymf::YmfGGXSamplerNode*>(node->getSampler()) : nullptr;
    if (stored == nullptr)
        return false;
    // The current layout sets the expected channel count; load changes neither the layout nor
    // flipV.
    return detail::readSamplerTexture(*stored, "ndsaf", channelCount(lobes, anisotropic), "GGXSampler", texels);
}

bool GGXSamplerCPU::build(ymf::YmfRepresentationNode*, const ymf::decoding::v1_9::detail::CPUDecoderInterface* decoder,
                          utils::ProgressListener*)
{
    detail::SvbrdfMaps maps;
    if (!maps.fetch(decoder))
        return false;
    setTextureOrigin(maps.origin);
    const bool modelAnisotropic = maps.model && maps.model->isAnisotropic();
    const int modelLobes = maps.model ? std::max(maps.model->getNumberOfLobes(), 1) : 1;
    // The texels are unpacked with the lobe layout: the model's lobe
    // parameters must be exactly that many.
    const std::uint64_t channels = channelCount(modelLobes, modelAnisotropic);
    // Two isotropic lobes need 9 - 5 = 4 parameters, one anisotropic lobe 8 - 5 - 1 = 2. The copy
    // loop below writes lobeParameters values from channel 5 on, so a larger count would run over
    // the rotation or out of the texel.
    const bool layoutFits
        = static_cast<std::uint64_t>(maps.lobeParameters) == channels - 5 - (modelAnisotropic ? 1 : 0);
    if (!maps.complete(modelAnisotropic) || !layoutFits) {
        BOOST_LOG_SEV(KELMIRO::logger(), Severity::error) << "Creating from CPU decoder failed";
        return false;
    }
    utils::Texture<float> built(maps.width, maps.height, 1, channels);
    detail::forEachRow(maps.height, [&](std::uint64_t i) {
        for (std::uint64_t j = 0; j < maps.width; ++j) {
            float* texel = &built(j, i, 0, 0);
            maps.normal(j, i, texel);
            maps.ggxWeights(j, i, texel[3], texel[4]);
            // Roughnesses and weights in [0, 1], in stored order.
            const float* lobe = maps.lobes->pixelAt(j, i);
            // std::clamp turns infinities into 0 or 1 but passes NaN through, which the check
            // below then reports without failing the build.
            for (int k = 0; k < maps.lobeParameters; ++k)
                texel[5 + k] = std::clamp(lobe[k], 0.0f, 1.0f);
            if (modelAnisotropic)
                texel[channels - 1] = maps.rotation->pixelAt(j, i)[0];
            for (std::uint64_t c = 0; c < channels; ++c) {
                if (!std::isfinite(texel[c]))
                    BOOST_LOG_SEV(KELMIRO::logger(), Severity::warning)
                        << "Pixel " << j << "," << i << " in GGX sampler has non-finite parameter";
            }
        }
    });
    // Set only now, so that a failed build leaves the layout with its texture.
    anisotropic = modelAnisotropic;
    lobes = modelLobes;
    texels = std::move(built);
    return true;
}

} // namespace KELMIRO::decode
