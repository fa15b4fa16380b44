// Writing and reading 1 MiB of vertex positions as one compressed block of the
// scene-object stream, beside zlib's one-shot compress2 (level 5) and
// uncompress on the same bytes. The block adds its 10-byte header, the
// stream copies and, when reading, the length checks; the goal is a ratio of
// at most 1.1. The growing reader that the mesh record uses is timed too.
#include "mview/CompressedBlock.h"
#include "mview/StreamIO.h"
#include "mview/TriangleMesh.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <sstream>
#include <streambuf>
#include <vector>

namespace {

using KELMIRO::mview::Vec3;

// A smooth height field sampled on a grid, as a scanned surface would be.
const std::vector<Vec3>& vertexData()
{
    static const std::vector<Vec3> vertices = [] {
        std::vector<Vec3> v;
        const int columns = 296;
        for (int i = 0; v.size() < (1u << 20) / sizeof(Vec3); ++i) {
            const float x = static_cast<float>(i % columns) * 0.01f;
            const float y = static_cast<float>(i / columns) * 0.01f;
            v.push_back({x, y, 0.2f * std::sin(3.0f * x) * std::cos(2.0f * y)});
        }
        return v;
    }();
    return vertices;
}

int byteCount()
{
    return static_cast<int>(vertexData().size() * sizeof(Vec3));
}

// Writes into memory reserved once, so that growing a string is not timed.
class FixedOutputBuffer : public std::streambuf
{
public:
    explicit FixedOutputBuffer(std::size_t capacity) : bytes(capacity) { rewind(); }
    void rewind() { setp(bytes.data(), bytes.data() + bytes.size()); }

private:
    std::vector<char> bytes;
};

std::string writtenBlock()
{
    std::ostringstream out;
    KELMIRO::mview::writeCompressedBlock(out, vertexData().data(), byteCount());
    return out.str();
}

void BM_WriteCompressedBlock(benchmark::State& state)
{
    FixedOutputBuffer buffer(compressBound(byteCount()) + 64);
    std::ostream out(&buffer);
    for (auto _ : state) {
        buffer.rewind();
        KELMIRO::mview::writeCompressedBlock(out, vertexData().data(), byteCount());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * byteCount());
}

void BM_Compress2Level5(benchmark::State& state)
{
    std::vector<Bytef> destination(compressBound(byteCount()));
    for (auto _ : state) {
        uLongf length = destination.size();
        compress2(destination.data(), &length, reinterpret_cast<const Bytef*>(vertexData().data()), byteCount(), 5);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(state.iterations() * byteCount());
}

void BM_ReadCompressedBlock(benchmark::State& state)
{
    std::istringstream in(writtenBlock());
    std::vector<Vec3> destination(vertexData().size());
    for (auto _ : state) {
        in.clear();
        in.seekg(0);
        KELMIRO::mview::readCompressedBlock(in, destination.data(), byteCount());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * byteCount());
}

void BM_ReadCompressedBlockGrowing(benchmark::State& state)
{
    std::istringstream in(writtenBlock());
    for (auto _ : state) {
        in.clear();
        in.seekg(0);
        KELMIRO::mview::StreamReader reader(in);
        benchmark::DoNotOptimize(KELMIRO::mview::readCompressedBlock(reader, byteCount()));
    }
    state.SetBytesProcessed(state.iterations() * byteCount());
}

void BM_Uncompress(benchmark::State& state)
{
    // The block's data is exactly what compress2 makes at level 5.
    const std::string block = writtenBlock();
    const auto* compressed = reinterpret_cast<const Bytef*>(block.data() + 10);
    const uLong compressedLength = block.size() - 10;
    std::vector<Vec3> destination(vertexData().size());
    for (auto _ : state) {
        uLongf length = byteCount();
        uncompress(reinterpret_cast<Bytef*>(destination.data()), &length, compressed, compressedLength);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * byteCount());
}

BENCHMARK(BM_WriteCompressedBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compress2Level5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCompressedBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCompressedBlockGrowing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Uncompress)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
