#pragma once

#include <cstddef>
#include <cstdint>

namespace ymf {

// Shades, in place, a width × height picture of a flat sample seen from a
// centred viewpoint and lays the sample's colour over it. Each range holds
// one pixel every `stride` floats, rows following each other without gaps.
//
// With `checkerboard` the output first becomes a checkerboard of square
// cells width / 4 pixels wide (at least 1): the dark cells 0, the light ones
// 0.75 × the cosine between the view direction and the normal. The cells
// whose ((x / cell) XOR (y / cell)) is odd are dark when `checkerPhase` is
// set, the even ones otherwise. Without it the output keeps its values as
// the background.
//
// `colour` holds `channels` values per pixel, followed by an opacity when
// `hasAlpha` is set; `second` (may be null) is a transmission layer of
// `channels` values per pixel that tints the background.
//
// Throws std::runtime_error "Stride of given range is too small" before
// writing anything when a stride is below what its range needs.
void renderFlatPreview(const float* colour, std::size_t colourStride, float* output, std::size_t outputStride,
                       const float* second, std::size_t secondStride, std::uint64_t width, std::uint64_t height,
                       std::uint64_t channels, bool checkerPhase, bool hasAlpha, bool checkerboard);

} // namespace ymf
