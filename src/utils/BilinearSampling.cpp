#include "utils/BilinearSampling.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::utils {

namespace {

// Resolves the two neighbour indices along one axis; clamping beyond the
// edge drops the fraction so the edge pixel comes back unblended.
template <class Real>
void neighbours(Real position, std::int32_t size, bool wrap, std::int32_t& i0, std::int32_t& i1, Real& f)
{
    i0 = static_cast<std::int32_t>(std::floor(position));
    f = position - static_cast<Real>(i0);
    if (wrap) {
        i0 %= size;
        if (i0 < 0)
            i0 += size;
        i1 = (i0 + 1) % size;
    } else if (i0 < 0) {
        i0 = i1 = 0;
        f = 0;
    } else if (i0 >= size) {
        i0 = i1 = size - 1;
        f = 0;
    } else {
        i1 = std::min(i0 + 1, size - 1);
    }
}

template <class Real>
void sample(const vk::Image<float>& image, Real x, Real y, float* out, bool wrapX, bool wrapY,
            std::uint64_t maxChannels, std::uint64_t layer)
{
    if (image.isEmpty())
        throw std::invalid_argument("cannot sample an empty image");
    if (layer >= image.depth())
        throw std::invalid_argument("layer index out of range");
    const auto w = static_cast<std::int32_t>(image.width());
    const auto h = static_cast<std::int32_t>(image.height());
    std::int32_t x0, x1, y0, y1;
    Real fx, fy;
    neighbours(x, w, wrapX, x0, x1, fx);
    neighbours(y, h, wrapY, y0, y1, fy);
    const std::uint64_t count = std::min(image.channels(), maxChannels);
    for (std::uint64_t c = 0; c < count; ++c) {
        const Real p00 = image(x0, y0, layer, c);
        const Real p10 = image(x1, y0, layer, c);
        const Real p01 = image(x0, y1, layer, c);
        const Real p11 = image(x1, y1, layer, c);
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
