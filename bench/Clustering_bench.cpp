// Appearance-space clustering beside OpenCV's cv::kmeans on the same data:
// 16 synthetic clusters in 21 channels over 100 x 100 and 512 x 512 pixels.
// Both k-means sides use K 16, 3 tries, at most 100 iterations and the same
// thread count (OpenMP for ours, OpenCV's pool for cv::kmeans). The mean-shift
// clustering (1000-cell k-means tessellation, 7 principal dimensions, mean
// shift) runs on the same data. Each reports "compactness": the squared
// distances of all pixels to the mean of their cluster, summed.
// The point shifting of the mean shift (1000 points in 7 dimensions) runs
// beside the same kernel loop written inline.
#include "fitting/svbrdffitting/MeanShiftClustering.h"
#include "fitting/testing/InMemoryInputData.h"
#include "fitting/utils/KMeans.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <omp.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <vector>

namespace {

using KELMIRO::fitting::svbrdffitting::AppearanceSpaceMeanShiftClustering;
using KELMIRO::fitting::svbrdffitting::RowMatrix;

constexpr std::size_t dim = 21;
constexpr std::size_t clusters = 16;
constexpr int tries = 3;
constexpr std::size_t iterations = 100;
// Handed only to our k-means; the cv::kmeans call has no matching argument.
constexpr std::size_t reseedPeriod = 50;
constexpr int threads = 4;

// Pixels drawn from 16 centres in [0, 1]^21 with noise of 0.03, row-major,
// channel-interleaved.
const std::vector<float>& pixels(std::size_t side)
{
    // A std::map keeps references to its values valid when other sides are added, so the returned
    // reference stays good for the whole run. An empty vector marks a side that has not been
    // generated yet.
    static std::map<std::size_t, std::vector<float>> cache;
    auto& data = cache[side];
    if (data.empty()) {
        // The seed is fixed and all draws below come from this one engine in a fixed order, so
        // every benchmark of a given side gets the same pixels.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::normal_distribution<float> noise(0.0f, 0.03f);
        std::vector<float> centres(clusters * dim);
        for (float& c : centres)
            c = unit(random);
        data.resize(side * side * dim);
        for (std::size_t p = 0; p < side * side; ++p) {
            const std::size_t k = random() % clusters;
            for (std::size_t c = 0; c < dim; ++c)
                data[p * dim + c] = centres[k * dim + c] + noise(random);
        }
    }
    return data;
}

// Takes the means from the labels instead of from the centres an algorithm returns, so all
// clusterings are measured alike. Labels may be any integers, with gaps or negative, because the
// sums are kept in maps. In one channel, values 1 and 3 under one label have mean 2 and add 1 + 1
// = 2 to the total.
double compactness(const std::vector<float>& data, const std::vector<int>& labels)
{
    const std::size_t n = labels.size();
    std::map<int, std::vector<double>> sums;
    std::map<int, std::size_t> counts;
    for (std::size_t p = 0; p < n; ++p) {
        auto& s = sums[labels[p]];
        // Fills with zeros only when a label is first seen; later calls find the size already
        // right and keep the sums.
        s.resize(dim, 0.0);
        for (std::size_t c = 0; c < dim; ++c)
            s[c] += data[p * dim + c];
        ++counts[labels[p]];
    }
    double total = 0.0;
    for (std::size_t p = 0; p < n; ++p) {
        const auto& s = sums[labels[p]];
        // Never zero, since the first pass counted each label that occurs here.
        const double count = static_cast<double>(counts[labels[p]]);
        for (std::size_t c = 0; c < dim; ++c) {
            const double d = data[p * dim + c] - s[c] / count;
            total += d * d;
        }
    }
    return total;
}

// OpenMP and OpenCV keep separate thread settings, so both must be set for the comparison to hold.
void useThreads()
{
    omp_set_num_threads(threads);
    cv::setNumThreads(threads);
}

// The tries of the appearance clustering: one engine, the lowest error kept.
std::vector<int> ourKMeans(const std::vector<float>& data, std::size_t side, std::size_t& iterationsMade)
{
    iterationsMade = 0;
    // Created with the default seed on each call, so each timed repetition starts from the same
    // random sequence. The tries share it and therefore continue the sequence instead of repeating
    // one start.
    std::mt19937 engine;
    std::vector<int> best, labels(side * side);
    std::vector<float> centres(clusters * dim);
    double bestError = 0.0;
    for (int t = 0; t < tries; ++t) {
        // Set afresh for each try: it goes in as the cap and is added to the total after the call.
        // Three tries can thus report up to 300 iterations.
        std::size_t limit = iterations;
        // The steps describe the interleaved layout: for side 100, 2100 floats from row to row, 21
        // from pixel to pixel and 1 from channel to channel. The labels have one int per pixel, so
        // their steps are 100 and 1.
        const double error
            = KELMIRO::utils::cluster(data.data(), side, side, dim, side * dim, dim, 1, labels.data(), side, 1,
                                      centres.data(), clusters, limit, reseedPeriod, engine, nullptr);
        iterationsMade += limit;
        // The first try is taken whatever its error; after that a tie keeps the earlier one. The
        // labels are copied because the next try writes into the same buffer.
        if (t == 0 || error < bestError) {
            bestError = error;
            best = labels;
        }
    }
    return best;
}

void BM_KMeans(benchmark::State& state)
{
    useThreads();
    const auto side = static_cast<std::size_t>(state.range(0));
    const auto& data = pixels(side);
    std::vector<int> labels;
    std::size_t iterationsMade = 0;
    for (auto _ : state) {
        labels = ourKMeans(data, side, iterationsMade);
        benchmark::DoNotOptimize(labels.data());
    }
    state.counters["compactness"] = compactness(data, labels);
    state.counters["iterations"] = static_cast<double>(iterationsMade);
}
// Wall-clock time is used because the work is spread over threads, and the main thread's CPU time
// would leave out the workers.
BENCHMARK(BM_KMeans)->ArgName("side")->Arg(100)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvKMeans(benchmark::State& state)
{
    useThreads();
    const auto side = static_cast<std::size_t>(state.range(0));
    const auto& data = pixels(side);
    // One row per pixel and one column per channel, wrapped around the cached data without a copy.
    // The cast is needed because the constructor takes a non-const pointer; cv::kmeans only reads
    // its samples.
    const cv::Mat samples(static_cast<int>(side * side), static_cast<int>(dim), CV_32F,
                          const_cast<float*>(data.data()));
    cv::Mat labels, centres;
    for (auto _ : state) {
        // A try ends after 100 iterations or once the centres move less than 1e-6. The starts come
        // from OpenCV's own random generator, whose state carries on from one repetition to the
        // next.
        cv::kmeans(samples, static_cast<int>(clusters), labels,
                   cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, iterations, 1e-6), tries,
                   cv::KMEANS_PP_CENTERS, centres);
        benchmark::DoNotOptimize(labels.data);
    }
    state.counters["compactness"]
        = compactness(data, std::vector<int>(labels.ptr<int>(), labels.ptr<int>() + side * side));
}
BENCHMARK(BM_OpenCvKMeans)->ArgName("side")->Arg(100)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeanShiftClustering(benchmark::State& state)
{
    useThreads();
    const auto side = static_cast<std::size_t>(state.range(0));
    const auto& data = pixels(side);
    KELMIRO::fitting::testing::InMemoryInputData input(side, side, 0, 0);
    auto space = boost::make_shared<KELMIRO::utils::Texture<float>>(side, side, 1, dim);
    std::copy(data.begin(), data.end(), space->data());
    AppearanceSpaceMeanShiftClustering<float>::ClusterList found;
    // The clustering reports its stages on the console.
    std::ostringstream quiet;
    // The buffer must be put back before quiet is destroyed, or std::cout would be left with a
    // dangling pointer.
    auto* console = std::cout.rdbuf(quiet.rdbuf());
    for (auto _ : state) {
        AppearanceSpaceMeanShiftClustering<float> meanShift(-1.0, 0);
        meanShift.appearanceSpace = space;
        meanShift.computeClusters(input, found, {});
        benchmark::DoNotOptimize(found.data());
        quiet.str({});
    }
    std::cout.rdbuf(console);
    // A pixel that is in no cluster's list keeps -1, and compactness then treats all such pixels
    // as one more cluster. The pixel x 3, y 2 at side 100 has index 203.
    std::vector<int> labels(side * side, -1);
    for (std::size_t k = 0; k < found.size(); ++k)
        for (const auto& p : found[k])
            labels[p.y * side + p.x] = static_cast<int>(k);
    // The number of clusters is found, not given, and more clusters tend to lower the compactness,
    // so the two counters belong together.
    state.counters["clusters"] = static_cast<double>(found.size());
    state.counters["compactness"] = compactness(data, labels);
}
BENCHMARK(BM_MeanShiftClustering)
    ->ArgName("side")
    ->Arg(100)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// 1000 points in 7 dimensions around 16 modes, with bandwidths between 0.8
