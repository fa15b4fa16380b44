#pragma once

#include "decode/CPUDecoderInterface.h"
#include "utils/TextureStruct.h"
#include "utils/VariantType.h"
#include "utils/YmfEnumerations.h"
#include "ymf/nodes/YmfModelNodes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vk {
class MatrixColorTransform;
}

namespace ymf::decoding::v1_9::detail {

// Renderers a texture decoder can export for. Only the program's own GLSL
// renderer gets "#define" lines in front of the shader sources; the other two
// take neither texture arrays nor normalised lookup indices.
enum TargetSystem : std::int32_t {
    ID_KELMIRO_GLSL = 1,
    ID_WEBGL = 2,
    ID_IOS = 3,
};

using UniformMap = std::map<std::string, KELMIRO::VariantType>;

// Which matrix factorisation a factorised BTF export holds.
struct FactorizationVariantBase
{
    enum value_type { Dfmf, Dpvf };
    static constexpr const char* names[2] = {"Dfmf", "Dpvf"};
};
using FactorizationVariant = vk::SmartEnum<FactorizationVariantBase>;

// The GPU export of one Ymf representation: named textures, named shader
// values, the assembled GLSL fragment shader and the answers a renderer needs
// about the material model. Enumerations answer "none" with their empty
// value. Once loaded, every const operation may run on several threads.
class TextureDecoderInterface
{
public:
    virtual ~TextureDecoderInterface();

    // Replaces the content of `out` by a copy of the decoder's values.
    virtual void getUniforms(UniformMap& out) const = 0;
    virtual std::int32_t textureCount() const = 0;
    // std::invalid_argument "index out of range" outside [0, textureCount).
    virtual const KELMIRO::utils::TextureStruct& texture(std::int32_t index) const = 0;
    virtual KELMIRO::utils::TextureStruct& texture(std::int32_t index) = 0;
    // The transform the renderer applies to texture `index`; empty for none.
    virtual std::shared_ptr<const vk::MatrixColorTransform> colorTransform(std::int32_t index) const = 0;
    virtual std::string fragmentShader() const = 0;
    virtual std::string shadowShader() const = 0;
    virtual std::int64_t widthPixels() const = 0;
    virtual std::int64_t heightPixels() const = 0;
    virtual float widthMM() const = 0;
    virtual float heightMM() const = 0;
    virtual RepresentationType representationType() const = 0;
    virtual bool hasAlpha() const = 0;
    virtual bool hasTransmission() const = 0;
    virtual bool isVolumetric() const = 0;
    virtual bool hasDisplacement() const = 0;
    virtual bool hasFlakes() const = 0;
    virtual bool hasClearCoat() const = 0;
    virtual bool hasSheen() const = 0;
    virtual ColorSpecPtr colorSpec() const = 0;
    virtual TextureOrigin textureOrigin() const = 0;
    virtual std::int32_t targetSystemId() const = 0;
    virtual std::int32_t subDecoderCount() const = 0;
    virtual std::unique_ptr<TextureDecoderInterface> subDecoder(std::int32_t index) const = 0;
    virtual DiffuseModel diffuseModel() const = 0;
    virtual SpecularModel specularModel() const = 0;
    virtual SpecularModelVariant specularModelVariant() const = 0;
    virtual bool isAnisotropic() const = 0;
    virtual bool hasFresnel() const = 0;
    virtual FresnelVariant fresnelVariant() const = 0;
    virtual SheenModel sheenModel() const = 0;
    virtual SheenVariant sheenVariant() const = 0;
    virtual EnergyCompensationVariant energyCompensationVariant() const = 0;
    virtual std::string typeName() const = 0;
    virtual FactorizationVariant factorizationVariant() const = 0;
    virtual TransmissionModel coatTransmissionModel() const = 0;
    virtual TransmissionVariant coatTransmissionVariant() const = 0;
    virtual bool supportsItems() const = 0;
    virtual bool initFromNode(YmfRepresentationNode* node, const ColorSpecPtr& target, const TextureOrigin& origin,
                              std::int32_t targetSystem, KELMIRO::utils::ProgressListener* progress) = 0;
    virtual bool initFromCPUDecoder(YmfRepresentationNode* node, const CPUDecoderInterface* decoder,
                                    std::int32_t targetSystem, KELMIRO::utils::ProgressListener* progress) = 0;
    virtual bool initFromItem(resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                              const TextureOrigin& origin, std::int32_t targetSystem,
                              KELMIRO::utils::ProgressListener* progress) = 0;
};

} // namespace ymf::decoding::v1_9::detail
