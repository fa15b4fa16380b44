// Building the hemisphere interpolation table at resolution 512 over 150
// directions on rings of equal polar angle, beside the parts a hand-written
// build cannot avoid: qhull's triangulation of the same points, and the
// same grid of cell centres resolved by a plain barycentric scan that starts
// at the previous cell's triangle. Lookup of every cell beside reading the
// same entries from a dense array.
#include "decode/common/LerpLUT.h"
#include "utils/QhullWrappers.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using KELMIRO::decode::HemispherePoint;
using KELMIRO::utils::HemisphereLerpLUT;

// Cells per axis, so the square table covers 262,144 cells.
constexpr int resolution = 512;

// The normal and eight rings, 150 directions in all.
const std::vector<HemispherePoint>& directions()
{
    static const std::vector<HemispherePoint> points = [] {
        // Index 0 is the normal. The rings add 6 + 10 + 14 + 18 + 22 + 24 + 26 + 29 = 149 points
        // at polar angles of 10 to 80 degrees. Nothing lies beyond 80 degrees, so cells near the
        // rim fall outside the points' hull.
        std::vector<HemispherePoint> polar{{0.0f, 0.0f}};
        const int counts[] = {6, 10, 14, 18, 22, 24, 26, 29};
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < counts[r]; ++k)
                polar.emplace_back(static_cast<float>((r + 1) * 10 * M_PI / 180),
                                   static_cast<float>(2 * M_PI * k / counts[r]));
        std::vector<HemispherePoint> parabolic;
        KELMIRO::decode::convertHemispherePoints(2, polar, 1, parabolic);
        return parabolic;
    }();
    return points;
}

// Interleaves u and v as doubles, the layout passed to the qhull wrappers: point k is at elements
// 2k and 2k + 1.
std::vector<double> flatDirections()
{
    std::vector<double> flat;
    for (const auto& [u, v] : directions())
        flat.insert(flat.end(), {u, v});
    return flat;
}

void BM_HemisphereLerpLUTBuild(benchmark::State& state)
{
    // The same table object is rebuilt in every iteration, so from the second one on build starts
    // from an already filled table.
    HemisphereLerpLUT table;
    table.resolution = resolution;
    for (auto _ : state) {
        KELMIRO::decode::lerp_lut::build(table, directions());
        benchmark::DoNotOptimize(table.entries.data());
    }
    state.counters["directions"] = static_cast<double>(directions().size());
    state.counters["entries"] = static_cast<double>(table.entries.size());
}
BENCHMARK(BM_HemisphereLerpLUTBuild)->Unit(benchmark::kMillisecond);

void BM_QhullTriangulationOnly(benchmark::State& state)
{
    // Flattening happens before the loop, so only the two wrapper calls, triangulation and hull,
    // are timed.
    const std::vector<double> flat = flatDirections();
    std::vector<int> triangles;
    std::vector<int> edges;
    for (auto _ : state) {
        KELMIRO::utils::delaunayCospherical(flat, 2, triangles);
        KELMIRO::utils::convexHull(flat, 2, edges);
        benchmark::DoNotOptimize(triangles.data());
    }
}
BENCHMARK(BM_QhullTriangulationOnly)->Unit(benchmark::kMillisecond);

