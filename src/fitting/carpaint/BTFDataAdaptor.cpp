/*
 * Feeds flake textures into the BTF object: initialize passes on its dimensions together with the
 * angle extent the bins really use, and setFlakeTexture stores one converted image per angle index
 * pair.
 */
#include "fitting/carpaint/BTFDataAdaptor.h"

#include <algorithm>

namespace KELMIRO::fitting::carpaint::v2 {

void BTFDataAdaptor::setFlakeTexture(std::uint64_t thetaFIndex, std::uint64_t thetaIIndex,
                                     KELMIRO::utils::Texture<float>& texture)
{
    const vk::Image<vk::half> converted(static_cast<const vk::Image<float>&>(texture));
    btf->setPatch(thetaFIndex, thetaIIndex, converted);
    // The caller's texture is emptied, so its pixels must not be needed after this call.
    texture.clear();
}

void BTFDataAdaptor::initialize(std::uint64_t width, std::uint64_t height, float pixelsPerUnit, std::uint64_t numThetaF,
                                std::uint64_t numThetaI, const std::vector<FlakeAngleBin>& bins,
                                const boost::shared_ptr<const ymf::resource::ColorSpec>& colorSpec)
{
    // Starting at 1 keeps the extents non-zero for an empty bin list. Bins (0, 0) and (2, 1) give
    // 3 and 2, in any order.
    std::uint64_t usedThetaF = 1;
    std::uint64_t usedThetaI = 1;
    for (const auto& [f, i] : bins) {
        usedThetaF = std::max(usedThetaF, f + 1);
        usedThetaI = std::max(usedThetaI, i + 1);
    }
    btf->initialize(width, height, pixelsPerUnit, numThetaF, numThetaI, usedThetaF, usedThetaI, colorSpec);
}

} // namespace KELMIRO::fitting::carpaint::v2
