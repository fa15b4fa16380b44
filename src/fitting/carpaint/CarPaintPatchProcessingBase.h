#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "fitting/carpaint/CarPaintProcessingBase.h"
#include "utils/Texture.h"

namespace vk::measurement {
class Measurement;
}
namespace ymf::resource {
class ColorSpec;
}
namespace KELMIRO::fitting::carpaint::v2 {
struct FlakePatchParameters;
}

namespace KELMIRO::fitting::carpaint {

// Base of the car-paint processing objects that work on per-sample records.
class CarPaintPatchProcessingBase : public CarPaintProcessingBase
{
public:
    // One observation of the paint. Directions are unit vectors away from the
    // sample in the sample frame (z the normal), as measured outside the coat;
    // the flake angles θF (normal to half vector) and θI (light to half
    // vector) are taken inside the coat and index the colour table and the
    // flake data.
    struct PatchData
    {
        std::array<float, 3> viewDirection{0.0f, 0.0f, 1.0f};
        std::array<float, 3> lightDirection{0.0f, 0.0f, 1.0f};
        float thetaF = 0.0f;
        float thetaI = 0.0f;
        // Measured sample: the value the BRDF fit compares with; flake
        // sample: the mean of the flake image's channel means.
        float meanValue = 0.0f;
        // Measured sample: 1 × 1 × 1 × C channel values; flake sample: the
        // mean-free flake image.
        KELMIRO::utils::Texture<half> image;
        // Measured sample: the C channel values divided by meanValue, owned
        // by the encoder's value pool; null for flake samples.
        const float* colorValues = nullptr;
        float weight = 1.0f;
        // Numbers of the view and light direction among the distinct ones of
        // one loading; 0 for flake samples.
        std::int32_t viewIndex = 0;
        std::int32_t lightIndex = 0;

        std::uint64_t numChannels() const noexcept { return image.channels(); }
    };

    using PatchDataList = std::vector<std::shared_ptr<PatchData>>;

    // Flake-sample records of the spatial samples lit from a single
    // direction, one list per geometry name (exact comparison) in order of
    // first appearance: images compensated for the coat's Fresnel losses,
    // converted to colourSpec and made mean-free per channel. Images seen or
    // lit at or below the horizon are left out with one warning per geometry.
    // inputScale > 0 and not 1 resizes the images first (bicubic). Returns
    // the smallest and
    // largest mean-free value (±FLT_MAX reversed without samples);
    // pixelsPerUnit is that of the last sample.
    static std::pair<float, float>
    collectPatchData(const std::vector<std::shared_ptr<const vk::measurement::Measurement>>& measurements,
                     const boost::shared_ptr<const ymf::resource::ColorSpec>& colorSpec, float coatIndex,
                     float inputScale, std::vector<PatchDataList>& samples, std::vector<std::wstring>& names,
                     float& pixelsPerUnit);

    // Patches of the given extent every step pixels from each sample, in
    // sample, row and column order, without those with bright clusters or an
    // intensity gradient and those without any variation, multiplied by
    // factor. No patch is cut along an
    // axis of exactly the patch extent.
    static std::deque<KELMIRO::utils::Texture<float>>
    extractPatches(const PatchDataList& samples, const v2::FlakePatchParameters& params, float factor);
};

} // namespace KELMIRO::fitting::carpaint
