/*
 * Repeats k-means on the appearance space and turns the labels of the try with the lowest error
 * into cluster lists. The work is in run; computeClusters calls it and drops the centres and
 * labels, which mean-shift clustering needs as well. The appearance space is computed on first use
 * and kept in the object, so one set beforehand is used as it is. The tries share one random
 * engine, so their order is part of the result.
 */
#include "fitting/svbrdffitting/KMeansClustering.h"

#include <iostream>
#include <limits>
#include <locale>
#include <random>
#include <stdexcept>

#include <boost/format.hpp>

#include "fitting/utils/KMeans.h"
#include "utils/ProgressListener.h"
#include "utils/Stopwatch.h"
#include "utils/TimingReport.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// The classic locale keeps a decimal point and no digit grouping in messages and in file names
// such as clustermap_try00_err20.0, whatever the global locale is.
boost::format classic(const char* text)
{
    return boost::format(text, std::locale::classic());
}

} // namespace

template <class T>
AppearanceSpaceKMeansClustering<T>::AppearanceSpaceKMeansClustering(std::size_t numClusters, std::size_t maxIterations,
                                                                    std::size_t reseedPeriod, std::int32_t numTries)
    : numClusters(numClusters)
    , maxIterations(maxIterations)
    , reseedPeriod(reseedPeriod)
    , numTries(numTries)
{
}

template <class T>
void AppearanceSpaceKMeansClustering<T>::computeClusters(const SvbrdfInputData<T>& input, ClusterList& clusters,
                                                         const boost::filesystem::path& debugFolder)
{
    std::vector<float> centres;
    KELMIRO::utils::Texture<int> labels;
    run(input, clusters, centres, labels, debugFolder);
}

template <class T>
void AppearanceSpaceKMeansClustering<T>::run(const SvbrdfInputData<T>& input, ClusterList& clusters,
                                             std::vector<float>& centres, KELMIRO::utils::Texture<int>& labels,
                                             const boost::filesystem::path& debugFolder)
{
    if (numClusters < 1 || maxIterations < 1 || reseedPeriod < 1)
        throw std::runtime_error("k-means clustering needs at least one cluster, iteration and re-seed period");
    KELMIRO::utils::TimingReport report;
    if (!this->appearanceSpace)
        this->computeAppearanceSpace(input);
    const boost::shared_ptr<KELMIRO::utils::Texture<float>> space = this->appearanceSpace;
    std::cout << "  Clustering..." << std::endl;

    const std::size_t width = space->width(), height = space->height(), dim = space->channels();
    if (space->isEmpty() || width == 0 || height == 0 || space->depth() != 1)
        throw std::runtime_error("k-means clustering: empty appearance space");
    const std::shared_ptr<const vk::Image<float>> maskImage = input.getMask();
    const float* mask = maskImage && !maskImage->isEmpty() ? maskImage->data() : nullptr;
    if (mask && (maskImage->width() != width || maskImage->height() != height))
        throw std::runtime_error("k-means clustering: mask and appearance space differ in size");

    double bestError = std::numeric_limits<double>::max();
    // A single cluster ends at the mean of its pixels from whatever seed, so more tries would
    // repeat the same result.
    const int tries = numClusters <= 1 ? 1 : numTries;
    // Made once, outside the loop: a new engine per try would draw the same seeds and find the
    // same clusters again. The default seed makes whole runs repeatable.
    std::mt19937 engine;
    KELMIRO::utils::Texture<int> best(width, height, 1, 1);
    double timeSum = 0.0;
    for (int t = 0; t < tries; ++t) {
        KELMIRO::utils::Stopwatch watch;
        watch.reset();
        watch.start();
        // Passed by reference and overwritten with the iterations used, so it has to start from
        // the limit again in each try.
        std::size_t iterations = maxIterations;
        std::vector<float> tryCentres(numClusters * dim, 0.0f);
        KELMIRO::utils::Texture<int> tryLabels(width, height, 1, 1);
        // Strides count elements: 12 columns of 21 channels give a row stride of 252 floats, while
        // a label row is 12 ints.
        const double error
            = KELMIRO::utils::cluster(space->data(), width, height, dim, width * dim, dim, 1, tryLabels.data(), width,
                                      1, tryCentres.data(), numClusters, iterations, reseedPeriod, engine, mask);
        // Comes before the swap below, after which tryLabels may no longer hold this try's labels.
        if (!debugFolder.empty() && this->debugLevel > 1)
            this->dumpClusterMap(tryLabels, static_cast<unsigned>(numClusters), debugFolder,
                                 (classic("clustermap_try%02d_err%.1f") % t % error).str());
        // The first try is taken whatever its error, even NaN, so best and centres come from a
        // real try. A tie keeps the earlier one.
        if (t == 0 || error < bestError) {
            bestError = error;
            best.swap(tryLabels);
            centres.swap(tryCentres);
        }
        const double seconds = watch.stop();
        if (!debugFolder.empty())
            std::cout << classic("    Clustering try %d/%d, error %.1f, took %s, %d iters") % (t + 1) % tries % error
                    % KELMIRO::utils::formatDuration(seconds) % iterations
                      << std::endl;
        // Spreads the tries up to 0.99; with 20 of them the first reports 0.05 * 0.89 + 0.1 =
        // 0.1445.
        if (this->progressListener)
            this->progressListener->setProgress(static_cast<double>(t + 1) / tries * 0.89 + 0.1);
        timeSum += seconds;
    }
    // A copy, because best is still read for the map and the cluster lists.
    labels = best;
    report.lap((classic("Total time %d clustering tries") % tries).str());
    report.set("Average time per clustering try", tries > 0 ? timeSum / tries : 0.0);
    if (!debugFolder.empty())
        this->dumpClusterMap(best, static_cast<unsigned>(numClusters), debugFolder, "clustermap");
    std::cout << classic("  Finished k-means, %d clusters, error %.1f") % numClusters % bestError << std::endl;
    this->buildClusterLists(input, best, clusters, static_cast<unsigned>(numClusters));
    if (this->progressListener)
        this->progressListener->setProgress(1.0);
    report.lap("Postprocess clustering result");
    KELMIRO::utils::stopStopwatches(report);
    if (!debugFolder.empty()) {
        std::cout << "  K-means timings:" << std::endl;
        report.print(std::cout, "    ");
        std::cout.flush();
    }
}

template class AppearanceSpaceKMeansClustering<float>;

} // namespace KELMIRO::fitting::svbrdffitting
