#include "fitting/svbrdffitting/MeanShiftClustering.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>
#include <random>
#include <stdexcept>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "utils/ParallelRegionErrors.h"
#include "utils/ProgressListener.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/TimingReport.h"

// Averages n rows of dim values: points 0 and 10 with weights 1 and 3 give 30 / 4 = 7.5. Returns
// false and leaves out untouched when the weights add up to almost nothing, so the caller has to
// check the result before it reads out.
template <class T> bool weightedMean(const T* points, const T* weights, std::uint32_t n, std::uint32_t dim, T* out)
{
    T sum = T(0);
    for (std::uint32_t j = 0; j < n; ++j)
        sum += weights[j];
    if (static_cast<double>(sum) <= 1e-14)
        return false;
    for (std::uint32_t c = 0; c < dim; ++c)
        out[c] = T(0);
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t c = 0; c < dim; ++c)
            out[c] += weights[j] * points[static_cast<std::size_t>(j) * dim + c];
    for (std::uint32_t c = 0; c < dim; ++c)
        out[c] /= sum;
    return true;
}

// Moves each of the m rows of shifted to a mode of the density that the n fixed points span. On
// entry shifted holds the start positions, on return the end positions. It must not share memory
// with points, which the threads read while shifted is being written. With recordIterations set,
// iterations gets the index of the converging step per row, -1 if the steps ran out, or -2 if the
// weights vanished.
template <class T>
void MeanShift<T>::shift_points(const T* points, const T* bandwidths, std::uint32_t n, std::uint32_t dim, T* shifted,
                                std::uint32_t m)
{
    // A point's kernel is scaled by h^-dim, and the gradient adds another h^-2, hence the exponent
    // dim + 2. With h = 2 and 7 dimensions the factor is 1 / 512, so points with a wide bandwidth
    // pull less. Bandwidths must not be zero.
    std::vector<T> factors(n);
    for (std::uint32_t j = 0; j < n; ++j)
        factors[j] = static_cast<T>(1.0 / std::pow(static_cast<double>(bandwidths[j]), static_cast<double>(dim) + 2));
    if (recordIterations)
        iterations.assign(m, -1);
    else
        iterations.clear();

    // An exception may not leave an OpenMP loop body, so the bodies run through errors.run and a
    // failure is raised after the loop. Small jobs stay on one thread: 64 rows against 64 points
    // is 4096 and not above the limit.
    KELMIRO::utils::ParallelRegionErrors errors("Shift Points");
#pragma omp parallel for schedule(static) if (static_cast <std::uint64_t>(m) * n > 4096)
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(m); ++i)
        errors.run([&] {
            T* y = shifted + static_cast<std::size_t>(i) * dim;
            // Declared inside the body, so each row has its own buffers and threads share none. As
            // a row depends on no other row of shifted, the thread count does not change the
            // result.
            std::vector<T> weights(n), next(dim);
            int* record = recordIterations ? &iterations[static_cast<std::size_t>(i)] : nullptr;
            bool converged = false;
            for (int s = 0; s < maxIterations && !converged; ++s) {
                for (std::uint32_t j = 0; j < n; ++j) {
                    const T* x = points + static_cast<std::size_t>(j) * dim;
                    T d = T(0);
                    for (std::uint32_t c = 0; c < dim; ++c)
                        d += (y[c] - x[c]) * (y[c] - x[c]);
                    // Gaussian weight of a point at squared distance d: with h = 2 and d = 4 the
                    // exponential is exp(-1), about 0.37, before the factor.
                    weights[j] = std::exp(-d / (bandwidths[j] * bandwidths[j])) * factors[j];
                }
                // Too far from the points for a usable mean: the row stays at its last position.
                // The return leaves the lambda, so the other rows go on.
                if (!weightedMean(points, weights.data(), n, dim, next.data())) {
                    if (record)
                        *record = -2;
                    return;
                }
                T step = T(0);
                for (std::uint32_t c = 0; c < dim; ++c)
                    step += (y[c] - next[c]) * (y[c] - next[c]);
                // The step is measured before y is overwritten. The converging step is still
                // applied below, so y ends on the newest mean.
                if (std::sqrt(step) < tolerance) {
                    converged = true;
                    if (record)
                        *record = s;
                }
                std::copy(next.begin(), next.end(), y);
            }
        });
    errors.throwIfFailed();
}

