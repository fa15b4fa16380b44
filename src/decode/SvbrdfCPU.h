#pragma once

#include "decode/CPUDecoder.h"
#include "utils/Texture.h"
#include "vk/image/ImageBase.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace KELMIRO::brdf {
class svbrdf;
}

namespace KELMIRO::decode {

// The CPU side of an SVBRDF: every evaluation goes to one loaded svbrdf at
// the physical position of the texture position. Loading is left to the
// derived decoders; the transmissive layered decoder loads a converted stack.
class SvbrdfCPUBase : public CPUDecoder
{
public:
    SvbrdfCPUBase();
    ~SvbrdfCPUBase() override;

    int evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                 const void* parameters) const override;
    void evaluateTransmission(float* out, const float* view, const float* uv, const void* parameters) const override;
    void evaluateMirrorReflection(float* out, const float* incoming, float* mirrorDirection, const float* uv,
                                  const void* parameters) const override;
    void fetchParameters(const float* uv, void* parameters) const override;
    std::size_t parameterBlockSize() const override;
    void brdfTableSizes(int& thetaViewCount, int& phiViewCount, int& thetaHalfCount, int& phiHalfCount,
                        int& samplesPerEntry) const override;
    bool hasAlpha() const override;
    bool hasTransmission() const override;
    bool hasClearCoat() const override;
    // An "SVBRDF" or "EnergyPreservingSVBRDF" node (class inherited).
    bool supportsRepresentation(const ymf::YmfRepresentationNode* node) const override;

    // Takes the sizes of the svbrdf's base and coating parameters; false,
    // keeping the previous state, for an origin the decoder base refuses.
    bool initFromSvbrdf(std::shared_ptr<brdf::svbrdf> loaded, const ymf::TextureOrigin& origin);

    // A float copy of the base parameter of the semantic at the level, not
    // colour-converted; without that resource (or when it cannot be read)
    // the semantic's default, of the requested size or 1 × 1 × 1 texels of
    // the model's parameter count.
    std::shared_ptr<utils::Texture<float>>
    parameterTexture(int semantic, const ymf::TextureOrigin& origin, std::size_t level,
                     const std::optional<vk::ImageDimensions>& size,
                     const std::optional<std::pair<double, double>>& physicalSize) const;

    // Empty until a load succeeds; read-only afterwards, so texture decoders
    // and samplers may share it.
    std::shared_ptr<brdf::svbrdf> svbrdf;
    bool hasCoating = false;

protected:
    // The physical position of a texture position; (0, 0) for none.
    std::array<double, 2> physicalPosition(const float* uv) const;
};

// Loads "SVBRDF" and "EnergyPreservingSVBRDF" representations from nodes and
// items.
class SvbrdfCPU : public SvbrdfCPUBase
{
public:
    bool supportsItems() const override { return true; }
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, utils::ProgressListener* progress) override;
    bool initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, utils::ProgressListener* progress) override;
};

// The registry's decoder for "EnergyPreservingSVBRDF"; the svbrdf's model
// carries the energy compensation, so nothing differs here.
class EPSvbrdfCPU : public SvbrdfCPU
{
};

} // namespace KELMIRO::decode
