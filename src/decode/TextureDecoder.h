/*
 * Holds the results of decoding and answers the interface's queries from them, or with neutral
 * defaults. Subclasses fill the protected textures and uniforms while initialising, and callers
 * read them back through the count, the indexed accessors and the copied uniform map. There is no
 * answer here for the fragment shader or the representation type, which subclasses supply.
 */
#pragma once

#include "decode/DecoderBase.h"
#include "decode/TextureDecoderInterface.h"

#include <cstdint>
#include <vector>

namespace KELMIRO::decode {

namespace v1_9 = ymf::decoding::v1_9::detail;

// What every texture decoder shares: the target system, the textures and
// the uniforms, and the answers of a material without any feature. A
// concrete decoder calls initFromNode first, then fills textures, uniforms
// and its shader.
class TextureDecoder : public v1_9::TextureDecoderInterface, public DecoderBase
{
public:
    using TextureStruct = utils::TextureStruct;

    TextureDecoder();
    ~TextureDecoder() override;

    // Replaces the caller's map as a whole instead of merging into it.
    void getUniforms(v1_9::UniformMap& out) const override;
    // The bounds check of texture() asks this virtual method, so an override returning a smaller
    // number hides the last entries. One returning a larger number is still bounded by the size of
    // the vector.
    std::int32_t textureCount() const override { return static_cast<std::int32_t>(textures.size()); }
    // Throws std::invalid_argument for a negative index or one at or past the count.
    const TextureStruct& texture(std::int32_t index) const override;
    TextureStruct& texture(std::int32_t index) override;
    std::shared_ptr<const vk::MatrixColorTransform> colorTransform(std::int32_t index) const override;
    std::string shadowShader() const override { return {}; }
    std::int64_t widthPixels() const override { return widthPixels_; }
    std::int64_t heightPixels() const override { return heightPixels_; }
    float widthMM() const override { return widthMM_; }
    float heightMM() const override { return heightMM_; }
    bool hasAlpha() const override { return false; }
    bool hasTransmission() const override { return false; }
    bool isVolumetric() const override { return false; }
    bool hasDisplacement() const override { return false; }
    bool hasFlakes() const override { return false; }
    bool hasClearCoat() const override { return false; }
    bool hasSheen() const override { return false; }
    ColorSpecPtr colorSpec() const override { return targetColorSpec; }
    ymf::TextureOrigin textureOrigin() const override { return textureOrigin_; }
    std::int32_t targetSystemId() const override { return targetSystem; }
    std::int32_t subDecoderCount() const override { return 0; }
    // Null for any index, in step with the count of 0 above; a decoder with sub-decoders overrides
    // both.
    std::unique_ptr<v1_9::TextureDecoderInterface> subDecoder(std::int32_t index) const override;
    ymf::DiffuseModel diffuseModel() const override { return {}; }
    ymf::SpecularModel specularModel() const override { return {}; }
    ymf::SpecularModelVariant specularModelVariant() const override { return {}; }
    bool isAnisotropic() const override { return false; }
    // Nothing derives this from fresnelVariant or the reverse, so a subclass with a Fresnel term
    // overrides both.
    bool hasFresnel() const override { return false; }
    ymf::FresnelVariant fresnelVariant() const override { return {}; }
    ymf::SheenModel sheenModel() const override { return {}; }
    ymf::SheenVariant sheenVariant() const override { return {}; }
    ymf::EnergyCompensationVariant energyCompensationVariant() const override { return {}; }
    std::string typeName() const override { return {}; }
    v1_9::FactorizationVariant factorizationVariant() const override { return {}; }
    ymf::TransmissionModel coatTransmissionModel() const override { return {}; }
    ymf::TransmissionVariant coatTransmissionVariant() const override { return {}; }
    // Agrees with the base initFromItem, which returns false; a decoder that accepts items changes
    // both.
    bool supportsItems() const override { return false; }
    // Stores the target system, logs the representation and takes the
    // node's sizes; false for a null node or an invalid origin.
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      std::int32_t targetSystem, utils::ProgressListener* progress) override;
    bool initFromCPUDecoder(ymf::YmfRepresentationNode* node, const v1_9::CPUDecoderInterface* decoder,
                            std::int32_t targetSystem, utils::ProgressListener* progress) override;
    bool initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, std::int32_t targetSystem,
                      utils::ProgressListener* progress) override;

protected:
    // A new entry with the defaults of utils::TextureStruct, at the end.
    TextureStruct& appendTexture();

    // Chooses the form of lookup textures in lookupTexture: bytes for ID_WEBGL and ID_IOS, halves
    // otherwise. It is 0 until initFromNode or a subclass sets it.
    std::int32_t targetSystem = 0;
    // texture() and appendTexture() return references into this vector, so growing it may
    // invalidate references handed out earlier.
    std::vector<TextureStruct> textures;
    v1_9::UniformMap uniforms;
};

} // namespace KELMIRO::decode
