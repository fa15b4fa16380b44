#pragma once

#include "vk/image/Image.h"

namespace vk {

// The largest (smallest) element over all channels of a float image by
// plain > (<); the first of equal extremes wins, and NaN elements never
// replace a number found before them. std::runtime_error for an image
// without elements. Kept beside Image.h rather than in it, so that adding
// them did not touch the header every area includes.
float maxValue(const Image<float>& image);
float minValue(const Image<float>& image);

} // namespace vk
