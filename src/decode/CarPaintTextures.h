#pragma once

#include "carpaint/carpaint/CarPaintYmf.h"
#include "decode/TextureDecoder.h"

#include <cstdint>
#include <string>

namespace KELMIRO::carpaint {
struct CarPaintDecodingState;
}

namespace KELMIRO::decode {

// The GPU export of a first-generation car paint ("CarPaint"): its scalars
// as uniforms, the (θh, θd, φd) colour table ("BRDFcolors"), the flake patch
// atlas ("BTFpatches"), the synthesis map ("BTFsynth") and the light
// interpolation table ("BTFLightIndicesAndWeights"), and for the program's
// own GLSL renderer the fragment shader. Target systems 2 and 3 get 8-bit
// forms of the tables. Only trichromatic targets, only from nodes.
class CarPaintTextures : public TextureDecoder, public carpaint::CarPaintBase
{
public:
    CarPaintTextures();
    ~CarPaintTextures() override;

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

    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      std::int32_t targetSystem, utils::ProgressListener* progress) override;

private:
    void setShaderUniforms(const carpaint::CarPaintDecodingState& state);
    void getTexture(const carpaint::CarPaintDecodingState& state, std::int32_t index, TextureStruct& entry);
    // Every texel's first three channels times the colour matrix.
    void applyColorMatrix(utils::Texture<vk::half>& level) const;

    ymf::SpecularModel model;
    ymf::SpecularModelVariant modelVariant;
    ymf::TransmissionModel coatModel;
    ymf::TransmissionVariant coatVariant;
    bool flakes = false;
    std::string shader;
};

// The 8-bit forms of target systems 2 and 3, clamped to 0 … 255: a colour
// table value times 84.99991, and a flake value mapped from [-0.03, 1.5]
// through a square root.
unsigned char colorTableByte(float value);
unsigned char flakeByte(float value);

} // namespace KELMIRO::decode
