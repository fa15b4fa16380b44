#pragma once

#include "brdf/LayeredRepresentation.h"
#include "decode/TextureDecoder.h"

#include <cstdint>
#include <memory>
#include <string>

namespace KELMIRO::decode {

// The GPU export of a transmissive layered stack: no shader of its own, one
// sub-decoder per layer (coating layers as SVBSDF exports, the base through
// the registry), and the stack's transparency and displacement as the
// textures "Alpha" and "Height".
class TransmissiveLayeredTextures : public TextureDecoder
{
public:
    std::string fragmentShader() const override { return {}; }
    ymf::RepresentationType representationType() const override;
    bool hasAlpha() const override;
    bool hasDisplacement() const override;
    // The coating layers, then the base layer when there is one.
    std::int32_t subDecoderCount() const override;
    // A new decoder for each call; empty for an index out of range or a
    // layer that cannot be exported.
    std::unique_ptr<v1_9::TextureDecoderInterface> subDecoder(std::int32_t index) const override;
    bool supportsItems() const override { return true; }
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      std::int32_t targetSystem, utils::ProgressListener* progress) override;
    bool initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, std::int32_t targetSystem,
                      utils::ProgressListener* progress) override;

    // Keeps a copy and makes the "Alpha" and "Height" textures.
    void setLayeredRepresentation(const brdf::LayeredRepresentation& representation);

private:
    brdf::LayeredRepresentation layered;
};

} // namespace KELMIRO::decode
