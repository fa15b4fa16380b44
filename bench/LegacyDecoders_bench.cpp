// Loading a 64 MB synthesized DFMF file through the decoder wrapper beside
// one std::ifstream::read of the same bytes (into new memory, and into memory
// already touched), and evaluation of DFMF and BWF
// files with 36 components beside a hand-inlined half-float dot-product loop
// over the same rows, weights and counts (nine direction pairs, three bands).
#include "legacy/btfdecode/Bwf.h"
#include "legacy/btfdecode/DecoderT.h"
#include "legacy/btfdecode/Dfmf.h"
#include "legacy/btfdecode/Factorization.h"
#include "legacy/testing/LegacyFileWriter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

using namespace KELMIRO::legacy;
using testing::BlockLayout;
using testing::ByteWriter;

// The remainder runs from 0 to 96, so values lie between about -0.03 and 0.066, with both signs
// present. Row 2, component 3 gives 14 + 39 = 53, hence 0.023. There is no random state, so every
// run writes the same matrices.
float pattern(std::uint32_t row, std::uint32_t component)
{
    return 0.001f * static_cast<float>((row * 7 + component * 13) % 97) - 0.03f;
}

// Removed at exit.
struct TemporaryFile
{
    std::filesystem::path path;
    ~TemporaryFile() { std::filesystem::remove(path); }
};

// 512 x 512 texels, 9 views and 9 lights, 40 half components in every band:
// 3 x 512 x 512 x 40 x 2 bytes, about 64 MB.
const TemporaryFile& largeDfmf()
{
    // Built on the first call and kept until exit. The library may call a benchmark function
    // several times while it settles the iteration count, so without the static each call would
    // write the file again.
    static const TemporaryFile file = [] {
        btfdecode::dfmf probe;
        testing::DfmfLayout layout;
        const auto directions = testing::ring(8, 0.6f, true);
        layout.container.views = testing::sameLights(directions, directions);
        layout.container.width = 512;
        layout.container.height = 512;
        layout.storedComponents = 40;
        // The row counts must agree with the container set up above: 81 is 9 views times 9 lights,
        // and 512 * 512 is one row per texel.
        for (BlockLayout& block : layout.blocks)
            block = {2, 40, 81, 512 * 512, pattern, pattern};
        ByteWriter out;
        writeDfmf(out, layout);
        // The process id keeps two runs at the same time from writing or removing each other's
        // file.
        TemporaryFile temporary{std::filesystem::temp_directory_path() /
                                ("legacy-bench-" + std::to_string(::getpid()) + ".dfmf")};
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a caller asks for its size or reads it.
        std::ofstream(temporary.path, std::ios::binary) << out.bytes();
        return temporary;
    }();
    return file;
}

