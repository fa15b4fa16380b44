// Resampling a 4096 x 4096 float RGB texture beside OpenCV's cv::resize on the
// same pixels: halving by bilinear sampling (INTER_LINEAR), halving by area
// (INTER_AREA) and a bilinear shrink to an unrelated size. Both sides run
// with the same OpenCV thread count: all cores, then one thread. Each side
// fills its destination once before timing, so first-touch page faults of
// the large buffer stay out of the loop.
#include "utils/TextureResampling.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>

namespace {

// Pairs each texture resampling call with a cv::resize mode at the same target size. Every
// benchmark sets the thread count from its argument, gets its source, resizes once untimed and
// then repeats the same resize into the same destination. All sources stem from one shared random
// texture; the OpenCV runs work on a cv::Mat copy of it.
constexpr int size = 4096;
// 4096 / 3001 is about 1.365, so sample positions fall at changing fractions between source
// pixels, unlike the constant factor 2 of the halving runs.
constexpr int oddSize = 3001;

// Built on the first call and kept for the whole process, so its cost is paid once; the fixed seed
// repeats the same pixels. It holds 4096 * 4096 * 3 = 50331648 floats, or 192 MiB.
const KELMIRO::utils::Texture<float>& sourceTexture()
{
    static const KELMIRO::utils::Texture<float> texture = [] {
        KELMIRO::utils::Texture<float> t(size, size, 1, 3);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (std::uint64_t i = 0; i < t.elementCount(); ++i)
            t.data()[i] = value(random);
        return t;
    }();
    return texture;
}

cv::Mat sourceMat()
{
    const auto& texture = sourceTexture();
    cv::Mat source(size, size, CV_32FC3);
    // One flat copy is enough because a newly created cv::Mat of this size has no padding between
    // its rows.
    std::memcpy(source.data, texture.data(), texture.elementCount() * sizeof(float));
    return source;
}

// The thread count applies to OpenCV's pool, which both sides use.
void useThreads(const benchmark::State& state)
{
    // The setting is process-wide and outlives the benchmark, so each one must set it again before
    // its first resize.
    cv::setNumThreads(static_cast<int>(state.range(0)));
}

void threadCounts(benchmark::internal::Benchmark* benchmark)
{
    // The argument registered here is what useThreads reads through range(0). Wall time is used
    // because the calling thread's CPU time would miss work done on pool threads.
    benchmark->ArgName("threads")->Arg(cv::getNumberOfCPUs())->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_ResampleBilinearHalf(benchmark::State& state)
{
    useThreads(state);
    const auto& source = sourceTexture();
    KELMIRO::utils::Texture<float> destination;
    KELMIRO::utils::resampleBilinear(source, size / 2, size / 2, destination);
    for (auto _ : state) {
        KELMIRO::utils::resampleBilinear(source, size / 2, size / 2, destination);
        benchmark::DoNotOptimize(destination.data());
    }
}
BENCHMARK(BM_ResampleBilinearHalf)->Apply(threadCounts);

void BM_OpenCvResizeLinearHalf(benchmark::State& state)
{
    useThreads(state);
    const cv::Mat source = sourceMat();
    cv::Mat destination;
    // Zero scale factors make OpenCV derive them from the sizes, here 4096 / 2048 = 2 per axis.
    // The timed calls then find a destination of the right size and type, which cv::resize reuses.
    cv::resize(source, destination, cv::Size(size / 2, size / 2), 0, 0, cv::INTER_LINEAR);
    for (auto _ : state) {
        cv::resize(source, destination, cv::Size(size / 2, size / 2), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(destination.data);
    }
}
BENCHMARK(BM_OpenCvResizeLinearHalf)->Apply(threadCounts);

void BM_DownSampleAreaHalf(benchmark::State& state)
{
    useThreads(state);
    const auto& source = sourceTexture();
    KELMIRO::utils::Texture<float> destination;
    KELMIRO::utils::downSampleArea(source, size / 2, size / 2, destination);
    for (auto _ : state) {
        KELMIRO::utils::downSampleArea(source, size / 2, size / 2, destination);
        benchmark::DoNotOptimize(destination.data());
    }
}
BENCHMARK(BM_DownSampleAreaHalf)->Apply(threadCounts);

void BM_OpenCvResizeAreaHalf(benchmark::State& state)
{
    useThreads(state);
    const cv::Mat source = sourceMat();
    cv::Mat destination;
    // At a factor of exactly 2, area interpolation averages each 2 x 2 block of source pixels into
    // one.
    cv::resize(source, destination, cv::Size(size / 2, size / 2), 0, 0, cv::INTER_AREA);
    for (auto _ : state) {
        cv::resize(source, destination, cv::Size(size / 2, size / 2), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(destination.data);
    }
}
BENCHMARK(BM_OpenCvResizeAreaHalf)->Apply(threadCounts);

void BM_ResampleBilinearOdd(benchmark::State& state)
{
    useThreads(state);
    const auto& source = sourceTexture();
    KELMIRO::utils::Texture<float> destination;
    KELMIRO::utils::resampleBilinear(source, oddSize, oddSize, destination);
    for (auto _ : state) {
        KELMIRO::utils::resampleBilinear(source, oddSize, oddSize, destination);
        benchmark::DoNotOptimize(destination.data());
    }
}
BENCHMARK(BM_ResampleBilinearOdd)->Apply(threadCounts);

void BM_OpenCvResizeLinearOdd(benchmark::State& state)
{
    useThreads(state);
    const cv::Mat source = sourceMat();
    cv::Mat destination;
    cv::resize(source, destination, cv::Size(oddSize, oddSize), 0, 0, cv::INTER_LINEAR);
    for (auto _ : state) {
        cv::resize(source, destination, cv::Size(oddSize, oddSize), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(destination.data);
    }
}
BENCHMARK(BM_OpenCvResizeLinearOdd)->Apply(threadCounts);

} // namespace

BENCHMARK_MAIN();
