/*
 * Walks the picture once, row by row, and finishes each pixel before moving on: first the optional
 * checkerboard background, then the colour blended over whatever the output holds. The blend reads
 * the output it overwrites, so the background must be written first. All strides are checked
 * before the loop, and the pointers then advance by stride alone, with no extra gap between rows.
 */
#include "ymf/nodes/FlatPreview.h"

#include <cmath>

namespace ymf {

namespace {

// Plain channel loops: the compiler vectorises them, with a run-time check
// for ranges that overlap.
void fillChannels(float* out, std::uint64_t channels, float value)
{
    for (std::uint64_t i = 0; i < channels; ++i)
        out[i] = value;
}

void blendOver(float* out, const float* colour, std::uint64_t channels, float alpha,
               float keep)
{
    for (std::uint64_t i = 0; i < channels; ++i)
        out[i] = colour[i] * alpha + out[i] * keep;
}

// The background passes through the square of the tint: with second 0.5, background 0.75 and
// colour 0.4, the bracket is 0.25 * 0.75 + 0.4 = 0.5875.
void blendOverTinted(float* out, const float* colour, const float* second,
                     std::uint64_t channels, float alpha, float keep)
{
    for (std::uint64_t i = 0; i < channels; ++i)
        out[i] = (second[i] * second[i] * out[i] + colour[i]) * alpha + out[i] * keep;
}

} // namespace

void renderFlatPreview(const resource::ConstStridedRange& colour, const resource::StridedRange& output,
                       const resource::ConstStridedRange& second, const vk::ImageDimensions& dimensions,
                       bool checkerPhase, bool hasAlpha, bool checkerboard)
{
    const std::uint64_t width = dimensions.width();
    const std::uint64_t height = dimensions.height();
    const std::uint64_t channels = dimensions.channels;
    using resource::ConstStridedRange;
    const std::size_t outputStride = resource::StridedRange::checkStride(output, channels);
    // The opacity sits right after the channels, so a colour pixel then needs one more float.
    const std::size_t colourStride = ConstStridedRange::checkStride(colour, hasAlpha ? channels + 1 : channels);
    const std::size_t secondStride = second.data != nullptr ? ConstStridedRange::checkStride(second, channels) : 0;

    // The width sets the cell size on both axes. Below a width of 4 the division gives 0, and the
    // fallback of 1 prevents a division by zero in the loop.
    const std::uint64_t cell = width / 4 > 0 ? width / 4 : 1;
    const float* in = colour.data;
    const float* tint = second.data;
    float* out = output.data;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            if (checkerboard) {
                const bool odd = (((x / cell) ^ (y / cell)) & 1u) != 0;
                float shade = 0.0f;
                if (odd != checkerPhase) {
                    // The direction in double precision, the rest in float.
                    const double dx = -(2.0 * (static_cast<double>(x) + 0.5) / static_cast<double>(width) - 1.0);
                    const double dy = -(2.0 * (static_cast<double>(y) + 0.5) / static_cast<double>(height) - 1.0);
                    const auto cosine = static_cast<float>(1.0 / std::sqrt(dx * dx + dy * dy + 1.0));
                    shade = 0.75f * cosine;
                }
                fillChannels(out, channels, shade);
            }
            const float alpha = hasAlpha ? in[channels] : 1.0f;
            // At zero opacity the pixel keeps its background untouched, tint included.
            if (alpha > 0.0f) {
                // The background fades with the square: opacity 0.5 keeps 0.25 of it. Without an
                // opacity channel nothing is kept, apart from what the tint lets through.
                const float keep = hasAlpha ? (1.0f - alpha) * (1.0f - alpha) : 0.0f;
                if (tint != nullptr)
                    blendOverTinted(out, in, tint, channels, alpha, keep);
                else
                    blendOver(out, in, channels, alpha, keep);
            }
            in += colourStride;
            out += outputStride;
            if (tint != nullptr)
                tint += secondStride;
        }
    }
}

} // namespace ymf
