#pragma once

#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "utils/logging/testing/LogCapture.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Fixtures shared by the decoder tests.
namespace KELMIRO::decode::decoder_testing {

// GGX, Ross2005, Schlick1994 Fresnel, isotropic: stored as "SVBRDF".
inline constexpr int ggxSchlick = 51;
// GGX with Dassault energy compensation: stored as "EnergyPreservingSVBRDF".
inline constexpr int energyPreservingGGX = 61;

// The records of the "decode" channel while it lives.
class DecodeLog : public KELMIRO::testing::LogCapture
{
public:
    DecodeLog()
        : LogCapture(KELMIRO::testing::recordsOfChannels({base::logging::EChannel::decode}))
    {
    }
    bool contains(const std::string& text) const { return this->text().find(text) != std::string::npos; }
};

// w × h texels of `channels` values start, start + step, ...
inline brdf::svbrdf::Level rampImage(std::uint64_t w, std::uint64_t h, std::uint64_t channels, float start,
                                     float step)
{
    brdf::svbrdf::Level result(w, h, 1, channels);
    for (std::uint64_t i = 0; i < result.elementCount(); ++i)
        result.data()[i] = start + step * static_cast<float>(i);
    return result;
}

// A GGX svbrdf of widthMM × heightMM over 8 × 4 texels whose diffuse colour
// differs per texel and starts at `diffuse`.
inline void fillGGX(brdf::svbrdf& s, int modelId = ggxSchlick, float diffuse = 0.05f, double widthMM = 80.0,
                    double heightMM = 40.0)
{
    using S = ymf::ResourceSemantic;
    s.physicalSize = {widthMM, heightMM};
    s.createBrdfModel(brdf::BrdfModelInfo::fromModelId(modelId), 0);
    s.setParameterTexture(ymf::semanticIndex(S::DiffuseColor), rampImage(8, 4, 3, diffuse, 0.008f),
                          ymf::TextureOrigin::TOP_LEFT, false);
    s.setParameterTexture(ymf::semanticIndex(S::SpecularColor), rampImage(2, 2, 3, 0.5f, 0.0f),
                          ymf::TextureOrigin::TOP_LEFT, false);
    s.setParameterTexture(ymf::semanticIndex(S::Fresnel), rampImage(2, 2, 1, 0.5f, 0.0f),
                          ymf::TextureOrigin::TOP_LEFT, false);
    s.setUniformParameter(ymf::semanticIndex(S::Lobes), 0.3f);
}

// Writes the svbrdf as a new representation of the material and returns it.
inline ymf::YmfRepresentationNode* storeSvbrdf(ymf::YmfMaterialNode& material, brdf::svbrdf& s)
{
    std::int32_t index = -1;
    if (!s.writeToYmf(&material, index, ymf::YmfVersion::current(), 1) || index < 0)
        throw std::runtime_error("svbrdf not written");
    return material.getRepresentation(index);
}

inline std::vector<float> direction(float thetaDegrees, float phiDegrees)
{
    const float t = thetaDegrees * 3.14159265f / 180.0f;
    const float p = phiDegrees * 3.14159265f / 180.0f;
    return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

} // namespace KELMIRO::decode::decoder_testing
