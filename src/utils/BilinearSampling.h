#pragma once

#include "vk/image/Image.h"

#include <cstdint>

namespace KELMIRO::utils {

// Reads a float image between pixel centres: pixel (x, y) has its centre at
// (x, y). Each axis either wraps around or clamps to the edge pixel (a
// position beyond the edge returns the edge pixel without blending). Writes
// min(image channels, maxChannels) values to out from the given layer.
// Throws std::invalid_argument "cannot sample an empty image" or
// "layer index out of range".
void sampleBilinear(const vk::Image<float>& image, float x, float y, float* out, bool wrapX, bool wrapY,
                    std::uint64_t maxChannels, std::uint64_t layer);

// Weights and blend computed in double; the results are stored as float.
void sampleBilinear(const vk::Image<float>& image, double x, double y, float* out, bool wrapX, bool wrapY,
                    std::uint64_t maxChannels, std::uint64_t layer);

} // namespace KELMIRO::utils
