#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "utils/Texture.h"

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::fitting::carpaint::v2 {

// A flake-angle bin: (θF index, θI index).
using FlakeAngleBin = std::pair<std::uint64_t, std::uint64_t>;

// Receives the synthesized flake textures. The synthesis calls initialize and
// setValueRange before its workers start and hands over textures one at a
// time under its own lock, so an adaptor needs no locking.
class FlakeDataAdaptor
{
public:
    // May take over the texture's pixels and leave it empty.
    virtual void setFlakeTexture(std::uint64_t thetaFIndex, std::uint64_t thetaIIndex,
                                 KELMIRO::utils::Texture<float>& texture)
        = 0;
    // The texture size, the pixel density, the bin counts, the bins that will
    // be filled and the colour specification of the textures.
    virtual void initialize(std::uint64_t width, std::uint64_t height, float pixelsPerUnit, std::uint64_t numThetaF,
                            std::uint64_t numThetaI, const std::vector<FlakeAngleBin>& bins,
                            const boost::shared_ptr<const ymf::resource::ColorSpec>& colorSpec)
        = 0;
    // The value range of the mean-free flake data.
    virtual void setValueRange(float minimum, float maximum) = 0;

protected:
    FlakeDataAdaptor() = default;
    FlakeDataAdaptor(const FlakeDataAdaptor&) = default;
    FlakeDataAdaptor& operator=(const FlakeDataAdaptor&) = default;
    ~FlakeDataAdaptor() = default;
};

} // namespace KELMIRO::fitting::carpaint::v2
