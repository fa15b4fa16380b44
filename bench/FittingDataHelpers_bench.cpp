// The texel loops of the fitting-data helpers on a 2048 x 2048 map beside
// OpenCV doing the same work on the same thread count (all cores, then one):
// unpremultiplying an RGB map by its alpha beside cv::divide by the blended
// alpha plane, and renormalising a normal map beside dividing its planes by
// their per-pixel length. The destinations are touched once before timing;
// renormalising unit normals costs the same work as the first pass.
#include "fitting/svbrdffitting/FittingDataHelpers.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <boost/make_shared.hpp>

#include <cstring>
#include <random>

namespace {

using KELMIRO::fitting::svbrdffitting::FloatTexture;

constexpr int size = 2048;

FloatTexture randomMap(std::uint64_t channels, float low, float high, unsigned seed)
{
    FloatTexture map(size, size, 1, channels);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(low, high);
    for (std::uint64_t i = 0; i < map.elementCount(); ++i)
        map.data()[i] = value(random);
    return map;
}

const FloatTexture& colourMap()
{
    static const FloatTexture map = randomMap(3, 0.0f, 1.0f, 3);
    return map;
}

const FloatTexture& alphaMap()
{
    static const FloatTexture map = randomMap(1, 0.0f, 1.0f, 5);
    return map;
}

cv::Mat matOf(const FloatTexture& map)
{
    cv::Mat mat(size, size, CV_32FC(static_cast<int>(map.channels())));
    std::memcpy(mat.data, map.data(), map.elementCount() * sizeof(float));
    return mat;
}

void useThreads(const benchmark::State& state)
{
    cv::setNumThreads(static_cast<int>(state.range(0)));
}

void threadCounts(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("threads")->Arg(cv::getNumberOfCPUs())->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_UnpremultiplyAlpha(benchmark::State& state)
{
    useThreads(state);
    FloatTexture out;
    KELMIRO::fitting::svbrdffitting::unpremultiplyAlpha(&colourMap(), &alphaMap(), &out, nullptr, false);
    for (auto _ : state) {
        KELMIRO::fitting::svbrdffitting::unpremultiplyAlpha(&colourMap(), &alphaMap(), &out, nullptr, false);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_UnpremultiplyAlpha)->Apply(threadCounts);

// The same factor (1 - s) / (a + 0.05) + s / (a + 1e-8) with s the smoothstep
// of alpha, as whole-plane OpenCV operations, applied to the colour.
void BM_UnpremultiplyAlphaOpenCV(benchmark::State& state)
{
    useThreads(state);
    const cv::Mat colour = matOf(colourMap());
    const cv::Mat alpha = matOf(alphaMap());
    cv::Mat g, s, low, high, factor, factor3, out;
    const auto run = [&] {
        cv::min(cv::max(alpha, 0.0), 1.0, g);
        s = (3.0 - 2.0 * g).mul(g.mul(g));
        cv::divide(1.0 - s, alpha + 0.05, low);
        cv::divide(s, alpha + 1e-8, high);
        factor = low + high;
        cv::merge(std::vector<cv::Mat>{factor, factor, factor}, factor3);
        cv::multiply(colour, factor3, out);
    };
    run();
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_UnpremultiplyAlphaOpenCV)->Apply(threadCounts);

void BM_NormalizeNormals(benchmark::State& state)
{
    useThreads(state);
    static const FloatTexture source = randomMap(3, -1.0f, 1.0f, 9);
    auto normals = boost::make_shared<FloatTexture>(source);
    for (auto _ : state) {
        KELMIRO::fitting::svbrdffitting::normalizeNormalTexture(normals);
        benchmark::DoNotOptimize(normals->data());
    }
}
BENCHMARK(BM_NormalizeNormals)->Apply(threadCounts);

// Length per pixel from the three planes, then each plane divided by it.
void BM_NormalizeNormalsOpenCV(benchmark::State& state)
{
    useThreads(state);
    static const FloatTexture source = randomMap(3, -1.0f, 1.0f, 9);
    const cv::Mat normals = matOf(source);
    std::vector<cv::Mat> planes;
    cv::Mat length, result;
    for (auto _ : state) {
        cv::split(normals, planes);
        cv::sqrt(planes[0].mul(planes[0]) + planes[1].mul(planes[1]) + planes[2].mul(planes[2]), length);
        for (cv::Mat& plane : planes)
            cv::divide(plane, length, plane);
        cv::merge(planes, result);
        benchmark::DoNotOptimize(result.data);
    }
}
BENCHMARK(BM_NormalizeNormalsOpenCV)->Apply(threadCounts);

} // namespace

BENCHMARK_MAIN();
