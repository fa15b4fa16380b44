#pragma once

#include "utils/Texture.h"
#include "utils/YmfEnumerations.h"

#include <boost/shared_ptr.hpp>

#include "vk/image/MatrixT.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ymf {
class YmfFlakesBtfNode;
}
namespace KELMIRO::brdf {
class ClearCoatTransmissionModel;
}
namespace ymf::resource {
class ColorSpec;
class YmfRepresentationItem;
} // namespace ymf::resource
namespace KELMIRO::utils {
class Progress;
}

namespace KELMIRO::cpa2 {

// Channel limit of the per-pixel evaluations, whose stack buffers must hold
// a spectral colour-table value or flake texel; the readers refuse more.
inline constexpr std::uint64_t maxEvaluationChannels = 128;

// The flake sparkle of a VudUrira2 car paint: one tileable half-float patch
// per pair of angles (θf of the mirroring flakes, θi of the light on them),
// kept as one image per stored θi row with one slice per θf bin.
class CarpaintBTF
{
public:
    using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;

    std::uint64_t numThetaF = 0;
    std::uint64_t numThetaI = 0;
    std::uint64_t maxThetaF = 0;
    std::uint64_t maxThetaI = 0;
    float width = 0.0f;  // physical size of one patch
    float height = 0.0f;
    // Row r: patch width × patch height × slices × channels; slice j is θf
    // bin j. Every row has the patch size and channel count of row 0.
    std::vector<utils::Texture<vk::half>> patches;
    ymf::TextureOrigin textureOrigin;
    ColorSpecPtr colorSpec;

    CarpaintBTF();
    ~CarpaintBTF();
    CarpaintBTF(const CarpaintBTF&) = default;
    CarpaintBTF& operator=(const CarpaintBTF&) = default;
    CarpaintBTF(CarpaintBTF&&) noexcept = default;
    CarpaintBTF& operator=(CarpaintBTF&&) noexcept = default;

    // Row 0 exists and holds data.
    bool hasFlakes() const noexcept;

    // Counts and sizes to 0, no rows, origin top-left; the colour spec stays.
    void clear();
    // Empty rows for the fitting: the stored counts are clamped to the bin
    // counts, but maxThetaI rows of maxThetaF slices are allocated as asked.
    void initialize(std::uint64_t patchWidth, std::uint64_t patchHeight, float pixelsPerUnit, std::uint64_t numThetaF,
                    std::uint64_t numThetaI, std::uint64_t maxThetaF, std::uint64_t maxThetaI,
                    const ColorSpecPtr& colorSpec);
    // Copies `patch` into slice thetaF of row thetaI.
    void setPatch(std::uint64_t thetaF, std::uint64_t thetaI, const vk::Image<vk::half>& patch);
    // One black 1 × 1 patch for a material without flakes.
    void setNeutral(std::uint64_t channels);

    // Non-empty slices become resources "VudUrira2/Flakes/Patch<n>" of the
    // node's "Data" lookup, numbered in row-major order with −1 for empty
    // bins in "PatchesLookupTable". With `replace`, resources already at
    // those locations are replaced, else the names are made unique.
    void writeToYmf(ymf::YmfFlakesBtfNode* node, const utils::Progress& progress, bool replace) const;
    // Clears, then reads the flakes of a node (null: no flakes).
    void loadFromYmfNode(const ymf::YmfFlakesBtfNode* node, const utils::Progress* progress);
    // The same from a flakes item, whose "Type" must be given; its patches
    // are the layers of its flakes resource.
    void loadFromRepresentationItem(const ymf::resource::YmfRepresentationItem* item,
                                    const utils::Progress* progress);

    // The flake value for a direction pair at texture position `uv` (which
    // the tile variation changes) into one float per channel of row 0,
    // times the coat's transmission. Needs numThetaF >= 1 and row 0 with
    // data, as after a load or setNeutral; throws std::runtime_error for
    // more than maxEvaluationChannels channels. A non-finite position or
    // direction gives zeros. No heap allocation; safe from many threads.
    void evaluate(float* out, const vk::MatrixT<float, 3, 1>& view, const vk::MatrixT<float, 3, 1>& light,
                  std::pair<float, float>& uv, const ymf::TextureOrigin& requestedOrigin,
                  const std::shared_ptr<const brdf::ClearCoatTransmissionModel>& transmission, float ior,
                  const float* coatNormal) const;

private:
    void readLegacy(const ymf::YmfFlakesBtfNode& node);
    void finishCounts();
};

} // namespace KELMIRO::cpa2
