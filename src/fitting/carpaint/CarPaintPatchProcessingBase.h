#pragma once

#include <array>
#include <cstdint>

#include "fitting/carpaint/CarPaintProcessingBase.h"
#include "utils/Texture.h"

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
};

} // namespace KELMIRO::fitting::carpaint
