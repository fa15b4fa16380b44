/*
 * Blends the four pixels around a fractional position, channel by channel. Both public overloads
 * forward to one template, whose type parameter sets the precision of the position, the weights
 * and the blend. The neighbour indices and fractions are worked out per axis first, then turned
 * into row pointers and column offsets that the channel loop shares.
 */
#include "utils/BilinearSampling.h"

#include "utils/detail/BilinearNeighbours.h"

#include <algorithm>
#include <stdexcept>

namespace KELMIRO::utils {

namespace {

template <class Real>
void sample(const vk::Image<float>& image, Real x, Real y, float* out, bool wrapX, bool wrapY,
            std::uint64_t maxChannels, std::uint64_t layer)
{
    const float* pixels = image.data();
    // Tested before the layer, so an empty image is reported as empty whatever layer was asked
    // for.
    if (!pixels)
        throw std::invalid_argument("cannot sample an empty image");
    if (layer >= image.depth())
        throw std::invalid_argument("layer index out of range");
    const auto w = static_cast<std::int32_t>(image.width());
    const auto h = static_cast<std::int32_t>(image.height());
    const std::uint64_t channels = image.channels();
    const auto nx = detail::bilinearNeighbours(x, w, wrapX);
    const auto ny = detail::bilinearNeighbours(y, h, wrapY);
    // Channels of a pixel are adjacent, pixels follow along the row, then rows, then layers; the
    // offsets below depend on this order.
    const std::uint64_t rowStride = image.width() * channels;
    const float* layerStart = pixels + layer * image.height() * rowStride;
    const float* row0 = layerStart + static_cast<std::uint64_t>(ny.i0) * rowStride;
    const float* row1 = layerStart + static_cast<std::uint64_t>(ny.i1) * rowStride;
    const std::uint64_t column0 = static_cast<std::uint64_t>(nx.i0) * channels;
    const std::uint64_t column1 = static_cast<std::uint64_t>(nx.i1) * channels;
    const Real fx = nx.f;
    const Real fy = ny.f;
    // Caps the writes, so out needs room for no more than maxChannels values.
    const std::uint64_t count = std::min(channels, maxChannels);
    for (std::uint64_t c = 0; c < count; ++c) {
        const Real p00 = row0[column0 + c];
        const Real p10 = row0[column1 + c];
        const Real p01 = row1[column0 + c];
        const Real p11 = row1[column1 + c];
        // Blends along x in each row, then along y. Corners 1 and 3 over 5 and 7 with fx = 0.25
        // and fy = 0.75 give 1.5 and 5.5 for the rows, then 5.5 * 0.75 + 1.5 * 0.25 = 4.5.
        out[c] = static_cast<float>((p01 * (1 - fx) + p11 * fx) * fy + (p00 * (1 - fx) + p10 * fx) * (1 - fy));
    }
}

} // namespace

void sampleBilinear(const vk::Image<float>& image, float x, float y, float* out, bool wrapX, bool wrapY,
                    std::uint64_t maxChannels, std::uint64_t layer)
{
    sample<float>(image, x, y, out, wrapX, wrapY, maxChannels, layer);
}

void sampleBilinear(const vk::Image<float>& image, double x, double y, float* out, bool wrapX, bool wrapY,
                    std::uint64_t maxChannels, std::uint64_t layer)
{
    sample<double>(image, x, y, out, wrapX, wrapY, maxChannels, layer);
}

} // namespace KELMIRO::utils
