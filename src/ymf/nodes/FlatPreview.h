#pragma once

#include "vk/image/ImageBase.h"
#include "ymf/resource/StridedRange.h"

namespace ymf {

// Shades, in place, a width × height picture of a flat sample seen from a
// centred viewpoint and lays the sample's colour over it. Pixels are taken
// row by row; each range advances by its stride after every pixel.
// `dimensions` gives width, height and the channel count n (its depth is 1).
//
// With `checkerboard` the output first becomes a checkerboard of square
// cells width / 4 pixels wide (at least 1): the dark cells 0, the light ones
// 0.75 × the cosine between the view direction and the normal. The cells
// whose ((x / cell) XOR (y / cell)) is odd are dark when `checkerPhase` is
// set, the even ones otherwise. Without it the output keeps its values as
// the background.
//
// `colour` holds n values per pixel, followed by an opacity when `hasAlpha`
// is set; `second` (its pointer may be null) is a transmission layer of n
// values per pixel that tints the background.
//
// Throws std::runtime_error "Stride of given range is too small" before
// writing anything when a stride is below what its range needs.
void renderFlatPreview(const resource::ConstStridedRange& colour, const resource::StridedRange& output,
                       const resource::ConstStridedRange& second, const vk::ImageDimensions& dimensions,
                       bool checkerPhase, bool hasAlpha, bool checkerboard);

} // namespace ymf
