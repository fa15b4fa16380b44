#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fitting/carpaint/CarPaintPatchProcessingBase.h"
#include "fitting/carpaint/FlakeDataAdaptor.h"
#include "utils/Texture.h"

namespace vk::measurement {
class Measurement;
}
namespace ymf::resource {
class ColorSpec;
}
namespace KELMIRO::brdf {
class CoatingLayer;
}
namespace KELMIRO::cpa2 {
struct CarPaintBRDFParameters;
}
namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::fitting::carpaint::v2 {

// How flake patches are cut from the flake images and which are kept.
struct FlakePatchParameters
{
    std::int64_t patchExtent = 12;
    std::int64_t patchStep = 4;
    float gradientFactor = 100.0f;
    float brightFraction = 0.25f;
    float brightLimit = 24.0f;
    std::int32_t clusterWindow = 10;
    std::int64_t minimumPatchCount = 30;

    // Patches of 1.5 p pixels every p / 2 pixels. std::invalid_argument for
    // p below 2, whose step 0 would cut patches forever.
    static FlakePatchParameters fromPatchSize(int patchSize);
};

// The first half of the flake stage: cuts, tests and scales patches of the
// flake images per measurement geometry and hands the patch sets to the
// texture synthesis of a derived class.
class CPA2FlakeTextureCreator : public CarPaintPatchProcessingBase
{
public:
    using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;
    using PatchList = std::vector<const KELMIRO::utils::Texture<float>*>;

    struct PatchSet
    {
        // Flake angles (radians) of the geometry's first sample.
        float thetaF = 0.0f;
        float thetaI = 0.0f;
        std::wstring geometryName;
        // A deque keeps the patches' addresses stable while it grows.
        std::deque<KELMIRO::utils::Texture<float>> patches;
        PatchList patchPointers;
    };

    CPA2FlakeTextureCreator();

    // The whole flake stage. Cancellation is polled before each geometry and
    // after the last; std::runtime_error "Insufficient flake patches" for a
    // geometry with fewer accepted patches than the parameters' minimum.
    void create(brdf::CoatingLayer& coat, const cpa2::CarPaintBRDFParameters& brdf, FlakeDataAdaptor& adaptor,
                std::uint64_t textureSize, std::uint64_t numThetaF, std::uint64_t numThetaI,
                const std::vector<std::shared_ptr<const vk::measurement::Measurement>>& measurements,
                const ColorSpecPtr& colorSpec, const FlakePatchParameters& params, float inputScale, float outputScale,
                KELMIRO::utils::ProgressListener* progress);

    // A copy of the sets whose patch pointers address the copy's own patches.
    // Throws std::runtime_error naming the flake image when a patch value is
    // not a finite number.
    void setPatchSets(const std::vector<PatchSet>& sets, float coatIndex, const ColorSpecPtr& colorSpec);

    // The bins the patch sets can serve, θF outer and θI inner; the last θI
    // index is never listed.
    std::vector<FlakeAngleBin> computeAngleBins(std::uint64_t numThetaF, std::uint64_t numThetaI) const;

    virtual void fillFlakeTextures(std::uint64_t numThetaF, std::uint64_t numThetaI, std::uint64_t textureSize,
                                   float pixelsPerUnit, float outputScale, brdf::CoatingLayer& coat,
                                   const cpa2::CarPaintBRDFParameters& brdf, FlakeDataAdaptor& adaptor,
                                   KELMIRO::utils::ProgressListener* progress)
        = 0;

    const std::vector<PatchSet>& getPatchSets() const noexcept { return patchSets; }
    std::uint64_t getChannelCount() const noexcept { return channelCount; }
    const ColorSpecPtr& getColorSpec() const noexcept { return colorSpec; }
    float getCoatIndex() const noexcept { return coatIndex; }

protected:
    // Throws std::runtime_error "Patch value that is not a finite number: "
    // and `source` when a patch holds one: neither a histogram nor a quilt
    // can take it.
    static void refuseNonFinitePatches(const PatchList& patches, const std::string& source);

    CPA2FlakeTextureCreator(const CPA2FlakeTextureCreator&) = delete;
    CPA2FlakeTextureCreator& operator=(const CPA2FlakeTextureCreator&) = delete;
    ~CPA2FlakeTextureCreator() = default;

    std::uint64_t channelCount = 0;
    std::vector<PatchSet> patchSets;
    ColorSpecPtr colorSpec;
    float coatIndex = 1.0f;
};

} // namespace KELMIRO::fitting::carpaint::v2
