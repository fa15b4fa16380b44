#pragma once

#include "decode/CPUDecoder.h"
#include "decode/MatFac.h"
#include "decode/common/FactorizedBtfData.h"

#include <cstdint>
#include <vector>

namespace KELMIRO::decode {

// The CPU decoders of matrix-factorised BTFs: the colour of one texel for a
// light and a view direction, interpolated over the three nearest measured
// views and lights, and the stored channels of one measured camera and lamp
// pair. Created from nodes only.
class DfmfCPU : public CPUDecoder, public MatFac
{
public:
    int evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                 const void* parameters) const override;
    // "CameraID" and "LampID" (from 1) select the measurement; the output
    // gets the decorrelated Y, U, V of every stored texel. False for a
    // camera or lamp that was not measured.
    bool renderForGeometry(float* out, float* opacity, const MeasurementOptions& options) const override;
    bool supportsRepresentation(const ymf::YmfRepresentationNode* node) const override;
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      utils::ProgressListener* progress) override;

    // Channels Y, U, V.
    std::vector<FactorizedBtfDataFloat> matrices;
    std::uint64_t storedWidth = 0;
    std::uint64_t storedHeight = 0;
    // The tile atlas the spatial components hold with a synthesis lookup.
    std::uint64_t tileWidth = 0;
    std::uint64_t tileHeight = 0;
    std::uint64_t tilesX = 0;
    std::uint64_t tilesY = 0;
    // Tile numbers of the synthesised texture, lookupWidth per row; empty
    // without synthesis.
    std::vector<std::uint32_t> synthesisLookup;
    std::uint64_t lookupWidth = 0;
    std::uint64_t lookupHeight = 0;
};

class DpvfCPU : public CPUDecoder, public MatFac
{
public:
    int evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                 const void* parameters) const override;
    bool renderForGeometry(float* out, float* opacity, const MeasurementOptions& options) const override;
    bool supportsRepresentation(const ymf::YmfRepresentationNode* node) const override;
    bool initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                      utils::ProgressListener* progress) override;

    // View v, channel c at 3v + c.
    std::vector<FactorizedBtfDataFloat> matrices;
};

} // namespace KELMIRO::decode
