/*
 * Two independent checks that report whether a flake image is unevenly lit or has its bright
 * pixels clumped together. Both only read the image and keep nothing between calls.
 */
#include "fitting/carpaint/FlakePatchDefects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace KELMIRO::fitting::carpaint::texsynth {

bool hasIntensityGradient(const vk::Image<float>& image, bool fine, float minimumRange, float factor)
{
    if (!(factor > 0.0f))
        return false;
    const std::uint64_t n = fine ? 3 : 2;
    // Integer division leaves leftover columns and rows on the right and bottom out of every
    // block: width 13 with n = 3 gives blocks of 4 and skips column 12.
    const std::uint64_t bw = image.width() / n;
    const std::uint64_t bh = image.height() / n;
    const std::uint64_t channels = image.channels();

    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();
    std::vector<double> means;
    for (std::uint64_t j = 0; j < n; ++j)
        for (std::uint64_t i = 0; i < n; ++i) {
            float value = 0.0f;
            if (channels > 0) {
                image.regionMean(means, i * bw, j * bh, 0, bw, bh, image.depth() > 0 ? 1 : 0);
                double sum = 0.0;
                for (double m : means)
                    sum += m;
                value = static_cast<float>(sum / static_cast<double>(channels));
            }
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
    const float spread = highest - lowest;

    float range = 0.0f;
    if (!image.isEmpty()) {
        const auto [minIt, maxIt] = std::minmax_element(image.data(), image.data() + image.elementCount());
        range = *maxIt - *minIt;
    }
    return spread > std::max(range, minimumRange) * (fine ? 0.5f : 1.0f) * factor;
}

bool hasBrightClusters(const vk::Image<float>& image, float thresholdFraction, int windowSize, float neighbourLimit)
{
    if (image.isEmpty())
        return false;
    // Taken over all channels and layers, while only channel 0 of layer 0 is compared with the
    // resulting threshold.
    const float largest = *std::max_element(image.data(), image.data() + image.elementCount());
    const float threshold = thresholdFraction * largest;
    // Signed, so an image smaller than the window gives an empty loop instead of a wrapped bound;
    // sizes 4 and 5 both give r = 2.
    const std::int64_t r = std::max(windowSize, 0) / 2;
    const std::int64_t w = static_cast<std::int64_t>(image.width());
    const std::int64_t h = static_cast<std::int64_t>(image.height());

    std::uint64_t bright = 0;
    std::uint64_t neighbours = 0;
    for (std::int64_t y = r; y < h - r; ++y)
        for (std::int64_t x = r; x < w - r; ++x) {
            if (!(image(x, y, 0, 0) >= threshold))
                continue;
            ++bright;
            std::uint64_t count = 0;
            for (std::int64_t v = y - r; v <= y + r; ++v)
                for (std::int64_t u = x - r; u <= x + r; ++u)
                    if (!(image(u, v, 0, 0) < threshold))
                        ++count;
            // The centre passed the same threshold and counted itself, so count is at least 1 and
            // the subtraction cannot wrap.
            neighbours += count - 1;
        }
    // Also keeps the division below away from zero.
    if (bright < 20)
        return false;
    return static_cast<float>(neighbours) / static_cast<float>(bright) > neighbourLimit;
}

} // namespace KELMIRO::fitting::carpaint::texsynth
