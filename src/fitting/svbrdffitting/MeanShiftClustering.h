#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/KMeansClustering.h"

// Variable-bandwidth Gaussian mean shift: every shifted point moves to the
// weighted mean of the data points until a step is shorter than tolerance.
template <class T> class MeanShift
{
public:
    MeanShift(T tolerance, int maxIterations, bool recordIterations)
        : tolerance(tolerance)
        , maxIterations(maxIterations)
        , recordIterations(recordIterations)
    {
    }

    // points n × dim and shifted m × dim row by row; shifted moves in place.
    // Records per point: the converging step, -1 at the step limit, -2 for a
    // point without kernel support (it keeps its position).
    void shift_points(const T* points, const T* bandwidths, std::uint32_t n, std::uint32_t dim, T* shifted,
                      std::uint32_t m);

    T tolerance;
    int maxIterations;
    bool recordIterations;
    std::vector<int> iterations;
};

// False without writing when the weights sum to at most 1e-14.
template <class T> bool weightedMean(const T* points, const T* weights, std::uint32_t n, std::uint32_t dim, T* out);

namespace KELMIRO::fitting::svbrdffitting {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Rows, columns and element size as 32-bit integers, then the floats in the
// matrix's storage order; a file that cannot be written is skipped.
template <class Matrix> void writeRawMatrix(const Matrix& matrix, const std::string& path);

// Tessellates the appearance space into 1000 k-means cells, reduces the cell
// centres to 7 principal dimensions and clusters them by the stable modes of
// a variable-bandwidth mean shift.
template <class T> class AppearanceSpaceMeanShiftClustering final : public ClusteringAlgorithm<T>
{
public:
    using typename ClusteringAlgorithm<T>::ClusterList;

    AppearanceSpaceMeanShiftClustering(double bandwidth, int debugLevel);

    void computeClusters(const SvbrdfInputData<T>& input, ClusterList& clusters,
                         const boost::filesystem::path& debugFolder) override;

    // Returns the number of clusters; labels gets one cluster per point.
    int runMeanShift(const RowMatrix& points, std::vector<int>& labels, const boost::filesystem::path& debugFolder);

    static void reduceDimensions(const std::vector<float>& centres, std::size_t dim, RowMatrix& reduced,
                                 std::size_t targetDim, const boost::filesystem::path& debugFolder);
    static void computePilotDensity(const RowMatrix& points, float pilotBandwidth, std::vector<float>& densities,
                                    const boost::filesystem::path& debugFolder);
    void shiftPoints(const RowMatrix& points, const std::vector<float>& bandwidths, float pilotBandwidth,
                     RowMatrix& shifted, const boost::filesystem::path& debugFolder, const std::string& name) const;
    // Point k joins the first mode whose first point is closer than radius;
    // modes are the means of their members.
    static void mergeModes(const RowMatrix& shifted, float radius, std::vector<int>& labels,
                           std::vector<std::vector<int>>& members, RowMatrix& modes);

    boost::shared_ptr<AppearanceSpaceKMeansClustering<T>> tessellation;
    float bandwidthFactor = 0.5f;
    float toleranceFactor = 0.03f;
    std::int64_t maxShiftIterations = 100;
};

extern template class AppearanceSpaceMeanShiftClustering<float>;

} // namespace KELMIRO::fitting::svbrdffitting

extern template class MeanShift<float>;
