#pragma once

#include "carpaint/cpa2/CarpaintBTF.h"
#include "fitting/carpaint/CarPaintProcessingBase.h"
#include "fitting/carpaint/FlakeDataAdaptor.h"

namespace KELMIRO::fitting::carpaint::v2 {

// Stores synthesized flake textures as half-float slices of a VudUrira2 flake
// BTF, which must outlive the adaptor.
class BTFDataAdaptor : public FlakeDataAdaptor, public CarPaintProcessingBase
{
public:
    explicit BTFDataAdaptor(cpa2::CarpaintBTF& target) noexcept
        : btf(&target)
    {
    }

    // Slice θF of row θI; the texture is released on success and keeps its
    // data when the BTF refuses it ("Out of bounds of image array",
    // "Incompatible slice size").
    void setFlakeTexture(std::uint64_t thetaFIndex, std::uint64_t thetaIIndex,
                         KELMIRO::utils::Texture<float>& texture) override;
    // Allocates the rows and slices that the listed bins use (at least one of
    // each).
    void initialize(std::uint64_t width, std::uint64_t height, float pixelsPerUnit, std::uint64_t numThetaF,
                    std::uint64_t numThetaI, const std::vector<FlakeAngleBin>& bins,
                    const boost::shared_ptr<const ymf::resource::ColorSpec>& colorSpec) override;
    void setValueRange(float, float) override { }

private:
    cpa2::CarpaintBTF* btf;
};

} // namespace KELMIRO::fitting::carpaint::v2