template class MeanShift<float>;
template bool weightedMean<float>(const float*, const float*, std::uint32_t, std::uint32_t, float*);

namespace KELMIRO::fitting::svbrdffitting {

namespace {

boost::format meanShiftFormat(const char* text)
{
    return boost::format(text, std::locale::classic());
}

std::string rawPath(const boost::filesystem::path& folder, const std::string& name)
{
    return (folder / name).string();
}

// Euclidean distance between two rows, in the same units as the bandwidths it is compared with.
float rowDistance(const RowMatrix& a, Eigen::Index i, const RowMatrix& b, Eigen::Index k)
{
    return (a.row(i) - b.row(k)).norm();
}

} // namespace

// Writes three 32-bit integers (rows, columns and the constant 4) and then the values as floats,
// so a 1000 x 7 matrix takes 12 + 28000 bytes. The values keep the storage order of the matrix
// type, which the header does not record: a reader has to know whether rows or columns come first.
// A file that cannot be opened is skipped without an error, so a failed dump does not stop the
// clustering.
template <class Matrix> void writeRawMatrix(const Matrix& matrix, const std::string& path)
{
    std::ofstream file(path, std::ios::binary);
    if (!file)
        return;
    // The system is little-endian, as the format is.
    const std::int32_t header[3]
        = {static_cast<std::int32_t>(matrix.rows()), static_cast<std::int32_t>(matrix.cols()), 4};
    file.write(reinterpret_cast<const char*>(header), sizeof(header));
    // The copy has the order of the source and contiguous storage, so one write covers the values.
    const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Matrix::IsRowMajor ? Eigen::RowMajor : Eigen::ColMajor>
        values = matrix.template cast<float>();
    file.write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
}

template void writeRawMatrix<RowMatrix>(const RowMatrix&, const std::string&);
template void writeRawMatrix<Eigen::MatrixXf>(const Eigen::MatrixXf&, const std::string&);
template void writeRawMatrix<Eigen::VectorXf>(const Eigen::VectorXf&, const std::string&);

template <class T>
AppearanceSpaceMeanShiftClustering<T>::AppearanceSpaceMeanShiftClustering(double bandwidth, int debugLevel)
    : tessellation(boost::make_shared<AppearanceSpaceKMeansClustering<T>>(1000, 200, 40, 3))
{
    // Zero, a negative value or NaN leaves the member's default factor in place.
    if (bandwidth > 0.0)
        bandwidthFactor = static_cast<float>(bandwidth);
    if (debugLevel >= 0)
        this->debugLevel = debugLevel;
    tessellation->debugLevel = debugLevel;
}

// Principal component analysis of the cell centres, which come as rows of dim values. The result
// has one row per centre and targetDim columns, ordered by falling variance. With dim below
// targetDim it is left at 0 x 0, which computeClusters takes as the sign of failure.
template <class T>
void AppearanceSpaceMeanShiftClustering<T>::reduceDimensions(const std::vector<float>& centres, std::size_t dim,
                                                             RowMatrix& reduced, std::size_t targetDim,
                                                             const boost::filesystem::path& debugFolder)
{
    const auto n = static_cast<Eigen::Index>(dim > 0 ? centres.size() / dim : 0);
    const auto d = static_cast<Eigen::Index>(dim);
    const RowMatrix original = Eigen::Map<const RowMatrix>(centres.data(), n, d);
    const Eigen::RowVectorXf mu = original.colwise().sum() / static_cast<float>(n);
    RowMatrix x = original.rowwise() - mu;
    const bool dump = !debugFolder.empty();
    if (dump) {
        writeRawMatrix(original, rawPath(debugFolder, "meanshift-tesselation.raw"));
        writeRawMatrix(x, rawPath(debugFolder, "meanshift-dimred-Xcentered.raw"));
        writeRawMatrix(Eigen::VectorXf(mu.transpose()), rawPath(debugFolder, "meanshift-dimred-mu.raw"));
    }
    reduced.resize(0, 0);
    if (dim < targetDim)
        return;
    // For 1000 centres of 21 channels this is only a 21 x 21 matrix to decompose. Not dividing by
    // the number of centres scales the singular values but leaves the directions in V as they are.
    const Eigen::MatrixXf c = x.transpose() * x;
    const Eigen::JacobiSVD<Eigen::MatrixXf> svd(c, Eigen::ComputeThinV);
    if (dump) {
        writeRawMatrix(c, rawPath(debugFolder, "meanshift-dimred-XtX.raw"));
        writeRawMatrix(Eigen::MatrixXf(svd.matrixV()), rawPath(debugFolder, "meanshift-dimred-rotation-V.raw"));
        writeRawMatrix(Eigen::VectorXf(svd.singularValues()),
                       rawPath(debugFolder, "meanshift-dimred-singular-values.raw"));
    }
    // Singular values come in falling order, so the left columns are the directions of largest
    // spread. runMeanShift relies on this when it takes its pilot bandwidth from column 0.
    reduced = x * svd.matrixV().leftCols(static_cast<Eigen::Index>(targetDim));
}

// Gaussian density estimate at the points themselves with one bandwidth for all of them. For
// points 0 and 2 in one dimension and a bandwidth of 2, each density is (1 + exp(-1)) / (2 * 2),
// about 0.34. The constant power of pi is left out, as it cancels when runMeanShift divides lambda
// by the density.
template <class T>
void AppearanceSpaceMeanShiftClustering<T>::computePilotDensity(const RowMatrix& points, float pilotBandwidth,
                                                                std::vector<float>& densities,
                                                                const boost::filesystem::path& debugFolder)
{
    const Eigen::Index n = points.rows(), d = points.cols();
    const auto norm = static_cast<float>(
        1.0 / (std::pow(static_cast<double>(pilotBandwidth), static_cast<double>(d)) * static_cast<double>(n)));
    const float h2 = pilotBandwidth * pilotBandwidth;
    densities.assign(static_cast<std::size_t>(n), 0.0f);
#pragma omp parallel for schedule(static)
    for (Eigen::Index i = 0; i < n; ++i) {
        float sum = 0.0f;
        // The term for j == i is 1, so even an isolated point gets some density; runMeanShift
        // takes its logarithm and divides by it.
        for (Eigen::Index j = 0; j < n; ++j)
            sum += std::exp(-(points.row(i) - points.row(j)).squaredNorm() / h2);
        densities[static_cast<std::size_t>(i)] = norm * sum;
    }
    if (!debugFolder.empty())
        writeRawMatrix(Eigen::VectorXf(Eigen::Map<const Eigen::VectorXf>(densities.data(), n)),
                       rawPath(debugFolder, "meanshift-pilot-density.raw"));
}

template <class T>
void AppearanceSpaceMeanShiftClustering<T>::shiftPoints(const RowMatrix& points, const std::vector<float>& bandwidths,
                                                        float pilotBandwidth, RowMatrix& shifted,
                                                        const boost::filesystem::path& debugFolder,
                                                        const std::string& name) const
{
    // The tolerance is a fraction of the pilot bandwidth, so convergence follows the scale of the
    // data. Step counts are recorded only if there is a folder to write them to.
    MeanShift<float> meanShift(pilotBandwidth * toleranceFactor, static_cast<int>(maxShiftIterations),
                               !debugFolder.empty());
    // Passes the matrices as bare arrays, which works because RowMatrix stores its rows one after
    // another.
    meanShift.shift_points(points.data(), bandwidths.data(), static_cast<std::uint32_t>(points.rows()),
                           static_cast<std::uint32_t>(points.cols()), shifted.data(),
                           static_cast<std::uint32_t>(shifted.rows()));
    if (!debugFolder.empty()) {
        Eigen::VectorXf records(static_cast<Eigen::Index>(meanShift.iterations.size()));
        for (std::size_t i = 0; i < meanShift.iterations.size(); ++i)
            records[static_cast<Eigen::Index>(i)] = static_cast<float>(meanShift.iterations[i]);
        writeRawMatrix(records, rawPath(debugFolder, name + "-iters.raw"));
        writeRawMatrix(shifted, rawPath(debugFolder, name + "-Y.raw"));
    }
}

// Groups rows greedily in index order, comparing with the first member of a group and not with its
// mean. With radius 1 and positions 0, 0.8 and 1.5, the second joins the first, while the third
// opens a new group although it is only 0.7 from the second; the modes are 0.4 and 1.5. Another
// order of rows can therefore give other groups.
template <class T>
void AppearanceSpaceMeanShiftClustering<T>::mergeModes(const RowMatrix& shifted, float radius, std::vector<int>& labels,
                                                       std::vector<std::vector<int>>& members, RowMatrix& modes)
{
    const Eigen::Index n = shifted.rows();
    labels.assign(static_cast<std::size_t>(n), -1);
    members.clear();
    if (n == 0) {
        modes.resize(0, shifted.cols());
        return;
    }
    members.push_back({0});
    labels[0] = 0;
    for (Eigen::Index k = 1; k < n; ++k) {
        bool placed = false;
        // Stops at the first group within reach, even if a later one is nearer, so a row has
        // exactly one label.
        for (std::size_t m = 0; m < members.size() && !placed; ++m)
            if (rowDistance(shifted, k, shifted, members[m].front()) < radius) {
                members[m].push_back(static_cast<int>(k));
                labels[static_cast<std::size_t>(k)] = static_cast<int>(m);
                placed = true;
            }
        if (!placed) {
            // The size is read before the push below, when it equals the index of the new group.
            labels[static_cast<std::size_t>(k)] = static_cast<int>(members.size());
            members.push_back({static_cast<int>(k)});
        }
    }
    // Each group has at least the row that opened it, so the division by its size is defined.
    modes = RowMatrix::Zero(static_cast<Eigen::Index>(members.size()), shifted.cols());
    for (std::size_t m = 0; m < members.size(); ++m) {
        for (const int k : members[m])
            modes.row(static_cast<Eigen::Index>(m)) += shifted.row(k);
        modes.row(static_cast<Eigen::Index>(m)) /= static_cast<float>(members[m].size());
    }
}

// Labels the rows of points with numbers from 0 up to, but not including, the returned count.
// Expects the columns ordered by falling variance, as reduceDimensions leaves them.
template <class T>
int AppearanceSpaceMeanShiftClustering<T>::runMeanShift(const RowMatrix& points, std::vector<int>& labels,
                                                        const boost::filesystem::path& debugFolder)
{
    std::cout << "Mean-shift clustering..." << std::endl;
    KELMIRO::utils::TimingReport report;
    const Eigen::Index n = points.rows();
    const bool dump = !debugFolder.empty();

    float h0 = 0.0f;
    // The sample variance divides by n - 1, so a single point keeps h0 at 0 and takes the fallback
    // below.
    if (n > 1) {
        const float mean = points.col(0).sum() / static_cast<float>(n);
        float squares = 0.0f;
        for (Eigen::Index i = 0; i < n; ++i)
            squares += (points(i, 0) - mean) * (points(i, 0) - mean);
        const float variance = squares / static_cast<float>(n - 1);
        // Rule-of-thumb bandwidth that shrinks as points are added: 1000 points with a standard
        // deviation of 2 and a factor of 1 give 2 * 1 * 0.251, about 0.5.
        h0 = static_cast<float>(std::sqrt(static_cast<double>(variance)) * bandwidthFactor
                                * std::pow(static_cast<double>(n), -0.2));
    }
    std::cout << meanShiftFormat("  Pilot bandwidth = %g") % h0 << std::endl;
    const auto singleCluster = [&] {
        std::cout << "  WARNING: No stable modes found in mean-shift! Falling back to a single cluster." << std::endl;
        labels.assign(static_cast<std::size_t>(n), 0);
    };
    // A flat space (or a single cell) has no density to climb.
    if (!(h0 > 0.0f) || !std::isfinite(h0)) {
        // NaN ends up here as well, because the negated comparison is true for it.
        singleCluster();
        std::cout << "  Finished mean-shift, found 1 stable clusters" << std::endl;
        return 1;
    }

    std::vector<float> density;
    computePilotDensity(points, h0, density, debugFolder);
    float logSum = 0.0f;
    for (const float f : density)
        logSum += std::log(f);
    // Geometric mean of the densities, taken through logarithms: densities 1 and 4 give 2.
    const double lambda = std::exp(static_cast<double>(logSum) / static_cast<double>(n));
    std::vector<float> bandwidths(static_cast<std::size_t>(n));
    // Dense regions get narrow kernels and sparse ones wide kernels. With densities 1 and 4 and
    // lambda 2, the bandwidths are about 1.41 and 0.71 times h0.
    for (std::size_t i = 0; i < bandwidths.size(); ++i)
        bandwidths[i] = h0 * static_cast<float>(std::sqrt((1.0 / density[i]) * lambda));
    std::cout << meanShiftFormat("  Lambda = %g") % lambda << std::endl;
    if (dump)
        writeRawMatrix(Eigen::VectorXf(Eigen::Map<const Eigen::VectorXf>(bandwidths.data(), n)),
                       rawPath(debugFolder, "meanshift-bandwidth.raw"));
    report.lap("Bandwidth selection");

    std::cout << "  Mean-shift iteration..." << std::endl;
    // The points start the climb from their own positions; the copy moves while points stays fixed
    // as the data behind the density.
    RowMatrix shifted = points;
    shiftPoints(points, bandwidths, h0, shifted, debugFolder, "meanshift");
    std::cout << "  Mean-shift post-processing..." << std::endl;
    report.lap("Mean-shift iteration");

    std::vector<std::vector<int>> members;
    RowMatrix modes;
    mergeModes(shifted, 0.5f * h0, labels, members, modes);
    if (dump)
        writeRawMatrix(modes, rawPath(debugFolder, "meanshift-Yunique.raw"));

    // Perturbations from a fixed seed, so runs repeat everywhere.
    std::mt19937 engine(1);
    const auto modeCount = static_cast<std::size_t>(modes.rows());
    std::vector<float> drift(modeCount, 0.0f);
    // Starts again from slightly moved modes and keeps the largest distance to the original mode
    // over the five passes. A true peak pulls the moved start back, while a saddle or plateau lets
    // it drift away.
    for (int pass = 0; pass < 5; ++pass) {
        RowMatrix perturbed = modes;
        for (Eigen::Index k = 0; k < perturbed.rows(); ++k)
            for (Eigen::Index c = 0; c < perturbed.cols(); ++c) {
                // Maps the 32-bit draw to -1 to 1 by hand, because the standard fixes the engine's
                // sequence but not that of its distributions. The draws are made before the
                // parallel shift, so the thread count does not affect them.
                const double unit = 2.0 * static_cast<double>(engine()) / 4294967295.0 - 1.0;
                perturbed(k, c) += static_cast<float>(unit * 1.5 * static_cast<double>(h0 * toleranceFactor));
            }
        // The empty folder turns the dump off; otherwise these passes would overwrite the files of
        // the main run, which have the same name.
        shiftPoints(points, bandwidths, h0, perturbed, {}, "meanshift");
        for (std::size_t k = 0; k < modeCount; ++k)
            drift[k] = std::max(
                drift[k], rowDistance(perturbed, static_cast<Eigen::Index>(k), modes, static_cast<Eigen::Index>(k)));
    }

    std::vector<std::size_t> stable, unstable;
    for (std::size_t k = 0; k < modeCount; ++k) {
        // A mode needs at least 3 percent of the points: of 1000 cells, 29 are too few and 30 are
        // enough.
        const bool small = static_cast<double>(members[k].size()) / static_cast<double>(n) < 0.03;
        if (drift[k] > 3.0f * h0 * toleranceFactor || small)
            unstable.push_back(k);
        else
            stable.push_back(k);
    }
    if (stable.empty()) {
        singleCluster();
        // One entry makes the returned count 1. The labels are already 0, so clearing unstable
        // skips the remapping below.
        stable = {0};
        unstable.clear();
    }
    // Without unstable modes the labels from mergeModes already run from 0 without gaps and need
    // no remapping.
    if (!unstable.empty()) {
        // Turns mode indices into final cluster numbers, which are positions in stable. Take four
        // modes with 1 and 3 stable: if mode 0 is nearest to 3 and mode 2 nearest to 1, the map
        // becomes 1, 0, 0, 1.
        std::vector<int> map(modeCount);
        for (std::size_t k = 0; k < modeCount; ++k)
            map[k] = static_cast<int>(k);
        for (const std::size_t u : unstable) {
            float best = std::numeric_limits<float>::max();
            int nearest = -1;
            for (std::size_t p = 0; p < stable.size(); ++p) {
                const float d
                    = rowDistance(modes, static_cast<Eigen::Index>(u), modes, static_cast<Eigen::Index>(stable[p]));
                if (d < best) {
                    best = d;
                    nearest = static_cast<int>(p);
                }
            }
            // Reached only if no distance compares below the float maximum, as with NaN or
            // infinite coordinates.
            if (nearest < 0)
                throw std::runtime_error("No closest cluster center found?!");
            map[u] = nearest;
        }
        for (std::size_t p = 0; p < stable.size(); ++p)
            map[stable[p]] = static_cast<int>(p);
        for (int& label : labels)
            label = map[static_cast<std::size_t>(label)];
        if (dump) {
            RowMatrix representatives(static_cast<Eigen::Index>(stable.size()), modes.cols());
            for (std::size_t p = 0; p < stable.size(); ++p)
                representatives.row(static_cast<Eigen::Index>(p)) = modes.row(static_cast<Eigen::Index>(stable[p]));
            writeRawMatrix(representatives, rawPath(debugFolder, "meanshift-cluster-representatives.raw"));
        }
    }
    const int s = static_cast<int>(stable.size());
    std::cout << "  Finished mean-shift, found " << s << " stable clusters" << std::endl;
    report.lap("Centroid selection");
    KELMIRO::utils::stopStopwatches(report);
    std::cout << "  Mean-shift timings:" << std::endl;
    report.print(std::cout, "    ");
    std::cout.flush();
    return s;
}

template <class T>
void AppearanceSpaceMeanShiftClustering<T>::computeClusters(const SvbrdfInputData<T>& input, ClusterList& clusters,
                                                            const boost::filesystem::path& debugFolder)
{
    const std::uint64_t pixels = input.getWidth() * input.getHeight();
    // Below 1000 pixels the number of cells is set to the number of pixels. The replacement has to
    // come before the settings below, which would otherwise go to the discarded object.
    if (pixels < 1000) {
        const int level = tessellation->debugLevel;
        tessellation = boost::make_shared<AppearanceSpaceKMeansClustering<T>>(pixels, 200, 40, 3);
        tessellation->debugLevel = level;
    }
    // A space that is already there is shared with the k-means step. Otherwise that step computes
    // its own and needs the colour and light settings for it.
    if (this->appearanceSpace) {
        tessellation->appearanceSpace = this->appearanceSpace;
    } else {
        tessellation->colorType = this->colorType;
        tessellation->lightType = this->lightType;
    }
    KELMIRO::utils::ProgressListener* listener = this->progressListener;
    if (listener)
        listener->setProgress(0.0);
    std::unique_ptr<KELMIRO::utils::SubProgressListenerProxy> proxy;
    if (listener) {
        proxy = std::make_unique<KELMIRO::utils::SubProgressListenerProxy>(listener, 0.0, 0.7);
        tessellation->progressListener = proxy.get();
    }
    std::cout << "Preparing mean-shift clustering step 1/2..." << std::endl;
    std::cout << "  Tesselation of appearance space via k-means..." << std::endl;
    const boost::filesystem::path detailFolder = this->debugLevel > 1 ? debugFolder : boost::filesystem::path();
    std::vector<float> centres;
    KELMIRO::utils::Texture<int> labels;
    try {
        tessellation->run(input, clusters, centres, labels, detailFolder);
    } catch (...) {
        // The tessellation outlives this call but the proxy does not, so the raw pointer is
        // cleared on the error path too, before unwinding destroys the proxy.
        tessellation->progressListener = nullptr;
        throw;
    }
    if (listener)
        listener->setProgress(0.7);
    tessellation->progressListener = nullptr;
    proxy.reset();
    // The centres are packed row by row; run has already rejected zero clusters, so the divisor is
    // not zero.
    const std::size_t dim = centres.size() / tessellation->numClusters;

    // Cells of one flat material differ only by rounding; their spread would
    // make every cell a mode of its own.
    float scale = 0.0f, spread = 0.0f;
    // Compares each value with the same channel of the first cell: with 21 channels, index 45 is
    // channel 3 of cell 2 and is compared with index 3.
    for (std::size_t i = 0; i < centres.size(); ++i) {
        scale = std::max(scale, std::abs(centres[i]));
        spread = std::max(spread, std::abs(centres[i] - centres[i % std::max<std::size_t>(dim, 1)]));
    }
    // Relative to the largest value, so the test does not depend on the scale of the space.
    // Centres that are all zero count as flat as well.
    const bool flat = !(spread > 1e-5f * scale);

    std::cout << "Preparing mean-shift clustering step 2/2..." << std::endl;
    std::cout << "  Dimensionality reduction..." << std::endl;
    RowMatrix reduced;
    // Cuts 21 channels to a third, while a space of exactly 7 is only centred and rotated.
    reduceDimensions(centres, dim, reduced, 7, detailFolder);
    if (!detailFolder.empty())
        writeRawMatrix(reduced, rawPath(detailFolder, "meanshift-dimred-X.raw"));
    if (reduced.rows() == 0)
        throw std::runtime_error("mean-shift clustering needs an appearance space of at least 7 dimensions");
    if (listener)
        listener->setProgress(0.75);
    std::vector<int> cellClusters;
    int count = 1;
    if (flat) {
        std::cout << "  WARNING: No stable modes found in mean-shift! Falling back to a single cluster." << std::endl;
        cellClusters.assign(static_cast<std::size_t>(reduced.rows()), 0);
    } else {
        count = runMeanShift(reduced, cellClusters, detailFolder);
    }
    if (listener)
        listener->setProgress(0.99);
    // Replaces the cell number of a pixel by the cluster of that cell: if cell 412 is in cluster
    // 2, its pixels get 2. Pixels outside the mask keep -1. This has to precede the calls below,
    // because count covers the final clusters and not the cells.
    for (std::uint64_t i = 0; i < labels.elementCount(); ++i) {
        int& label = labels.data()[i];
        if (label >= 0)
            label = cellClusters[static_cast<std::size_t>(label)];
    }
    this->buildClusterLists(input, labels, clusters, static_cast<unsigned>(count));
    if (!debugFolder.empty())
        this->dumpClusterMap(labels, static_cast<unsigned>(count), debugFolder, "clustermap-drmshift");
    if (listener)
        listener->setProgress(1.0);
}

template class AppearanceSpaceMeanShiftClustering<float>;

} // namespace KELMIRO::fitting::svbrdffitting
