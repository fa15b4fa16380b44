#include "ymf/nodes/FlatPreview.h"

#include <cmath>
#include <stdexcept>

namespace ymf {

namespace {

void checkStride(std::size_t stride, std::uint64_t required)
{
    if (stride < required)
        throw std::runtime_error("Stride of given range is too small");
}

} // namespace

void renderFlatPreview(const float* colour, std::size_t colourStride, float* output, std::size_t outputStride,
                       const float* second, std::size_t secondStride, std::uint64_t width, std::uint64_t height,
                       std::uint64_t channels, bool checkerPhase, bool hasAlpha, bool checkerboard)
{
    checkStride(outputStride, channels);
    checkStride(colourStride, hasAlpha ? channels + 1 : channels);
    if (second != nullptr)
        checkStride(secondStride, channels);

    const std::uint64_t cell = width / 4 > 0 ? width / 4 : 1;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            if (checkerboard) {
                const double dx = -(2.0 * (static_cast<double>(x) + 0.5) / static_cast<double>(width) - 1.0);
                const double dy = -(2.0 * (static_cast<double>(y) + 0.5) / static_cast<double>(height) - 1.0);
                const double cosine = 1.0 / std::sqrt(dx * dx + dy * dy + 1.0);
                const bool odd = (((x / cell) ^ (y / cell)) & 1u) != 0;
                const float shade = odd == checkerPhase ? 0.0f : static_cast<float>(0.75 * cosine);
                for (std::uint64_t c = 0; c < channels; ++c)
                    output[c] = shade;
            }
            const float alpha = hasAlpha ? colour[channels] : 1.0f;
            if (alpha > 0.0f) {
                const float keep = hasAlpha ? (1.0f - alpha) * (1.0f - alpha) : 0.0f;
                if (second != nullptr) {
                    for (std::uint64_t c = 0; c < channels; ++c)
                        output[c] = (second[c] * second[c] * output[c] + colour[c]) * alpha + output[c] * keep;
                } else {
                    for (std::uint64_t c = 0; c < channels; ++c)
                        output[c] = colour[c] * alpha + output[c] * keep;
                }
            }
            colour += colourStride;
            output += outputStride;
            if (second != nullptr)
                second += secondStride;
        }
    }
}

} // namespace ymf
