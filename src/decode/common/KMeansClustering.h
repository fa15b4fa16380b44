#pragma once

#include <cstdint>
#include <span>

namespace KELMIRO::decode {

// One-dimensional k-means over the points, starting from the given centres.
// The labels of all points but the last start at 0 (the last keeps its
// label, so a caller passing -1 there never converges on the first pass).
// A centre left without points is re-seeded uniformly in [min, max] from a
// generator started afresh on every call, so results repeat exactly.
// At most maxIterations - 1 passes; true when a pass changed no label.
// Throws std::invalid_argument for no points, no centres, or labels of
// another count than the points.
bool kMeansClustering(std::span<const float> points, std::span<float> centres, std::span<std::int32_t> labels,
                      int maxIterations);

} // namespace KELMIRO::decode
