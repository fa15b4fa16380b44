#pragma once

#include <boost/filesystem/path.hpp>

#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/svbrdffitting/SvbrdfInputData.h"

namespace KELMIRO::fitting::svbrdffitting {

// Splits the pixels of an input into clusters of similar appearance.
template <class T> class ClusteringAlgorithm
{
public:
    using ClusterList = std::vector<std::vector<typename SampleIndexProvider<T>::SpatialIndex>>;

    // Replaces clusters by the clusters found; may write debug files below
    // debugFolder when it is not empty.
    virtual void computeClusters(const SvbrdfInputData<T>& input, ClusterList& clusters,
                                 const boost::filesystem::path& debugFolder)
        = 0;

protected:
    // Held by shared pointers made for the concrete class.
    ~ClusteringAlgorithm() = default;
};

} // namespace KELMIRO::fitting::svbrdffitting
