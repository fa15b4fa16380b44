// The copy step's read sizing over a simulated source (each read takes a
// fixed latency plus its bytes at the bandwidth; simulated time, nothing
// sleeps), beside fixed 1 MiB reads of the same file. Counters, in simulated
// seconds: the copy's time with each and the longest single read, which is
// how long a stop may wait.

#include "postprocessing/ReadPieceSizing.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace {

using Libraries::Devices::Postprocessing::ReadPieceSizing;

struct CopyFigures
{
    double seconds = 0.0;
    double longestRead = 0.0;
    std::int64_t reads = 0;
};

// Reads `fileSize` bytes as the copy step does, the last read finding the end.
template <typename Sizing>
CopyFigures simulateCopy(Sizing& sizing, double latency, double bandwidth, std::size_t fileSize)
{
    CopyFigures figures;
    std::size_t copied = 0;
    for (;;) {
        const std::size_t got = std::min(sizing.next(), fileSize - copied);
        const double seconds = latency + static_cast<double>(got) / bandwidth;
        figures.seconds += seconds;
        figures.longestRead = std::max(figures.longestRead, seconds);
        ++figures.reads;
        if (got == 0)
            return figures;
        copied += got;
        sizing.measured(got,
                        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    }
}

struct FixedPieces
{
    std::size_t next() const { return ReadPieceSizing::largest; }
    void measured(std::size_t, std::chrono::nanoseconds) { }
};

// Arguments: latency in ms, bandwidth in kB/s, file size in KiB.
void BM_ReadPieceSizing(benchmark::State& state)
{
    const double latency = static_cast<double>(state.range(0)) / 1e3;
    const double bandwidth = static_cast<double>(state.range(1)) * 1e3;
    const std::size_t fileSize = static_cast<std::size_t>(state.range(2)) << 10;
    CopyFigures sized;
    for (auto _ : state) {
        ReadPieceSizing sizing;
        sized = simulateCopy(sizing, latency, bandwidth, fileSize);
        benchmark::DoNotOptimize(sized);
    }
    FixedPieces fixedPieces;
    const CopyFigures fixed = simulateCopy(fixedPieces, latency, bandwidth, fileSize);
    state.counters["copy_s"] = sized.seconds;
    state.counters["fixed_copy_s"] = fixed.seconds;
    state.counters["copy_ratio"] = sized.seconds / fixed.seconds;
    state.counters["longest_read_s"] = sized.longestRead;
    state.counters["fixed_longest_read_s"] = fixed.longestRead;
    state.counters["reads"] = static_cast<double>(sized.reads);
    state.counters["fixed_reads"] = static_cast<double>(fixed.reads);
}
// 20 kB/s copies 256 KiB (13 s); 100 MB/s copies 64 MiB, and 2 MiB to show
// what the first reads cost on a far share. Shares 1 s and 1.5 s away, where
// every read takes over a second whatever its size, copy 16 MiB at 50 MB/s
// and 256 KiB at 20 kB/s.
BENCHMARK(BM_ReadPieceSizing)
    ->ArgNames({"latency_ms", "kB_per_s", "KiB"})
    ->Args({0, 20, 256})
    ->Args({50, 20, 256})
    ->Args({240, 20, 256})
    ->Args({0, 100'000, 64 << 10})
    ->Args({50, 100'000, 64 << 10})
    ->Args({240, 100'000, 64 << 10})
    ->Args({240, 100'000, 2 << 10})
    ->Args({1000, 20, 256})
    ->Args({1500, 20, 256})
    ->Args({1000, 50'000, 16 << 10})
    ->Args({1500, 50'000, 16 << 10});

} // namespace

BENCHMARK_MAIN();
