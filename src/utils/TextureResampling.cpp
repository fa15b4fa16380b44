#include "utils/TextureResampling.h"

#include "utils/BilinearSampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace KELMIRO::utils {

namespace {

void resizeUnlessEqual(Texture<float>& texture, std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                       std::uint64_t channels)
{
    if (texture.width() != width || texture.height() != height || texture.depth() != depth ||
        texture.channels() != channels)
        texture.resize(width, height, depth, channels);
}

void downSampleAreaInto(const Texture<float>& source, std::uint64_t W, std::uint64_t H, Texture<float>& dest,
                        const Texture<float>* weights, std::optional<ResampleRegion> region)
{
    const auto w = static_cast<std::int64_t>(source.width());
    const auto h = static_cast<std::int64_t>(source.height());
    const std::uint64_t Rw = region ? region->width : source.width();
    const std::uint64_t Rh = region ? region->height : source.height();
    const std::uint64_t depth = source.depth();
    const std::uint64_t channels = source.channels();
    if (weights && W > 0 && H > 0 && depth > 0 &&
        (weights->width() < Rw || weights->height() < Rh || weights->depth() < depth))
        throw std::invalid_argument("weight texture does not cover the region");
    resizeUnlessEqual(dest, W, H, depth, channels);
    if (dest.isEmpty())
        return;
    const float constantArea = static_cast<float>(Rw * Rh) / static_cast<float>(H) / static_cast<float>(W);
    std::vector<float> accumulator(channels);
    float* out = dest.data();
    for (std::uint64_t layer = 0; layer < depth; ++layer) {
        for (std::uint64_t y = 0; y < H; ++y) {
            const float ys = static_cast<float>(y * Rh) / static_cast<float>(H);
            const float ye = static_cast<float>((y + 1) * Rh) / static_cast<float>(H);
            for (std::uint64_t x = 0; x < W; ++x) {
                const float xs = static_cast<float>(x * Rw) / static_cast<float>(W);
                const float xe = static_cast<float>((x + 1) * Rw) / static_cast<float>(W);
                float sum = weights ? 0.0f : constantArea;
                std::fill(accumulator.begin(), accumulator.end(), 0.0f);
                const auto iEnd = static_cast<std::int64_t>(std::ceil(xe));
                const auto kEnd = static_cast<std::int64_t>(std::ceil(ye));
                for (auto i = static_cast<std::int64_t>(std::floor(xs)); i < iEnd; ++i) {
                    const float ox = std::min(static_cast<float>(i + 1), xe) - std::max(static_cast<float>(i), xs);
                    for (auto k = static_cast<std::int64_t>(std::floor(ys)); k < kEnd; ++k) {
                        float o = ox * (std::min(static_cast<float>(k + 1), ye) - std::max(static_cast<float>(k), ys));
                        if (weights) {
                            o *= (*weights)(i, k, layer, 0);
                            sum += o;
                        }
                        std::int64_t si = i;
                        std::int64_t sk = k;
                        if (region) {
                            si %= w;
                            sk %= h;
                        } else if (i >= w || k >= h) {
                            continue;
                        }
                        for (std::uint64_t c = 0; c < channels; ++c)
                            accumulator[c] += o * source(si, sk, layer, c);
                    }
                }
                for (std::uint64_t c = 0; c < channels; ++c)
                    *out++ = sum > 0 ? accumulator[c] / sum : 0.0f;
            }
        }
    }
}

void resampleBilinearInto(const Texture<float>& source, std::uint64_t W, std::uint64_t H, Texture<float>& dest)
{
    const std::uint64_t channels = source.channels();
    resizeUnlessEqual(dest, W, H, 1, channels);
    if (dest.isEmpty())
        return;
    const float sx = static_cast<float>(static_cast<std::int32_t>(source.width())) / static_cast<float>(W);
    const float sy = static_cast<float>(static_cast<std::int32_t>(source.height())) / static_cast<float>(H);
    float* out = dest.data();
    for (std::uint64_t i = 0; i < H; ++i) {
        const float y = sy * (static_cast<float>(i) + 0.5f) - 0.5f;
        for (std::uint64_t j = 0; j < W; ++j) {
            sampleBilinear(source, sx * (static_cast<float>(j) + 0.5f) - 0.5f, y, out, false, false, channels, 0);
            out += channels;
        }
    }
}

} // namespace

// Writing straight into the source would overwrite it while it is read, so
// an aliased destination gets a temporary that replaces it afterwards.
void downSampleArea(const Texture<float>& source, std::uint64_t width, std::uint64_t height,
                    Texture<float>& destination, const Texture<float>* weights, std::optional<ResampleRegion> region)
{
    if (&source != &destination && weights != &destination) {
        downSampleAreaInto(source, width, height, destination, weights, region);
        return;
    }
    Texture<float> result;
    downSampleAreaInto(source, width, height, result, weights, region);
    destination.swap(result);
}

void resampleBilinear(const Texture<float>& source, std::uint64_t width, std::uint64_t height,
                      Texture<float>& destination)
{
    if (&source != &destination) {
        resampleBilinearInto(source, width, height, destination);
        return;
    }
    Texture<float> result;
    resampleBilinearInto(source, width, height, result);
    destination.swap(result);
}

void resample(const Texture<float>& source, std::uint64_t width, std::uint64_t height, Texture<float>& destination)
{
    const std::uint64_t w = source.width();
    const std::uint64_t h = source.height();
    if (width == w && height == h) {
        if (&source != &destination)
            destination = source;
        return;
    }
    if ((width > w && height >= h) || (width == w && height > h)) {
        resampleBilinear(source, width, height, destination);
    } else if (width <= w && height <= h) {
        downSampleArea(source, width, height, destination);
    } else if (width > w) {
        downSampleArea(source, w, height, destination);
        resampleBilinear(destination, width, height, destination);
    } else {
        downSampleArea(source, width, h, destination);
        resampleBilinear(destination, width, height, destination);
    }
}

} // namespace KELMIRO::utils
