#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fitting/svbrdffitting/ClusteringAlgorithm.h"

namespace KELMIRO::fitting::svbrdffitting {

// k-means on the appearance space: several tries from one engine (default
// seed), the try with the lowest total distance kept.
template <class T> class AppearanceSpaceKMeansClustering final : public ClusteringAlgorithm<T>
{
public:
    using typename ClusteringAlgorithm<T>::ClusterList;

    AppearanceSpaceKMeansClustering(std::size_t numClusters, std::size_t maxIterations, std::size_t reseedPeriod,
                                    std::int32_t numTries);

    void computeClusters(const SvbrdfInputData<T>& input, ClusterList& clusters,
                         const boost::filesystem::path& debugFolder) override;

    // computeClusters that also returns the best try's centres (numClusters
    // rows of the space's dimension) and labels (-1 outside the mask).
    void run(const SvbrdfInputData<T>& input, ClusterList& clusters, std::vector<float>& centres,
             KELMIRO::utils::Texture<int>& labels, const boost::filesystem::path& debugFolder);

    std::size_t numClusters;
    std::size_t maxIterations;
    std::size_t reseedPeriod;
    std::int32_t numTries;
};

extern template class AppearanceSpaceKMeansClustering<float>;

} // namespace KELMIRO::fitting::svbrdffitting
