#pragma once

#include "carpaint/cpa2/CarPaintBase.h"
#include "decode/TextureDecoder.h"

#include <cstdint>
#include <memory>
#include <string>

namespace KELMIRO::cpa2 {
struct CarPaintData;
}

namespace KELMIRO::decode {

// The GPU export of a VudUrira2 car paint: its scalars as uniforms, the
// colour table ("BRDFcolors"), the flake patches as one mip-mapped texture
// array ("BTFflakes"), the coat's normal map ("ClearcoatNormal") when it has
// one, and for the program's own GLSL renderer the fragment shader. Serves
// target systems 0 and 1.
class Cpa2Textures : public TextureDecoder, public cpa2::CarPaintBase
{
public:
    using ColorSpecPtr = DecoderBase::ColorSpecPtr;

    Cpa2Textures();
    ~Cpa2Textures() override;

    // The flake transform for "BTFflakes" when its texels were stored
    // untransformed (a spectral target the matrix would widen), else empty.
    std::shared_ptr<const vk::MatrixColorTransform> colorTransform(std::int32_t index) const override;
    std::string fragmentShader() const override { return shader; }
    ymf::RepresentationType representationType() const override;
    bool hasFlakes() const override { return flakes; }
    bool hasClearCoat() const override { return !coatModel.empty(); }
    bool hasFresnel() const override { return true; }
    ymf::DiffuseModel diffuseModel() const override;
    ymf::SpecularModel specularModel() const override { return model; }
    ymf::SpecularModelVariant specularModelVariant() const override { return modelVariant; }
    ymf::FresnelVariant fresnelVariant() const override;
    ymf::TransmissionModel coatTransmissionModel() const override { return coatModel; }
    ymf::TransmissionVariant coatTransmissionVariant() const override { return coatVariant; }
    bool supportsItems() const override { return true; }

    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      std::int32_t targetSystem, utils::ProgressListener* progress) override;
    bool initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, std::int32_t targetSystem,
                      utils::ProgressListener* progress) override;

private:
    void initFromCarPaintData(cpa2::CarPaintData& data, float physicalWidth, float physicalHeight,
                              utils::ProgressListener* progress);
    void setShaderUniforms(cpa2::CarPaintData& data);
    void getTexture(cpa2::CarPaintData& data, std::int32_t index, TextureStruct& entry,
                    utils::ProgressListener* progress);
    void flakeTexture(const cpa2::CarPaintData& data, TextureStruct& entry, utils::ProgressListener* progress);
    // The flake texels are left in the flakes' own channels for the renderer
    // to transform.
    bool flakesUntransformed() const;

    ymf::SpecularModel model;
    ymf::SpecularModelVariant modelVariant;
    ymf::TransmissionModel coatModel;
    ymf::TransmissionVariant coatVariant;
    bool flakes = false;
    bool exportsNormal = false;
    std::string shader;
};

} // namespace KELMIRO::decode
