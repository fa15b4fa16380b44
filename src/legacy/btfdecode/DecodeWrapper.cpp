/*
 * Implements the parts of the decoder interface that need nothing from a particular decoder: an
 * image is rendered by one evaluateCoords call per texel, and the sampler pair goes to the
 * description, which is where the sampler is kept.
 */
#include "legacy/btfdecode/DecodeWrapper.h"

#include "legacy/btfdecode/XmlInfo.h"
#include "utils/sampling/FactorizedBRDFSampler.h"

namespace KELMIRO::legacy::btfdecode {

DecodeWrapper::~DecodeWrapper() = default;

void DecodeWrapper::renderImage(const float view[2], const float light[2], utils::Texture<float>& image) const
{
    const std::uint32_t w = width();
    const std::uint32_t h = height();
    image.resize(w, h, 1, 3);
    if (image.width() == 0)
        return;
    for (std::uint32_t i = 0; i < h; ++i) {
        for (std::uint32_t j = 0; j < w; ++j) {
            float value[3];
            // Position is texel index over size, so it stays below 1: at w = 4 the last column is
            // 0.75.
            evaluateCoords(value, nullptr, view, light, static_cast<float>(j) / static_cast<float>(w),
                           static_cast<float>(i) / static_cast<float>(h), false, sphericalAngles);
            for (int c = 0; c < 3; ++c)
                image(j, i, 0, static_cast<std::uint64_t>(c)) = value[c];
        }
    }
}

void DecodeWrapper::setBrdfSampler(std::shared_ptr<utils::FactorizedBRDFSampler> sampler)
{
    mutableDescription().brdfSampler = std::move(sampler);
}

std::shared_ptr<utils::FactorizedBRDFSampler> DecodeWrapper::brdfSampler() const
{
    return description().brdfSampler;
}

} // namespace KELMIRO::legacy::btfdecode
