// The factorised sampler's build on a car-paint table (16 x 16 views, 128 x
// 16 half vectors, rank 6), as a legacy car-paint file without a stored
// sampler gets it, beside the same build with flush-to-zero and
// denormals-are-zero set by the benchmark itself around the call. The
// factorisation's updates drive factor entries into the subnormal range; the
// build is at full speed when the ratio of the two is about 1. One thread.
#include "carpaint/carpaint/CarPaintBRDF.h"
#include "utils/sampling/FactorizedBRDFSampler.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

using KELMIRO::carpaint::CarPaintBRDF;
using KELMIRO::utils::FactorizedBRDFSampler;

constexpr int viewTheta = 16;
constexpr int viewPhi = 16;
constexpr int halfTheta = 128;
constexpr int halfPhi = 16;
constexpr int rank = 6;

// Paint 0: one lobe over a strong diffuse base; paint 1: a sharp and a broad
// lobe over a weak one. Both under a 1.5 coat.
FactorizedBRDFSampler::Matrix carPaintTable(int paint)
{
    CarPaintBRDF brdf;
    brdf.binderIOR = 1.5f;
    if (paint == 0) {
        brdf.diffuse = 0.2f;
        brdf.lobeCount = 1;
        brdf.lobes[0] = {1.0f, 0.1f, 0.04f};
    } else {
        brdf.diffuse = 0.05f;
        brdf.lobeCount = 2;
        brdf.lobes[0] = {0.7f, 0.08f, 0.04f};
        brdf.lobes[1] = {0.3f, 0.35f, 0.04f};
    }
    FactorizedBRDFSampler::Matrix table;
    brdf.fillSamplingTable(table, viewTheta, viewPhi, halfTheta, halfPhi);
    return table;
}

void build(const FactorizedBRDFSampler::Matrix& table)
{
    FactorizedBRDFSampler sampler;
    sampler.build(viewTheta, viewPhi, halfTheta, halfPhi, rank, 1, table);
    if (sampler.termCount() != rank)
        throw std::runtime_error("sampler lacks terms");
    benchmark::DoNotOptimize(sampler.thetaDensities().data());
}

void BM_SamplerBuild(benchmark::State& state)
{
    const auto table = carPaintTable(static_cast<int>(state.range(0)));
    for (auto _ : state)
        build(table);
}

void BM_SamplerBuildModesSetAround(benchmark::State& state)
{
    const auto table = carPaintTable(static_cast<int>(state.range(0)));
#if defined(__SSE2__)
    const unsigned int before = _mm_getcsr();
    _mm_setcsr(before | 0x8040u);
#endif
    for (auto _ : state)
        build(table);
#if defined(__SSE2__)
    _mm_setcsr(before);
#endif
}

BENCHMARK(BM_SamplerBuild)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_SamplerBuildModesSetAround)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
