#pragma once

#include "decode/TextureDecoder.h"

#include <cstdint>
#include <memory>
#include <string>

namespace KELMIRO::brdf {
class BSDFLayer;
}

namespace KELMIRO::decode {

// The GPU export of one coating layer of a transmissive layered stack. It
// exists only as a sub-decoder of TransmissiveLayeredTextures: an SVBSDF is
// never loaded as a root representation. The program's own renderer reads
// the coat's cached values and gets no textures; other targets get the
// coat's resources as textures.
class SvbsdfTextures : public TextureDecoder
{
public:
    std::string fragmentShader() const override { return {}; }
    ymf::RepresentationType representationType() const override;
    bool hasFresnel() const override { return true; }
    ymf::SpecularModel specularModel() const override { return coatSpecularModel; }
    ymf::SpecularModelVariant specularModelVariant() const override { return coatSpecularModelVariant; }
    ymf::FresnelVariant fresnelVariant() const override { return coatFresnelVariant; }
    ymf::TransmissionModel coatTransmissionModel() const override { return transmissionModel; }
    ymf::TransmissionVariant coatTransmissionVariant() const override { return transmissionVariant; }
    // Both refuse: see the class comment.
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      std::int32_t targetSystem, utils::ProgressListener* progress) override;
    bool initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, std::int32_t targetSystem,
                      utils::ProgressListener* progress) override;

    // False for no layer, a refused origin or a layer that is no coating
    // layer. Errors of reading the coat's resources propagate.
    bool initFromLayer(const std::shared_ptr<brdf::BSDFLayer>& layer, ColorSpecPtr target, ymf::TextureOrigin origin,
                       std::int32_t targetSystem, utils::ProgressListener* progress);

private:
    std::shared_ptr<brdf::BSDFLayer> layer;
    ymf::TransmissionModel transmissionModel;
    ymf::TransmissionVariant transmissionVariant;
    ymf::SpecularModel coatSpecularModel;
    ymf::SpecularModelVariant coatSpecularModelVariant;
    ymf::FresnelVariant coatFresnelVariant;
};

} // namespace KELMIRO::decode
