#pragma once

#include "decode/CPUDecoderInterface.h"
#include "decode/DecoderBase.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

namespace KELMIRO::decode {

namespace v1_9 = ymf::decoding::v1_9::detail;

// The operations that are the same for every CPU decoder: measurement
// geometry rendering, point-light previews, BRDF tables for the samplers and
// the common part of loading from a node. A concrete decoder supplies
// evaluate, supportsRepresentation and its loading.
class CPUDecoder : public v1_9::CPUDecoderInterface, public DecoderBase
{
public:
    using MeasurementOptions = v1_9::MeasurementOptions;
    using BrdfTable = v1_9::BrdfTable;

    // (identifier, rotation) of a camera or lamp.
    using GeometryKey = std::pair<std::int32_t, float>;
    struct GeometryKeyHash
    {
        std::size_t operator()(const GeometryKey& key) const noexcept
        {
            return std::hash<std::int32_t>()(key.first) * 31u + std::hash<float>()(key.second);
        }
    };
    // (θ, φ) in radians.
    using DirectionTable = std::unordered_map<GeometryKey, std::pair<float, float>, GeometryKeyHash>;

    CPUDecoder();
    ~CPUDecoder() override;

    void evaluateTransmission(float* out, const float* view, const float* uv,
                              const void* parameters) const override;
    void evaluateMirrorReflection(float* out, const float* incoming, float* mirrorDirection, const float* uv,
                                  const void* parameters) const override;
    bool renderForGeometry(float* out, float* opacity, const MeasurementOptions& options) const override;
    void fetchParameters(const float* uv, void* parameters) const override;
    std::size_t parameterBlockSize() const override;
    void preview(const ymf::resource::StridedRange& colour, const ymf::resource::StridedRange& opacity,
                 bool composite, std::int32_t width, std::int32_t height, float widthMM, float heightMM,
                 const ymf::TextureOrigin& outputOrigin) const override;
    void previewLayers(const ymf::resource::StridedRange& colour, const ymf::resource::StridedRange& opacity,
                       const ymf::resource::StridedRange& transmission, std::int32_t width, std::int32_t height,
                       float widthMM, float heightMM, const ymf::TextureOrigin& outputOrigin) const override;
    void brdfTableSizes(int& thetaViewCount, int& phiViewCount, int& thetaHalfCount, int& phiHalfCount,
                        int& samplesPerEntry) const override;
    void computeBrdfTable(BrdfTable& table, std::mt19937& random) const override;
    std::int64_t widthPixels() const override { return widthPixels_; }
    std::int64_t heightPixels() const override { return heightPixels_; }
    float widthMM() const override { return widthMM_; }
    float heightMM() const override { return heightMM_; }
    bool hasAlpha() const override { return false; }
    bool hasTransmission() const override { return false; }
    bool hasClearCoat() const override { return false; }
    ColorSpecPtr colorSpec() const override { return targetColorSpec; }
    ymf::TextureOrigin textureOrigin() const override { return textureOrigin_; }
    bool supportsItems() const override { return false; }
    // Reads the measurement directions of chunked data, then the node's
    // sizes; false for an invalid origin.
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, utils::ProgressListener* progress) override;
    bool initFromItem(ymf::resource::YmfRepresentationItem* item, const ColorSpecPtr& target,
                      const ymf::TextureOrigin& origin, utils::ProgressListener* progress) override;

protected:
    DirectionTable viewDirections;
    DirectionTable lightDirections;
};

// The base's BRDF-table sizes and the car-paint decoders' sizes.
inline constexpr int baseBrdfTableSizes[5] = {16, 16, 32, 16, 64};
inline constexpr int carPaintBrdfTableSizes[5] = {16, 16, 128, 16, 1};

} // namespace KELMIRO::decode
