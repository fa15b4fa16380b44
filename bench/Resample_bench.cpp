// Halving a 4096 x 4096 float RGB texture by bilinear sampling, beside
// OpenCV's bilinear resize of the same pixels.
#include "utils/TextureResampling.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>

namespace {

constexpr int size = 4096;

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

void BM_ResampleBilinearHalf(benchmark::State& state)
{
    const auto& source = sourceTexture();
    KELMIRO::utils::Texture<float> destination;
    for (auto _ : state) {
        KELMIRO::utils::resampleBilinear(source, size / 2, size / 2, destination);
        benchmark::DoNotOptimize(destination.data());
    }
}
BENCHMARK(BM_ResampleBilinearHalf)->Unit(benchmark::kMillisecond);

void BM_OpenCvResizeLinearHalf(benchmark::State& state)
{
    const auto& texture = sourceTexture();
    cv::Mat source(size, size, CV_32FC3);
    std::memcpy(source.data, texture.data(), texture.elementCount() * sizeof(float));
    cv::Mat destination;
    for (auto _ : state) {
        cv::resize(source, destination, cv::Size(size / 2, size / 2), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(destination.data);
    }
}
BENCHMARK(BM_OpenCvResizeLinearHalf)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