// and 1.2 times the pilot bandwidth 0.15.
struct ShiftProblem
{
    static constexpr std::uint32_t n = 1000;
    static constexpr std::uint32_t d = 7;
    static constexpr float pilot = 0.15f;
    RowMatrix points{n, d};
    std::vector<float> bandwidths;

    ShiftProblem()
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        RowMatrix modes(16, d);
        for (Eigen::Index i = 0; i < modes.size(); ++i)
            modes.data()[i] = unit(random);
        // Points go to the modes in turn: with 1000 points the first 8 modes get 63 each and the
        // other 8 get 62.
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t c = 0; c < d; ++c)
                points(i, c) = modes(i % 16, c) + noise(random);
        // Gives bandwidths from 0.12 to 0.18.
        for (std::uint32_t i = 0; i < n; ++i)
            bandwidths.push_back(pilot * (0.8f + 0.4f * unit(random)));
    }
};

const ShiftProblem& shiftProblem()
{
    static const ShiftProblem problem;
    return problem;
}

// The same kernel as the mean shift's point shifting, without its per-point
// crash-safe call and buffers.
void shiftInline(const ShiftProblem& p, RowMatrix& shifted, float tolerance, int maxIterations)
{
    constexpr std::uint32_t n = ShiftProblem::n, d = ShiftProblem::d;
    std::vector<float> factors(n);
    // The factor is 1 / h^9 for 7 dimensions, about 2.6e7 at h = 0.15. It depends only on the data
    // point, so the costly pow runs once per point and not in the inner loop.
    for (std::uint32_t j = 0; j < n; ++j)
        factors[j] = static_cast<float>(1.0 / std::pow(static_cast<double>(p.bandwidths[j]), d + 2.0));
    const float* points = p.points.data();
#pragma omp parallel
    {
        // Declared inside the parallel region so that each thread has its own buffer, reused for
        // all its points.
        std::vector<float> weights(n);
#pragma omp for schedule(static)
        // Each pass writes only its own row of shifted and reads the unmoved data points, so the
        // result does not depend on the thread count or the order.
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i) {
            float* y = shifted.data() + i * d;
            for (int s = 0; s < maxIterations; ++s) {
                float sum = 0.0f;
                for (std::uint32_t j = 0; j < n; ++j) {
                    float dist = 0.0f;
                    for (std::uint32_t c = 0; c < d; ++c)
                        dist += (y[c] - points[j * d + c]) * (y[c] - points[j * d + c]);
                    // At a squared distance of 0.0225 and h = 0.15 the exponent is -1, so the
                    // weight is about 0.37 times the factor.
                    weights[j] = std::exp(-dist / (p.bandwidths[j] * p.bandwidths[j])) * factors[j];
                }
                for (std::uint32_t j = 0; j < n; ++j)
                    sum += weights[j];
                // Far from all data the weights underflow towards zero; the point then stays where
                // it is, and the division by sum below is never reached with zero.
                if (static_cast<double>(sum) <= 1e-14)
                    break;
                float next[d] = {};
                for (std::uint32_t j = 0; j < n; ++j)
                    for (std::uint32_t c = 0; c < d; ++c)
                        next[c] += weights[j] * points[j * d + c];
                float step = 0.0f;
                for (std::uint32_t c = 0; c < d; ++c) {
                    next[c] /= sum;
                    step += (y[c] - next[c]) * (y[c] - next[c]);
                }
                // Stored before the tolerance test, so the last small step is kept too.
                std::copy(next, next + d, y);
                if (std::sqrt(step) < tolerance)
                    break;
            }
        }
    }
}

