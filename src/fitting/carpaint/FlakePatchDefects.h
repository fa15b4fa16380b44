#pragma once

#include "vk/image/Image.h"

namespace KELMIRO::fitting::carpaint::texsynth {

// Uneven illumination: the patch is split into 2 × 2 blocks (3 × 3 when
// fine) and true when the spread of the block means exceeds
// max(value range, minimumRange) × factor (halved when fine). A factor not
// above 0 switches the test off.
bool hasIntensityGradient(const vk::Image<float>& image, bool fine, float minimumRange, float factor);

// Clumps of bright flakes in channel 0 of the first layer: pixels at least
// thresholdFraction × the image's largest element are bright; true when at
// least 20 bright pixels away from the border have on average more than
// neighbourLimit bright neighbours in a windowSize window around them.
bool hasBrightClusters(const vk::Image<float>& image, float thresholdFraction, int windowSize, float neighbourLimit);

} // namespace KELMIRO::fitting::carpaint::texsynth
