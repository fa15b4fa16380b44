#include "utils/PyramidFilters.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace KELMIRO::utils {

namespace {

// A tap resolved to the value 0, or to no pixel at all (an error once used).
constexpr std::int64_t zeroTap = -1;
constexpr std::int64_t outsideTap = -2;

struct AxisFlags
{
    int zero;
    int mirror;
    int wrap;
    int clamp;
};
constexpr AxisFlags xFlags{filterZeroX, filterMirrorX, filterWrapX, filterClampX};
constexpr AxisFlags yFlags{filterZeroY, filterMirrorY, filterWrapY, filterClampY};

[[noreturn]] void throwOutsideTap()
{
    throw std::runtime_error(
        "cannot evaluate filter pixel: current filter mode leads to out-of-image pixel access.");
}

std::int64_t resolveTap(std::int64_t i, std::int64_t n, int flags, const AxisFlags& axis)
{
    if (i >= 0 && i < n)
        return i;
    if (flags & axis.zero)
        return zeroTap;
    if (flags & axis.clamp)
        i = i < 0 ? 0 : n - 1;
    else if (flags & axis.mirror)
        i = i < 0 ? -i : 2 * n - i - 1;
    else if (flags & axis.wrap)
        i = i < 0 ? i + n : i - n;
    // Mirror and wrap are applied once; an image narrower than the kernel
    // reach can still leave the tap outside.
    return i >= 0 && i < n ? i : outsideTap;
}

// The resolved positions of every tap that centres 0 .. lastCentre reach on
// one axis of n pixels, for a kernel of the given extent. Errors are kept as
// outsideTap and raised only when the tap is used, so a tap already zeroed in
// x never reaches the check of y.
class TapTable
{
public:
    TapTable(std::int64_t lastCentre, std::int64_t extent, std::int64_t n, int flags, const AxisFlags& axis)
        : first(-(extent / 2))
    {
        const std::int64_t count = lastCentre + extent;
        resolved.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        for (std::int64_t k = 0; k < count; ++k)
            resolved.push_back(resolveTap(first + k, n, flags, axis));
    }

    // Tap k of the kernel around centre.
    std::int64_t at(std::int64_t centre, std::int64_t k) const
    {
        return resolved[static_cast<std::size_t>(centre + k)];
    }

private:
    std::int64_t first;
    std::vector<std::int64_t> resolved;
};

// Channel 0 of layer 0 of the kernel texture.
struct Kernel
{
    explicit Kernel(const Texture<float>& texture)
        : width(static_cast<std::int64_t>(texture.width())), height(static_cast<std::int64_t>(texture.height()))
    {
        weights.reserve(static_cast<std::size_t>(width * height));
        for (std::int64_t ky = 0; ky < height; ++ky)
            for (std::int64_t kx = 0; kx < width; ++kx)
                weights.push_back(texture(kx, ky, 0, 0));
    }

    float operator()(std::int64_t kx, std::int64_t ky) const { return weights[ky * width + kx]; }

    std::int64_t width;
    std::int64_t height;
    std::vector<float> weights;
};

std::int64_t signedSize(std::uint64_t n)
{
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw std::length_error("image too large for filtering");
    return static_cast<std::int64_t>(n);
}

// Element c of the tap at columns/rows xs[cx + kx], ys[cy + ky]; 0 for a
// zero-padded tap.
struct TapReader
{
    const Texture<float>& image;
    const TapTable& xs;
    const TapTable& ys;

    // Pointer to the tap's pixel, or null for a zero-padded tap.
    const float* pixel(std::int64_t cx, std::int64_t kx, std::int64_t cy, std::int64_t ky) const
    {
        const std::int64_t x = xs.at(cx, kx);
        if (x == zeroTap)
            return nullptr;
        if (x == outsideTap)
            throwOutsideTap();
        const std::int64_t y = ys.at(cy, ky);
        if (y == zeroTap)
            return nullptr;
        if (y == outsideTap)
            throwOutsideTap();
        return &image(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 0, 0);
    }
};

// Plain kernel-weighted sum of the taps around (cx, cy) into sum.
void filterPixel(const TapReader& reader, const Kernel& kernel, std::int64_t cx, std::int64_t cy,
                 std::vector<float>& sum)
{
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (std::int64_t ky = 0; ky < kernel.height; ++ky) {
        for (std::int64_t kx = 0; kx < kernel.width; ++kx) {
            const float weight = kernel(kx, ky);
            const float* pixel = reader.pixel(cx, kx, cy, ky);
            for (std::size_t c = 0; c < sum.size(); ++c)
                sum[c] += weight * (pixel ? pixel[c] : 0.0f);
        }
    }
}

bool isNextLevel(const Texture<float>& coarse, const Texture<float>& fine)
{
    return coarse.width() == pyramidLevelSize(fine.width()) && coarse.height() == pyramidLevelSize(fine.height())
           && coarse.channels() == fine.channels();
}

} // namespace

