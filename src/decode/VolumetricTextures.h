#pragma once

#include "decode/MultifluxData.h"
#include "decode/TextureDecoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::brdf {
class CoatingLayer;
}

namespace KELMIRO::translucency {
struct TranslucentMaterialBase;
}

namespace KELMIRO::decode {

// The GPU export of a homogeneous translucent volume: one-texel "SigmaS",
// "SigmaA" and "PhaseFuncG" for every target; for the GLSL renderer also the
// clear-coat texture, the multi-flux tables computed on load, the extinction
// basis and colour transforms as shader values, and the assembled shader.
class VolumetricTextures : public TextureDecoder
{
public:
    // Bits of assembleShader and shaderSource.
    static constexpr std::uint32_t coatFlag = 1;
    static constexpr std::uint32_t texturedCoatFlag = 2;
    static constexpr std::uint32_t roughCoatFlag = 4;
    static constexpr std::uint32_t colouredCoatFlag = 8;

    VolumetricTextures();
    ~VolumetricTextures() override;

    std::string fragmentShader() const override { return fragmentShaderSource; }
    ymf::RepresentationType representationType() const override;
    bool isVolumetric() const override { return true; }
    bool hasClearCoat() const override { return clearCoat; }
    ymf::TransmissionModel coatTransmissionModel() const override;
    bool supportsItems() const override { return true; }

    // Never throw: failures are logged and give false.
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      std::int32_t targetSystem, utils::ProgressListener* progress) override;
    bool initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, std::int32_t targetSystem,
                      utils::ProgressListener* progress) override;

    void setUniforms(const translucency::TranslucentMaterialBase& material, const brdf::CoatingLayer* coat,
                     v1_9::UniformMap& out) const;
    void computeTextures(const translucency::TranslucentMaterialBase& material,
                         const std::shared_ptr<brdf::CoatingLayer>& coat);
    bool assembleShader(std::uint32_t flags);
    std::string shaderSource(std::uint32_t flags) const;
    // Table 0 "MultifluxR", 1 "MultifluxT", 2 "MultifluxAngleInterp";
    // throws std::runtime_error for any other id.
    void getTextureFromMultifluxData(int id, TextureStruct& entry) const;

    void prepareExtinctionBasis(const translucency::TranslucentMaterialBase& material, const ColorSpecPtr& target);
    void prepareMultifluxColorTransform(const ColorSpecPtr& target);

    const MultifluxData& multiflux() const noexcept { return multifluxData; }

private:
    MultifluxData multifluxData;
    std::vector<float> multifluxColorTransform;
    std::string fragmentShaderSource;
    std::vector<float> adaptiveBasisToTarget;
    std::vector<float> extinctionCoefficients;
    bool clearCoat = false;
};

} // namespace KELMIRO::decode
