#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/svbrdffitting/SvbrdfInputData.h"
#include "utils/Texture.h"

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::fitting::svbrdffitting {

// Splits the pixels of an input into clusters of similar appearance.
template <class T> class ClusteringAlgorithm
{
public:
    using ClusterList = std::vector<std::vector<typename SampleIndexProvider<T>::SpatialIndex>>;

    // Replaces clusters by the clusters found (every pixel with weight 1, in
    // at most one cluster); may write debug files below debugFolder when it
    // is not empty.
    virtual void computeClusters(const SvbrdfInputData<T>& input, ClusterList& clusters,
                                 const boost::filesystem::path& debugFolder)
        = 0;

    // Projects the input itself (percentiles 0.1 to 0.6 in 7 steps, excluded
    // samples left out) into a texture of its own.
    void computeAppearanceSpace(const SvbrdfInputData<T>& input);

    // The pixels of every label 0 .. count - 1 in row-major order; negative
    // labels belong to no cluster, labels from count on are refused.
    static void buildClusterLists(const SvbrdfInputData<T>& input, const KELMIRO::utils::Texture<int>& labels,
                                  ClusterList& clusters, unsigned count);
    // name.png (fixed palette, negative labels black) and name.exr (labels).
    static void dumpClusterMap(const KELMIRO::utils::Texture<int>& labels, unsigned count,
                               const boost::filesystem::path& folder, const std::string& name);

    // The space to cluster; computed on first use when empty.
    boost::shared_ptr<KELMIRO::utils::Texture<float>> appearanceSpace;
    std::int32_t colorType = Unspecific;
    std::int32_t lightType = Point;
    KELMIRO::utils::ProgressListener* progressListener = nullptr;
    // Above 0 prints the projection line, above 1 writes debug files.
    std::int32_t debugLevel = 1;

protected:
    ClusteringAlgorithm() = default;
    ClusteringAlgorithm(const ClusteringAlgorithm&) = default;
    ClusteringAlgorithm& operator=(const ClusteringAlgorithm&) = default;
    // Held by shared pointers made for the concrete class.
    ~ClusteringAlgorithm() = default;
};

// Clusters given as an image of cluster indices of the input's size.
template <class T> class ClustersFromImage final : public ClusteringAlgorithm<T>
{
public:
    using typename ClusteringAlgorithm<T>::ClusterList;

    explicit ClustersFromImage(boost::shared_ptr<KELMIRO::utils::Texture<float>> clusterImage);

    // Every distinct non-negative index becomes a cluster, in ascending order;
    // values that are NaN or outside int belong to none.
    void computeClusters(const SvbrdfInputData<T>& input, ClusterList& clusters,
                         const boost::filesystem::path& debugFolder) override;

    boost::shared_ptr<KELMIRO::utils::Texture<float>> clusterImage;
};

extern template class ClusteringAlgorithm<float>;
extern template class ClustersFromImage<float>;

} // namespace KELMIRO::fitting::svbrdffitting