std::uint64_t pyramidLevelSize(std::uint64_t n) noexcept
{
    return n / 2 > 0 ? n / 2 : 1;
}

void downSample(const Texture<float>& source, Texture<float>& destination, const Texture<float>& kernel, int flags)
{
    // The channel count is checked too: a destination with fewer channels
    // would be written past its end.
    if (!isNextLevel(destination, source))
        throw std::runtime_error("Wrong image dimensions in downSample");
    const Kernel k(kernel);
    const std::int64_t width = signedSize(destination.width());
    const std::int64_t height = signedSize(destination.height());
    const TapTable xs(2 * (width - 1), k.width, signedSize(source.width()), flags, xFlags);
    const TapTable ys(2 * (height - 1), k.height, signedSize(source.height()), flags, yFlags);
    const TapReader reader{source, xs, ys};
    std::vector<float> sum(source.channels());
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            filterPixel(reader, k, 2 * x, 2 * y, sum);
            std::copy(sum.begin(), sum.end(), &destination(x, y, 0, 0));
        }
    }
}

void upSample(const Texture<float>& source, Texture<float>& destination, const Texture<float>& kernel, int flags)
{
    if (!isNextLevel(source, destination))
        throw std::runtime_error("Wrong image dimensions in upSample");
    const Kernel k(kernel);
    const std::int64_t width = signedSize(destination.width());
    const std::int64_t height = signedSize(destination.height());
    const std::uint64_t channels = destination.channels();

    // Positions not copied from the coarse level stay infinite and drop out
    // of the interpolation below.
    Texture<float> known(destination.width(), destination.height(), 1, channels);
    std::fill(known.data(), known.data() + known.elementCount(), std::numeric_limits<float>::infinity());

    // An odd width or height has a last even position past the coarse level.
    const TapTable coarseXs(width - 1, 1, signedSize(source.width()), flags, xFlags);
    const TapTable coarseYs(height - 1, 1, signedSize(source.height()), flags, yFlags);
    const TapReader coarse{source, coarseXs, coarseYs};
    for (std::int64_t y = 0; y < height; y += 2) {
        for (std::int64_t x = 0; x < width; x += 2) {
            const float* pixel = coarse.pixel(x / 2, 0, y / 2, 0);
            for (std::uint64_t c = 0; c < channels; ++c) {
                const float value = pixel ? pixel[c] : 0.0f;
                destination(x, y, 0, c) = value;
                known(x, y, 0, c) = value;
            }
        }
    }

    const TapTable xs(width - 1, k.width, width, flags, xFlags);
    const TapTable ys(height - 1, k.height, height, flags, yFlags);
    const TapReader reader{known, xs, ys};
    std::vector<float> sum(channels);
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = (y % 2 == 0) ? 1 : 0; x < width; x += (y % 2 == 0) ? 2 : 1) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            float weightSum = 0.0f;
            for (std::int64_t ky = 0; ky < k.height; ++ky) {
                for (std::int64_t kx = 0; kx < k.width; ++kx) {
                    float weight = k(kx, ky);
                    const float* pixel = reader.pixel(x, kx, y, ky);
                    for (std::uint64_t c = 0; c < channels; ++c) {
                        const float value = pixel ? pixel[c] : 0.0f;
                        if (std::isfinite(value))
                            sum[c] += value * weight;
                        else
                            weight = 0.0f;
                    }
                    weightSum += weight;
                }
            }
            const float scale = 1.0f / weightSum;
            for (std::uint64_t c = 0; c < channels; ++c)
                destination(x, y, 0, c) = sum[c] * scale;
        }
    }
}

Texture<float> convolve(const Texture<float>& source, const Texture<float>& kernel, int flags)
{
    const Kernel k(kernel);
    const std::int64_t width = signedSize(source.width());
    const std::int64_t height = signedSize(source.height());
    Texture<float> result(source.width(), source.height(), 1, source.channels());
    if (result.isEmpty())
        return result;
    const TapTable xs(width - 1, k.width, width, flags, xFlags);
    const TapTable ys(height - 1, k.height, height, flags, yFlags);
    const TapReader reader{source, xs, ys};
    std::vector<float> sum(source.channels());
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            filterPixel(reader, k, x, y, sum);
            std::copy(sum.begin(), sum.end(), &result(x, y, 0, 0));
        }
    }
    return result;
}

} // namespace KELMIRO::utils
