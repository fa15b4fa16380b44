#pragma once

#include <cstddef>
#include <random>

namespace KELMIRO::utils {

// k-means over a strided multi-channel float image: value c of pixel (x, y)
// is data[y · rowStride + x · pixelStride + c · channelStride]. Iterates on at
// most 10000 sample pixels (all valid pixels of a small image, random draws
// otherwise, then one full assignment pass), seeds the centres from the
// samples by greedy k-means++, re-seeds empty clusters at random
// valid pixels and every reseedPeriod iterations moves the centre of the
// cluster with the smallest error into the one with the largest. A pixel is
// valid without a mask or when mask[y · width + x] > 1e-5; invalid pixels get
// label -1 when there is a mask. centres receives numClusters × dim values;
// iterations is the limit on entry and the iterations made on return.
// Returns the sum of the distances of the assigned pixels to their centres,
// summed in sample (or pixel) order, so a run repeats at any thread count.
// Needs numClusters, width, height, reseedPeriod and iterations of at least 1.
double cluster(const float* data, std::size_t width, std::size_t height, std::size_t dim, std::size_t rowStride,
               std::size_t pixelStride, std::size_t channelStride, int* labels, std::size_t labelRowStride,
               std::size_t labelPixelStride, float* centres, std::size_t numClusters, std::size_t& iterations,
               std::size_t reseedPeriod, std::mt19937& engine, const float* mask);

} // namespace KELMIRO::utils