void BM_DfmfLoad(benchmark::State& state)
{
    // Fetching the path here creates the file before the timed loop starts.
    const std::wstring path = largeDfmf().path.wstring();
    for (auto _ : state) {
        // A new decoder for each iteration, so the timing includes allocating its matrices and
        // freeing them again.
        btfdecode::DecoderT<btfdecode::dfmf> decoder;
        if (!decoder.load(path, 0, nullptr))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(decoder.decoder().blocks[0].second.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(largeDfmf().path)));
}
// Wall-clock time sets the iteration count and the byte rate here. The two baselines below keep
// the default, the main thread's CPU time, so compare the Time column rather than the rates.
BENCHMARK(BM_DfmfLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DfmfLoadBaselineIfstreamRead(benchmark::State& state)
{
    const auto size = std::filesystem::file_size(largeDfmf().path);
    for (auto _ : state) {
        // New memory each time, as the decoder's matrices are; not cleared.
        const std::unique_ptr<char[]> bytes(new char[size]);
        // Opening and closing the stream is part of the timed work.
        std::ifstream stream(largeDfmf().path, std::ios::binary);
        stream.read(bytes.get(), static_cast<std::streamsize>(size));
        benchmark::DoNotOptimize(bytes.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_DfmfLoadBaselineIfstreamRead)->Unit(benchmark::kMillisecond);

// The same read into memory allocated and touched once: the copy alone,
// without the page faults that fresh memory costs inside the read.
void BM_DfmfLoadBaselineIfstreamReadWarmBuffer(benchmark::State& state)
{
    const auto size = std::filesystem::file_size(largeDfmf().path);
    // The vector zeroes its bytes on construction, which touches every page before the timing
    // begins.
    std::vector<char> bytes(size);
    for (auto _ : state) {
        std::ifstream stream(largeDfmf().path, std::ios::binary);
        stream.read(bytes.data(), static_cast<std::streamsize>(size));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_DfmfLoadBaselineIfstreamReadWarmBuffer)->Unit(benchmark::kMillisecond);

// One benchmark iteration runs this whole batch, so the reported time covers 1024 evaluations,
// while items per second counts single ones.
constexpr int kQueries = 1024;

// Texture positions and (theta, phi) pairs inside the measured rings.
struct Queries
{
    // Parallel arrays: index i in all four makes up one query, so they must grow together.
    std::vector<float> u, v;
    std::vector<std::array<float, 2>> view, light;
};

const Queries& queries()
{
    static const Queries q = [] {
        Queries result;
        // The fixed seed and the single shared instance give the decoders and their baselines the
        // same queries.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int i = 0; i < kQueries; ++i) {
            result.u.push_back(unit(random));
            result.v.push_back(unit(random));
            // Theta stays below 0.5, short of the 0.6 given to ring, and phi stops just short of a
            // full turn.
            result.view.push_back({0.5f * unit(random), 6.28f * unit(random)});
            result.light.push_back({0.5f * unit(random), 6.28f * unit(random)});
        }
        return result;
    }();
    return q;
}

// 64 x 64 texels, 9 views and 9 lights, 36 components; the BWF in 4 x 4
// clusters.
const btfdecode::dfmf& evaluationDfmf()
{
    static const auto decoder = [] {
        testing::DfmfLayout layout;
        const auto directions = testing::ring(8, 0.6f, true);
        layout.container.views = testing::sameLights(directions, directions);
        layout.container.width = 64;
        layout.container.height = 64;
        layout.container.xml = testing::renderQualityHeader(1);
        layout.storedComponents = 36;
        for (BlockLayout& block : layout.blocks)
            block = {2, 36, 81, 64 * 64, pattern, pattern};
        ByteWriter out;
        writeDfmf(out, layout);
        // The bytes are loaded from memory, so no file is written for the evaluation benchmarks.
        std::istringstream stream(out.bytes());
        auto loaded = std::make_unique<btfdecode::dfmf>();
        loaded->load(stream, L"bench.dfmf", 0, nullptr, 1.0f);
        return loaded;
    }();
    return *decoder;
}

const btfdecode::bwf& evaluationBwf()
{
    static const auto decoder = [] {
        testing::BwfLayout layout;
        const auto directions = testing::ring(8, 0.6f, true);
        layout.container.views = testing::sameLights(directions, directions);
        layout.container.width = 64;
        layout.container.height = 64;
        layout.storedComponents = 36;
        layout.spatialClusters = 4;
        layout.angularClusters = 4;
        for (auto& band : layout.bands) {
            // Texels are dealt out to the four clusters in turn. Texel 133 goes to cluster 1, row
            // 33, and the last one, 4095, to cluster 3, row 1023, so each cluster holds exactly
            // 1024 rows.
            for (std::uint32_t t = 0; t < 64 * 64; ++t) {
                band.spatialCluster.push_back(t % 4);
                band.spatialRow.push_back(t / 4);
            }
            // 81 pairs do not divide evenly by four: pair 80 lands in cluster 0, row 20. Cluster 0
            // therefore has 21 rows and the others 20.
            for (std::uint32_t p = 0; p < 81; ++p) {
                band.angularCluster.push_back(p % 4);
                band.angularRow.push_back(p / 4);
            }
            // One block for each of the 4 x 4 cluster combinations. All are sized for the largest
            // angular cluster, 21 rows, so the last angular row goes unused in clusters 1 to 3.
            for (int b = 0; b < 16; ++b)
                band.blocks.push_back({2, 36, 21, 1024, pattern, pattern});
        }
        ByteWriter out;
        writeBwf(out, layout);
        std::istringstream stream(out.bytes());
        auto loaded = std::make_unique<btfdecode::bwf>();
        loaded->load(stream, L"bench.bwf", 0, nullptr, 1.0f);
        return loaded;
    }();
    return *decoder;
}

template <class Decoder>
void evaluateAll(benchmark::State& state, const Decoder& decoder)
{
    const Queries& q = queries();
    for (auto _ : state) {
        for (int i = 0; i < kQueries; ++i) {
            float rgb[3];
            // pairsOf passes the same closing 2 to lookupDirection; keep the two equal when
            // changing either, or the baseline may no longer use the decoder's rows.
            decoder.evaluateCoords(rgb, nullptr, q.view[i].data(), q.light[i].data(), q.u[i], q.v[i], false, 2);
            benchmark::DoNotOptimize(rgb);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kQueries);
}

// One evaluation's arithmetic, its rows found beforehand: nine weighted
// pairs of rows, per band a dot product of `counts[b]` halves.
struct Pair
{
    // The row pointers refer to memory owned by the decoder and stay valid because the evaluation
    // decoders live until exit. `first` is the row of the direction pair, `second` that of the
    // texel.
    float weight;
    std::array<const vk::half*, 3> first, second;
};

// Each row must hold at least counts[b] halves. With 36 in every band, one query costs 9 x 3 x 36
// = 972 multiply-adds, each converting two halves to float.
void dotProductBaseline(benchmark::State& state, const std::vector<std::array<Pair, 9>>& pairs,
                        const std::array<std::uint32_t, 3>& counts)
{
    for (auto _ : state) {
        for (const auto& query : pairs) {
            float sums[3] = {0.0f, 0.0f, 0.0f};
            for (const Pair& pair : query) {
                for (int b = 0; b < 3; ++b) {
                    float dot = 0.0f;
                    for (std::uint32_t k = 0; k < counts[b]; ++k)
                        dot += static_cast<float>(pair.first[b][k]) * static_cast<float>(pair.second[b][k]);
                    sums[b] += pair.weight * dot;
                }
            }
            benchmark::DoNotOptimize(sums);
        }
    }
    // Counts kQueries rather than pairs.size(), so the caller must pass exactly that many entries,
    // as pairsOf returns.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kQueries);
}

// The rows and weights the decoder's evaluation reads for every query.
template <class RowsOf>
std::vector<std::array<Pair, 9>> pairsOf(const KELMIRO::utils::HemisphereLerpLUT& viewTable,
                                         const KELMIRO::utils::HemisphereLerpLUT& lightTable, RowsOf rowsOf)
{
    // Runs before the timed loop, so the direction lookups and index arithmetic are charged to the
    // decoder's side but not to the baseline.
    const Queries& q = queries();
    std::vector<std::array<Pair, 9>> result(kQueries);
    for (int i = 0; i < kQueries; ++i) {
        const auto views = btfdecode::lookupDirection(viewTable, q.view[i].data(), 2);
        const auto lights = btfdecode::lookupDirection(lightTable, q.light[i].data(), 2);
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                // Three views by three lights fill the nine slots: a = 2, b = 1 goes to slot 7.
                // Here b counts lights, not bands as in dotProductBaseline.
                Pair& pair = result[i][a * 3 + b];
                pair.weight = views.weights[a] * lights.weights[b];
                // The callback fills in the row pointers only; the weight is already set.
                rowsOf(q.u[i], q.v[i], views.indices[a], lights.indices[b], pair);
            }
        }
    }
    return result;
}

void BM_DfmfEvaluateCoords36(benchmark::State& state)
{
    evaluateAll(state, evaluationDfmf());
}
BENCHMARK(BM_DfmfEvaluateCoords36);

void BM_DfmfEvaluateBaselineHalfDot(benchmark::State& state)
{
    const btfdecode::dfmf& d = evaluationDfmf();
    const auto pairs = pairsOf(d.viewTable, d.lightTable, [&](float u, float v, std::uint32_t view,
                                                               std::uint32_t light, Pair& pair) {
        // Texels are numbered row by row: row 2, column 5 at width 64 is texel 133. Widening the
        // first factor makes the product 64-bit.
        const std::uint64_t texel = std::uint64_t{btfdecode::texelRow(v, d.container.height)} * d.container.width +
                                    btfdecode::texelColumn(u, d.container.width);
        // Lights vary fastest: view 3 and light 4 of nine give pair 31.
        const std::uint64_t p = std::uint64_t{view} * d.container.lightDirections.size() + light;
        for (int b = 0; b < 3; ++b) {
            pair.first[b] = d.blocks[b].firstRow(p);
            pair.second[b] = d.blocks[b].secondRow(texel);
        }
    });
    dotProductBaseline(state, pairs, d.componentCount);
}
BENCHMARK(BM_DfmfEvaluateBaselineHalfDot);

void BM_BwfEvaluateCoords36(benchmark::State& state)
{
    evaluateAll(state, evaluationBwf());
}
BENCHMARK(BM_BwfEvaluateCoords36);

void BM_BwfEvaluateBaselineHalfDot(benchmark::State& state)
{
    const btfdecode::bwf& d = evaluationBwf();
    const auto pairs = pairsOf(d.viewTable, d.lightTable, [&](float u, float v, std::uint32_t view,
                                                               std::uint32_t light, Pair& pair) {
        const std::uint64_t texel = std::uint64_t{btfdecode::texelRow(v, d.container.height)} * d.container.width +
                                    btfdecode::texelColumn(u, d.container.width);
        const std::uint64_t p = std::uint64_t{view} * d.container.lightDirections.size() + light;
        // Blocks are ordered by spatial cluster first. Texel 133 (cluster 1) and pair 31 (cluster
        // 3) select block 1 * 4 + 3 = 7. One index serves all bands, which fits the layout above,
        // where every band gets the same cluster tables.
        const std::uint64_t block = std::uint64_t{d.spatialCluster[texel]} * d.angularClusterCount + d.angularCluster[p];
        for (int b = 0; b < 3; ++b) {
            // Rows are numbered within the cluster, not over the whole texture or all pairs: pair
            // 31 is row 7 here, and texel 133 is row 33 below.
            pair.first[b] = d.blocks[b][block].firstRow(d.angularRow[p]);
            pair.second[b] = d.blocks[b][block].secondRow(d.spatialRow[texel]);
        }
    });
    dotProductBaseline(state, pairs, d.componentCount);
}
BENCHMARK(BM_BwfEvaluateBaselineHalfDot);

} // namespace

// Supplies main, which runs the benchmarks registered above. The test data is built on first use,
// so a filter that leaves out the load benchmarks also avoids writing the large file.
BENCHMARK_MAIN();