// Inside cells of the rings' hull only: the barycentric part of the build.
void BM_PlainBarycentricScan(benchmark::State& state)
{
    const std::vector<double> flat = flatDirections();
    std::vector<int> triangles;
    // Triangulated once outside the loop, so that the timing holds just the scan over the cells.
    KELMIRO::utils::delaunayCospherical(flat, 2, triangles);
    const int count = static_cast<int>(triangles.size() / 3);
    std::vector<std::array<float, 3>> weights;
    // Room for every cell, the upper bound. Together with clear(), which keeps the capacity, this
    // avoids any reallocation in the timed loop.
    weights.reserve(resolution * resolution);
    for (auto _ : state) {
        weights.clear();
        // Reset in each iteration so that every pass follows the same search path and does the
        // same work.
        int last = 0;
        for (int i = 0; i < resolution; ++i) {
            const double y = (i + 0.5) / resolution;
            for (int j = 0; j < resolution; ++j) {
                const double x = (j + 0.5) / resolution;
                // The unit square is mapped to -1..1 on both axes. Cells whose centre is on or
                // outside the unit circle, such as the corners, stand for no direction and get no
                // weights.
                if ((2 * x - 1) * (2 * x - 1) + (2 * y - 1) * (2 * y - 1) >= 1)
                    continue;
                for (int k = 0; k < count; ++k) {
                    // Neighbouring cells often share a triangle, so the search starts at the last
                    // hit and wraps round: with last = 5 and count = 8 it tries 5, 6, 7, 0 and so
                    // on up to 4.
                    const int t = (last + k) % count;
                    const double* p0 = &flat[2 * static_cast<std::size_t>(triangles[3 * t])];
                    const double* p1 = &flat[2 * static_cast<std::size_t>(triangles[3 * t + 1])];
                    const double* p2 = &flat[2 * static_cast<std::size_t>(triangles[3 * t + 2])];
                    const double e1x = p1[0] - p0[0], e1y = p1[1] - p0[1];
                    const double e2x = p2[0] - p0[0], e2y = p2[1] - p0[1];
                    const double cx = x - p0[0], cy = y - p0[1];
                    // Solves c = w1 * e1 + w2 * e2 by Cramer's rule. The sign of det cancels, so
                    // the winding of the triangle does not matter. For corners (0,0), (1,0), (0,1)
                    // and centre (0.25, 0.25), det is 1 and the weights are 0.5, 0.25 and 0.25.
                    const double det = e1x * e2y - e2x * e1y;
                    const double w1 = (cx * e2y - cy * e2x) / det;
                    const double w2 = (cy * e1x - cx * e1y) / det;
                    const double w0 = 1 - w1 - w2;
                    // The small negative margin keeps a centre on a shared edge from being refused
                    // by both triangles through rounding. The first match wins. A centre outside
                    // the hull tries every triangle, adds nothing and leaves last unchanged.
                    if (w0 >= -2.2e-15 && w1 >= -2.2e-15 && w2 >= -2.2e-15) {
                        weights.push_back({static_cast<float>(w0), static_cast<float>(w1), static_cast<float>(w2)});
                        last = t;
                        break;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(weights.data());
    }
    // Cells that found a triangle in the last pass; those outside the circle or the hull are not
    // counted.
    state.counters["resolved"] = static_cast<double>(weights.size());
}
BENCHMARK(BM_PlainBarycentricScan)->Unit(benchmark::kMillisecond);

// Built on the first call and shared by both lookup benchmarks, which call it before their timed
// loops.
HemisphereLerpLUT& builtTable()
{
    static HemisphereLerpLUT table = [] {
        HemisphereLerpLUT t;
        t.resolution = resolution;
        KELMIRO::decode::lerp_lut::build(t, directions());
        return t;
    }();
    return table;
}

void BM_LookupEveryCell(benchmark::State& state)
{
    const HemisphereLerpLUT& table = builtTable();
    for (auto _ : state) {
        // Summing one weight per cell gives every lookup a use, so the compiler cannot remove the
        // calls.
        float sum = 0;
        for (int i = 0; i < resolution; ++i)
            for (int j = 0; j < resolution; ++j)
                sum += KELMIRO::decode::lerp_lut::lookup(table, (j + 0.5f) / resolution, (i + 0.5f) / resolution)
                           .weights[0];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * resolution * resolution);
}
BENCHMARK(BM_LookupEveryCell)->Unit(benchmark::kMicrosecond);

void BM_DenseArrayEveryCell(benchmark::State& state)
{
    std::vector<std::uint8_t> indices;
    std::vector<float> weights;
    // Only the weights are read below, three per cell in row order; the indices are exported
    // because the call delivers both.
    KELMIRO::decode::lerp_lut::exportEntries(builtTable(), indices, weights);
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < resolution; ++i)
            for (int j = 0; j < resolution; ++j) {
                // Goes through the coordinate like a real lookup, so this conversion is timed too.
                // The centre of column 7 is 7.5 / 512, which scales back to 7.5 and truncates to
                // 7.
                const auto column = static_cast<int>(resolution * ((j + 0.5f) / resolution));
                const auto row = static_cast<int>(resolution * ((i + 0.5f) / resolution));
                sum += weights[3 * (static_cast<std::size_t>(row) * resolution + column)];
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * resolution * resolution);
}
BENCHMARK(BM_DenseArrayEveryCell)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
