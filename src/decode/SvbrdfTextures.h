#pragma once

#include "brdf/BrdfModelInfo.h"
#include "decode/TextureDecoder.h"

#include <memory>
#include <ostream>
#include <string>

namespace KELMIRO::brdf {
class svbrdf;
class ClearCoatTransmissionModel;
} // namespace KELMIRO::brdf

namespace KELMIRO::decode {

// The GPU export of an SVBRDF: the packed parameter texture array and the
// optional clear-coat, height, Gaussian-lobe and sheen textures, their shader
// values, and a shading and a shadow-pass fragment shader for the program's
// GLSL renderer. The packing belongs to the svbrdf; this drives it and writes
// the defines in front of the stored sources.
class SvbrdfTextures : public TextureDecoder
{
public:
    SvbrdfTextures();
    ~SvbrdfTextures() override;

    std::string fragmentShader() const override { return fragmentShaderText; }
    std::string shadowShader() const override { return shadowShaderText; }
    ymf::RepresentationType representationType() const override { return ymf::RepresentationType::SVBRDF; }
    bool hasAlpha() const override { return hasAlphaParameter; }
    bool hasTransmission() const override { return hasTransmissionParameter; }
    bool hasDisplacement() const override { return hasHeightParameter; }
    bool hasClearCoat() const override { return coatTransmission != nullptr; }
    bool hasSheen() const override { return modelInfo.hasSheen; }
    bool isAnisotropic() const override { return modelInfo.anisotropic; }
    bool hasFresnel() const override { return modelInfo.fresnel; }
    ymf::DiffuseModel diffuseModel() const override { return ymf::DiffuseModel::Lambert; }
    ymf::SpecularModel specularModel() const override { return modelInfo.model; }
    ymf::SpecularModelVariant specularModelVariant() const override { return modelInfo.variant; }
    ymf::FresnelVariant fresnelVariant() const override { return modelInfo.fresnelVariant; }
    ymf::SheenModel sheenModel() const override { return modelInfo.sheenModel; }
    ymf::SheenVariant sheenVariant() const override { return modelInfo.sheenVariant; }
    ymf::TransmissionModel coatTransmissionModel() const override;
    ymf::TransmissionVariant coatTransmissionVariant() const override;
    bool supportsItems() const override { return true; }

    // Loads the node's svbrdf; false (logged) for another class than this
    // decoder's or a failed load.
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      std::int32_t targetSystem, utils::ProgressListener* progress) override;
    // Takes over the svbrdf of a loaded SVBRDF CPU decoder; false without a
    // log line for any other decoder.
    bool initFromCPUDecoder(ymf::YmfRepresentationNode* node, const v1_9::CPUDecoderInterface* decoder,
                            std::int32_t targetSystem, utils::ProgressListener* progress) override;
    bool initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, std::int32_t targetSystem,
                      utils::ProgressListener* progress) override;
    // Textures, shader values and shaders of the svbrdf.
    bool initFromSvbrdf(const brdf::svbrdf& svbrdf, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                        std::int32_t targetSystem, utils::ProgressListener* progress);

    // One "#define PARAM_..." line per packed parameter of `uniforms`, then
    // the readBrdfParams macro reading the layers they occupy.
    void writeParameterDefines(std::ostream& out) const;
    static void writeParameterDefines(std::ostream& out, const v1_9::UniformMap& uniforms);
    // Empty for any target other than the GLSL renderer.
    std::string assembleShader(const brdf::svbrdf& svbrdf, std::int32_t targetSystem) const;
    std::string assembleShadowShader(const brdf::svbrdf& svbrdf, std::int32_t targetSystem) const;

protected:
    brdf::BrdfModelInfo modelInfo;
    std::shared_ptr<const brdf::ClearCoatTransmissionModel> coatTransmission;
    bool hasAlphaParameter = false;
    bool hasTransmissionParameter = false;
    bool hasHeightParameter = false;
    std::string fragmentShaderText;
    std::string shadowShaderText;
};

// The same for "EnergyPreservingSVBRDF".
class EPSvbrdfTextures : public SvbrdfTextures
{
public:
    ymf::RepresentationType representationType() const override
    {
        return ymf::RepresentationType::EnergyPreservingSVBRDF;
    }
    ymf::EnergyCompensationVariant energyCompensationVariant() const override
    {
        return modelInfo.energyCompensationVariant();
    }
};

} // namespace KELMIRO::decode
