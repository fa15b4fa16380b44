// The spherical-harmonics fit of one visibility cell (the 12,892 directions
// of a 128 x 128 hemisphere view, 4 bands) beside a direct Eigen JacobiSVD
// solve of the same system. Every cell of a visibility grid fits over the
// same directions, so the fit keeps their decomposition; its first call (the
// decomposition itself) happens before timing. The baseline gets its system
// matrix built outside the loop, so only the decomposition and the solve are
// timed. Both run on one thread.
#include "mview/SphericalHarmonics.h"

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using KELMIRO::mview::SphericalHarmonics;

constexpr int bands = 4;
constexpr int viewSize = 128;

// The directions of the pixels of a stereographic view inside the unit disk.
std::vector<SphericalHarmonics::Direction> viewDirections()
{
    std::vector<SphericalHarmonics::Direction> directions;
    for (int y = 0; y < viewSize; ++y)
        for (int x = 0; x < viewSize; ++x) {
            const float a = 2.0f * (static_cast<float>(x) + 0.5f) / viewSize - 1.0f;
            const float b = 2.0f * (static_cast<float>(y) + 0.5f) / viewSize - 1.0f;
            const float e = a * a + b * b + 1.0f;
            const SphericalHarmonics::Direction d{2.0f * a / e, 2.0f * b / e, (1.0f - a * a - b * b) / e};
            if (d[2] > 0.0f)
                directions.push_back(d);
        }
    return directions;
}

// Open and blocked directions, as a view read back from the GPU gives them.
std::vector<float> visibilityValues(std::size_t count)
{
    std::mt19937 random(11);
    std::bernoulli_distribution open(0.7);
    std::vector<float> values(count);
    for (float& v : values)
        v = open(random) ? 1.0f : 0.0f;
    return values;
}

void BM_FitVisibilityCell(benchmark::State& state)
{
    const auto directions = viewDirections();
    const auto values = visibilityValues(directions.size());
    SphericalHarmonics sh(bands, 0);
    std::vector<float> coefficients;
    sh.fit(coefficients, directions, values);
    for (auto _ : state) {
        sh.fit(coefficients, directions, values);
        benchmark::DoNotOptimize(coefficients.data());
    }
    state.counters["directions"] = static_cast<double>(directions.size());
}
BENCHMARK(BM_FitVisibilityCell)->Unit(benchmark::kMicrosecond);

void BM_EigenJacobiSVDSolve(benchmark::State& state)
{
    const auto directions = viewDirections();
    const auto values = visibilityValues(directions.size());
    const SphericalHarmonics sh(bands, 0);
    const auto rows = static_cast<Eigen::Index>(directions.size());
    Eigen::MatrixXf system(rows, sh.coefficientCount());
    for (Eigen::Index i = 0; i < rows; ++i) {
        const auto& d = directions[static_cast<std::size_t>(i)];
        const float theta = std::acos(d[2]);
        float phi = std::atan2(d[1], d[0]);
        if (phi < 0.0f)
            phi += 6.2831855f;
        for (int l = 0; l < bands; ++l)
            for (int m = -l; m <= l; ++m)
                system(i, SphericalHarmonics::index(l, m)) = sh.basis(l, m, theta, phi);
    }
    const Eigen::Map<const Eigen::VectorXf> rhs(values.data(), rows);
    for (auto _ : state) {
        const Eigen::JacobiSVD<Eigen::MatrixXf> svd(system, Eigen::ComputeThinU | Eigen::ComputeThinV);
        Eigen::VectorXf solution = svd.solve(rhs);
        benchmark::DoNotOptimize(solution.data());
    }
    state.counters["directions"] = static_cast<double>(directions.size());
}
BENCHMARK(BM_EigenJacobiSVDSolve)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
