#pragma once

#include <cstdint>

#include "vk/image/Image.h"

namespace KELMIRO::utils {

// A size × size Gaussian (an even size grows by one) over coordinates
// normalised to [-1, 1], summing to 1; sigma ≤ 0 picks one from the size.
// Throws std::invalid_argument for a size below 2.
vk::Image<float>& makeGaussianKernel(std::uint64_t size, vk::Image<float>& kernel, double sigma);

// Channel sourceChannel of every source pixel into channel targetChannel of
// the same target pixel; channel indices past the last are clamped to it.
// Throws std::invalid_argument when the pixel counts differ.
void copyImageChannel(vk::Image<float>& target, std::uint64_t targetChannel, std::uint64_t sourceChannel,
                      const vk::Image<float>& source);

} // namespace KELMIRO::utils
