#pragma once

#include "decode/MatFac.h"
#include "decode/TextureDecoder.h"
#include "decode/common/FactorizedBtfData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ymf {
class YmfDfmfNode;
class YmfDpvfNode;
} // namespace ymf

// The GPU exports of matrix-factorised BTFs: the component matrices as
// half-float textures, the interpolation over measured directions either
// baked into parabolic-map (pmap) textures that hardware filtering reads, or
// kept per measured direction with the interpolation tables as textures.
// Nothing but the textures and uniforms is kept after loading.
namespace KELMIRO::decode {

class DfmfTextures : public TextureDecoder, public MatFac
{
public:
    std::string fragmentShader() const override;
    ymf::RepresentationType representationType() const override;
    std::string typeName() const override;
    v1_9::FactorizationVariant factorizationVariant() const override;

    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      std::int32_t targetSystem, utils::ProgressListener* progress) override;
    // Takes the matrices, colour spec and origin of a loaded DfmfCPU.
    bool initFromCPUDecoder(ymf::YmfRepresentationNode* node, const v1_9::CPUDecoderInterface* decoder,
                            std::int32_t targetSystem, utils::ProgressListener* progress) override;

    // The texel grid of the spatial components (the tile atlas with synthesis).
    std::uint64_t storedWidth = 0;
    std::uint64_t storedHeight = 0;
    bool hasPmap = false;
    // The per-direction (index) textures, only for target system 0.
    bool hasBdi = false;
    bool hasSynthesis = false;

private:
    bool load(ymf::YmfRepresentationNode* node, const std::vector<FactorizedBtfDataFloat>* matrices,
              const ColorSpecPtr& target, const ymf::TextureOrigin& origin, std::int32_t targetSystem,
              utils::ProgressListener* progress);
    // Light then view table: indices and weights of each, four layers.
    void directionTablesTexture(utils::TextureStruct& entry) const;
};

class DpvfTextures : public TextureDecoder, public MatFac
{
public:
    std::string fragmentShader() const override;
    ymf::RepresentationType representationType() const override;
    std::string typeName() const override;
    v1_9::FactorizationVariant factorizationVariant() const override;

    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      std::int32_t targetSystem, utils::ProgressListener* progress) override;
    // Takes the matrices, colour spec and origin of a loaded DpvfCPU.
    bool initFromCPUDecoder(ymf::YmfRepresentationNode* node, const v1_9::CPUDecoderInterface* decoder,
                            std::int32_t targetSystem, utils::ProgressListener* progress) override;

private:
    bool load(ymf::YmfRepresentationNode* node, const std::vector<FactorizedBtfDataFloat>* matrices,
              const ColorSpecPtr& target, const ymf::TextureOrigin& origin, std::int32_t targetSystem,
              utils::ProgressListener* progress);
};

} // namespace KELMIRO::decode
