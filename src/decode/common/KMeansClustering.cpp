/*
 * Groups scalar values around given centres, alternating between labelling and averaging until the
 * labels settle. A pass compares its labels with a copy of the previous ones. Centres and labels
 * are updated in the caller's spans, so they hold the state of the latest pass even when the
 * result is false.
 */
#include "decode/common/KMeansClustering.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace KELMIRO::decode {

bool kMeansClustering(std::span<const float> points, std::span<float> centres, std::span<std::int32_t> labels,
                      int maxIterations)
{
    // Both minmax_element's results and labels.end() - 1 below rely on at least one point.
    if (points.empty() || centres.empty() || labels.size() != points.size())
        throw std::invalid_argument("k-means clustering needs points, centres and one label per point");

    const auto [lowest, highest] = std::minmax_element(points.begin(), points.end());
    const float lo = *lowest;
    const float hi = *highest;
    std::mt19937 generator(5489u);
    // Scaling the 32-bit output to [0, 1) by hand gives the same value with every standard
    // library, which the standard distributions do not promise.
    const auto uniform = [&generator] { return static_cast<double>(generator()) * 0x1p-32; };

    std::fill(labels.begin(), labels.end() - 1, 0);
    std::vector<std::int32_t> previous(labels.size());
    std::vector<double> sums(centres.size());
    std::vector<std::size_t> counts(centres.size());
    for (int pass = 1; pass < maxIterations; ++pass) {
        std::copy(labels.begin(), labels.end(), previous.begin());
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (std::size_t i = 0; i < points.size(); ++i) {
            std::size_t nearest = 0;
            float distance = std::fabs(points[i] - centres[0]);
            for (std::size_t j = 1; j < centres.size(); ++j) {
                const float d = std::fabs(points[i] - centres[j]);
                // The strict comparison leaves a tie with the lower index.
                if (d < distance) {
                    distance = d;
                    nearest = j;
                }
            }
            labels[i] = static_cast<std::int32_t>(nearest);
            sums[nearest] += points[i];
            ++counts[nearest];
        }
        for (std::size_t j = 0; j < centres.size(); ++j) {
            // Empty centres draw from the generator in index order, so another loop order would
            // change the results.
            centres[j] = counts[j] > 0 ? static_cast<float>(sums[j] / static_cast<double>(counts[j]))
                                       : static_cast<float>(lo + (hi - lo) * uniform());
        }
        // Tested after the centres have moved, so on success the non-empty ones are the means of
        // the returned labels.
        if (std::equal(labels.begin(), labels.end(), previous.begin()))
            return true;
    }
    return false;
}

} // namespace KELMIRO::decode