void BM_ShiftPoints(benchmark::State& state)
{
    useThreads();
    const auto& p = shiftProblem();
    AppearanceSpaceMeanShiftClustering<float> meanShift(-1.0, 0);
    RowMatrix shifted;
    for (auto _ : state) {
        // Each repetition must start from the original points; already shifted ones would converge
        // in fewer steps. The inline benchmark makes the same copy inside its timed loop.
        shifted = p.points;
        meanShift.shiftPoints(p.points, p.bandwidths, ShiftProblem::pilot, shifted, {}, "bench");
        benchmark::DoNotOptimize(shifted.data());
    }
    // Runs once outside the timing, from the same start and with the limits read from the same
    // object. The counter is the largest difference in any coordinate between the two results.
    RowMatrix inlined = p.points;
    shiftInline(p, inlined, ShiftProblem::pilot * meanShift.toleranceFactor,
                static_cast<int>(meanShift.maxShiftIterations));
    state.counters["maxDifference"] = (shifted - inlined).cwiseAbs().maxCoeff();
}
BENCHMARK(BM_ShiftPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShiftPointsInline(benchmark::State& state)
{
    useThreads();
    const auto& p = shiftProblem();
    // Supplies only the tolerance factor and the step limit here; its shifting is not called.
    const AppearanceSpaceMeanShiftClustering<float> meanShift(-1.0, 0);
    RowMatrix shifted;
    for (auto _ : state) {
        shifted = p.points;
        shiftInline(p, shifted, ShiftProblem::pilot * meanShift.toleranceFactor,
                    static_cast<int>(meanShift.maxShiftIterations));
        benchmark::DoNotOptimize(shifted.data());
    }
}
BENCHMARK(BM_ShiftPointsInline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
