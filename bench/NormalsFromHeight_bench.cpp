// Normals from a 4096 x 4096 height map through the SVBRDF importer base
// (read the height level, finite differences, store the normal map) beside
// a hand-inlined loop of the same differences over plain arrays that also
// allocates its result and copies it once, as storing a map does.

#include <benchmark/benchmark.h>

#include "import/SvbrdfImporter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Times two ways of turning one synthetic height field into unit normals. Both benchmarks fill the
// field from heightAt before the timed loop, so they work on equal heights and only the normal
// computation is measured. The importer run needs writeHeightMap first, because
// computeNormalMapFromHeight is given no heights and works from what the importer holds. The plain
// run packs its rows, with element y * side + x for a height and three consecutive floats for a
// normal.
constexpr std::uint64_t side = 4096;
constexpr double physicalSize[2] = {40.0, 40.0};

float heightAt(std::uint64_t x, std::uint64_t y)
{
    return 0.01f * std::sin(0.013f * static_cast<float>(x)) * std::cos(0.007f * static_cast<float>(y));
}

class Importer : public KELMIRO::import::SvbrdfImporter
{
public:
    Importer()
        : SvbrdfImporter(L"bench")
    {
    }
    using SvbrdfImporter::computeNormalMapFromHeight;
    using SvbrdfImporter::writeHeightMap;
    bool fillMetaData(ymf::YmfDocEntry&, KELMIRO::import::MetaDataImportCallback&) override { return true; }
    bool collectResources(ymf::YmfMaterialNode&, KELMIRO::utils::ProgressListener*) override { return true; }
};

void ComputeNormalMapFromHeight(benchmark::State& state)
{
    Importer importer;
    Importer::Image heights(side, side, 1, 1);
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x)
            heights.data()[y * side + x] = heightAt(x, y);
    importer.writeHeightMap(heights, ymf::TextureOrigin::TOP_LEFT, physicalSize);
    for (auto _ : state) {
        importer.computeNormalMapFromHeight(ymf::TextureOrigin::TOP_LEFT, nullptr);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ComputeNormalMapFromHeight)->Unit(benchmark::kMillisecond)->UseRealTime();

void HandInlinedNormals(benchmark::State& state)
{
    std::vector<float> heights(side * side);
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x)
            heights[y * side + x] = heightAt(x, y);
    std::vector<float> stored;
    const float pixelWidth = static_cast<float>(physicalSize[0] / static_cast<double>(side));
    for (auto _ : state) {
        std::vector<float> normals(side * side * 3);
        const std::uint64_t w = side, h = side;
        for (std::uint64_t y = 0; y < h; ++y) {
            const float* row = heights.data() + y * w;
            // Neighbours are clamped to the map: at y = 0 up is row 0 itself and down is row 1,
            // one pixel apart instead of two. yScale doubles that difference to match the inner
            // rows, as the x == 0 case does for dx.
            const float* up = heights.data() + (y > 0 ? y - 1 : 0) * w;
            const float* down = heights.data() + std::min(y + 1, h - 1) * w;
            const float yScale = (y == 0 || y == h - 1) ? 2.0f : 1.0f;
            float* out = normals.data() + y * w * 3;
            for (std::uint64_t x = 0; x < w; ++x) {
                float dx = row[std::min(x + 1, w - 1)] - row[x > 0 ? x - 1 : 0];
                if (x == 0 || x == w - 1)
                    dx *= 2.0f;
                const float dy = (down[x] - up[x]) * yScale;
                // The slopes stay undivided: a difference over two pixels is paired with z = 2 *
                // 40 / 4096 = 0.01953125, which gives the same direction as dividing by the
                // distance. The x extent serves both axes because the two extents are equal.
                const float n0 = -dx, n1 = dy, n2 = 2.0f * pixelWidth;
                const float length = std::sqrt(n0 * n0 + n1 * n1 + n2 * n2);
                const float inverse = length != 0.0f ? 1.0f / length : 1.0f;
                out[3 * x] = n0 * inverse;
                out[3 * x + 1] = n1 * inverse;
                out[3 * x + 2] = n2 * inverse;
            }
        }
        // After the first iteration stored already has the capacity, so later copies need no
        // allocation of their own.
        stored = normals;
        benchmark::DoNotOptimize(stored.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(HandInlinedNormals)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
