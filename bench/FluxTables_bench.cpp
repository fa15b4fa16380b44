// The table build of a discretized-flux layer model per refractive index,
// beside the bare numerical work it is made of: the same Simpson integrals
// over the same bins in plain loops on raw arrays, without the matrix
// class, the shape checks and the list building. The ratio shows what the
// builder adds to its integrations.
//
// Run pinned to one core, e.g.
// taskset -c 3 multiflux_flux_tables_bench --benchmark_repetitions=5
#include "multiflux/FluxMatrix.h"
#include "multiflux/FluxTables.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using KELMIRO::multiflux::FluxMatrix;

constexpr double Pi = std::numbers::pi;

double fresnelReflectance(double n1, double n2, double theta)
{
    const double x = std::fmin(std::sin(theta) * n1 / n2, 1.0);
    const double ct = std::cos(std::asin(x));
    const double ci = std::cos(theta);
    const double rs = (ci * n1 - ct * n2) / (ct * n2 + ci * n1);
    const double rp = (ci * n2 - ct * n1) / (ct * n1 + ci * n2);
    return (rs * rs + rp * rp) * 0.5;
}

template <typename F> double simpson(double a, double b, int n, const F& f)
{
    const double h = (b - a) / n;
    double mid = 0, inner = 0;
    for (int k = 0; k < n; ++k)
        mid += f(a + k * h + h / 2);
    for (int k = 1; k < n; ++k)
        inner += f(a + k * h);
    return (f(b) + f(a) + 4 * mid + 2 * inner) * h / 6;
}

// Internal edges of a layer of index n over the given outside edges, with
// the given added edges.
std::vector<double> refractedEdges(const std::vector<double>& outside, double n, const std::vector<double>& added)
{
    std::vector<double> edges;
    for (double theta : outside)
        edges.push_back(std::asin(std::sin(theta * Pi / 180) / n) * 180 / Pi);
    edges.insert(edges.end(), added.begin(), added.end());
    return edges;
}

void BM_BuildBoundaryTables(benchmark::State& state)
{
    FluxMatrix<double> offset(1, 1);
    std::vector<FluxMatrix<double>> layer, geometry;
    for (auto _ : state) {
        KELMIRO::multiflux::BuildBoundaryTables(1.5, offset, layer, geometry);
        benchmark::DoNotOptimize(layer[2].data());
    }
}
BENCHMARK(BM_BuildBoundaryTables)->Unit(benchmark::kMicrosecond);

// Reference: the eight Fresnel bin integrals of the boundary tables.
void BM_BoundaryFresnelIntegrals(benchmark::State& state)
{
    const auto edges = refractedEdges({0, 5, 23.4895, 40, 50, 67.9406, 81.847, 86.4718, 90}, 1.5, {52, 63, 73, 82, 90});
    for (auto _ : state) {
        double r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = simpson(edges[k] * Pi / 180, edges[k + 1] * Pi / 180, 50,
                           [](double t) { return fresnelReflectance(1.5, 1.0, t) * std::cos(t) * std::sin(t); });
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_BoundaryFresnelIntegrals)->Unit(benchmark::kMicrosecond);

void BM_BuildPlateletTables(benchmark::State& state)
{
    std::vector<FluxMatrix<double>> layer, geometry, platelet, auxiliary;
    for (auto _ : state) {
        KELMIRO::multiflux::BuildPlateletTables(layer, geometry, platelet, auxiliary, 1.5);
        benchmark::DoNotOptimize(platelet[0].data());
    }
}
BENCHMARK(BM_BuildPlateletTables)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: the azimuthal platelet integrals of the 41 tables (20 receiving
// by 40 sending bins each) on raw arrays.
void BM_PlateletIntegrals(benchmark::State& state)
{
    const auto edges
        = refractedEdges({0, 2.5, 7.5, 12.5, 17.5, 22.5, 27.5, 32.5, 37.5, 42.5, 47.5, 60, 72.5, 77.5, 82.5, 90}, 1.5,
                         {50, 60, 70, 80, 90});
    const int m = static_cast<int>(edges.size()) - 1;
    std::vector<double> mu(2 * m), s(2 * m), w(2 * m);
    for (int k = 0; k < m; ++k) {
        const double lo = std::cos(edges[k] * Pi / 180), hi = std::cos(edges[k + 1] * Pi / 180);
        mu[k] = (lo + hi) / 2;
        mu[m + k] = -mu[k];
        s[k] = s[m + k] = std::sqrt(1 - mu[k] * mu[k]);
        w[k] = w[m + k] = 2 * Pi * (lo - hi);
    }
    std::vector<double> table(static_cast<std::size_t>(m) * 2 * m);
    for (auto _ : state) {
        for (int width = 0; width < 41; ++width) {
            const double sigma = 0.05 + 0.005 * width;
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < 2 * m; ++j) {
                    if (mu[i] == mu[j]) {
                        table[i + j * m] = 0;
                        continue;
                    }
                    const double p4 = mu[i] * mu[j], p5 = s[i] * s[j], dz = std::fabs(mu[i] - mu[j]);
                    table[i + j * m] = w[i] * simpson(1e-6, 6.283184307179586, 360, [&](double phi) {
                                           const double c = std::sqrt(((1 - p4) - p5 * std::cos(phi)) * 0.5);
                                           const double x = dz / (2 * c);
                                           return c * std::exp((1 - std::pow(x, -2.0)) / (2 * sigma * sigma))
                                               / (sigma * sigma * x * x * x);
                                       });
                }
            benchmark::DoNotOptimize(table.data());
        }
    }
}
BENCHMARK(BM_PlateletIntegrals)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
