// Writing and reading a 4096 x 4096 x 3 float dataset through the Ymf layer,
// beside the same transfers with plain HDF5 calls and the same storage: one
// chunk of the whole dataset, shuffle and deflate at level 1 (a new file's
// compression), fill values at allocation, format bounds 1.8. The Ymf
// transfers run at the project's thread count (NUMBER_OF_PROCESSORS, the
// benchmark argument: 8 is the goal setting, 1 shows the cost on one core);
// plain HDF5 filters on one thread whatever it is set to. Times are wall
// times; on a shared machine the scheduler (autogroup: one share per
// session) can hold a process to a core or two whatever its thread count.
// Beside them, the chunk's zlib stream inflated by zlib and by libdeflate,
// the decoder of the Ymf read. Last, a 16 MiB dataset stored in 1 KiB chunks
// and read chunk by chunk from a warm cache, through the Ymf file's driver
// (which reads a stable image of a file opened read-only) and through
// HDF5's own POSIX driver, with HDF5's chunk cache on and off.

#include "ymf/core/YmfBaseNode.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/detail/ChunkCodec.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem/operations.hpp>
#include <hdf5.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr hsize_t height = 4096;
constexpr hsize_t width = 4096;
constexpr hsize_t channels = 3;
constexpr hsize_t dims[3] = {height, width, channels};
constexpr std::size_t count = height * width * channels;

// Smooth image content with some fine detail, compressible like a texture.
const std::vector<float>& pixels()
{
    static const std::vector<float> values = [] {
        std::vector<float> result(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t pixel = i / channels;
            const float x = float(pixel % width) / width;
            const float y = float(pixel / width) / height;
            result[i] = 0.5f + 0.4f * std::sin(6.0f * x + float(i % channels)) * std::cos(4.0f * y) +
                        0.01f * float((i * 2654435761u) % 97) / 97.0f;
        }
        return result;
    }();
    return values;
}

// Sets the project's thread count for the lifetime of a benchmark.
class ThreadCountSetting
{
public:
    explicit ThreadCountSetting(std::int64_t threads)
    {
        ::setenv("NUMBER_OF_PROCESSORS", std::to_string(threads).c_str(), 1);
    }
    ~ThreadCountSetting() { ::unsetenv("NUMBER_OF_PROCESSORS"); }
    ThreadCountSetting(const ThreadCountSetting&) = delete;
    ThreadCountSetting& operator=(const ThreadCountSetting&) = delete;
};

class TemporaryFile
{
public:
    TemporaryFile()
        : path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("ymf-bench-%%%%%%%%.h5"))
    {
    }
    ~TemporaryFile()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove(path, ignored);
    }
    boost::filesystem::path path;
};

void writeThroughYmf(const boost::filesystem::path& path)
{
    ymf::YmfFile file(vk::widePath(path), true, false, true);
    if (!file.isOpen())
        throw std::runtime_error("Ymf file not open");
    ymf::YmfBaseNode* node = file.getRoot()->createChild("n", ymf::YmfRegularNode::typeName(), true);
    node->writeDataset("data", pixels().data(), H5T_NATIVE_FLOAT, sizeof(float), 3, dims);
    file.close();
}

void writeThroughHdf5(const boost::filesystem::path& path)
{
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_libver_bounds(access, H5F_LIBVER_V18, H5F_LIBVER_V18);
    H5Pset_fclose_degree(access, H5F_CLOSE_STRONG);
    const hid_t file = H5Fcreate(path.string().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
    H5Pclose(access);
    const hid_t groupCreation = H5Pcreate(H5P_GROUP_CREATE);
    H5Pset_link_creation_order(groupCreation, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    const hid_t group = H5Gcreate2(file, "n", H5P_DEFAULT, groupCreation, H5P_DEFAULT);
    H5Pclose(groupCreation);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_shuffle(creation);
    H5Pset_deflate(creation, 1);
    H5Pset_chunk(creation, 3, dims);
    H5Pset_fill_time(creation, H5D_FILL_TIME_ALLOC);
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t dataset = H5Dcreate2(group, "data", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, creation, H5P_DEFAULT);
    H5Dwrite(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, pixels().data());
    H5Dclose(dataset);
    H5Sclose(space);
    H5Pclose(creation);
    H5Gclose(group);
    H5Fclose(file);
}

void BM_WriteThroughYmf(benchmark::State& state)
{
    const ThreadCountSetting threads(state.range(0));
    TemporaryFile file;
    pixels();
    for (auto _ : state)
        writeThroughYmf(file.path);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(count * sizeof(float)));
}

void BM_WriteThroughPlainHdf5(benchmark::State& state)
{
    TemporaryFile file;
    pixels();
    for (auto _ : state)
        writeThroughHdf5(file.path);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(count * sizeof(float)));
}

void BM_ReadThroughYmf(benchmark::State& state)
{
    const ThreadCountSetting threads(state.range(0));
    TemporaryFile file;
    writeThroughYmf(file.path);
    std::vector<float> values(count);
    for (auto _ : state) {
        ymf::YmfFile ymfFile(vk::widePath(file.path), false, true, true);
        ymf::YmfBaseNode* node = ymfFile.getRoot() ? ymfFile.getRoot()->getChild("n") : nullptr;
        if (!node || !node->readDataset("data", values.data(), count, H5T_NATIVE_FLOAT))
            state.SkipWithError("Ymf read failed");
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(count * sizeof(float)));
}

void BM_ReadThroughPlainHdf5(benchmark::State& state)
{
    // The same file as the Ymf read: both read one stored dataset.
    TemporaryFile file;
    writeThroughYmf(file.path);
    std::vector<float> values(count);
    for (auto _ : state) {
        const hid_t handle = H5Fopen(file.path.string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        const hid_t dataset = H5Dopen2(handle, "n/data", H5P_DEFAULT);
        if (H5Dread(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
            state.SkipWithError("HDF5 read failed");
        benchmark::DoNotOptimize(values.data());
        H5Dclose(dataset);
        H5Fclose(handle);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(count * sizeof(float)));
}

constexpr hsize_t smallChunk = 256; // floats: 1 KiB
constexpr hsize_t smallChunkValues = hsize_t(16) << 18; // 16 MiB of floats

// A Ymf file whose node "n" holds "data" in 1 KiB chunks, uncompressed.
void writeSmallChunks(const boost::filesystem::path& path)
{
    ymf::YmfFile file(vk::widePath(path), true, false, true);
    if (!file.isOpen())
        throw std::runtime_error("Ymf file not open");
    ymf::YmfBaseNode* node = file.getRoot()->createChild("n", ymf::YmfRegularNode::typeName(), true);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(creation, 1, &smallChunk);
    const hid_t space = H5Screate_simple(1, &smallChunkValues, nullptr);
    const hid_t dataset =
        H5Dcreate2(node->getGroupId(), "data", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, creation, H5P_DEFAULT);
    if (dataset < 0 || H5Dwrite(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, pixels().data()) < 0)
        throw std::runtime_error("dataset not written");
    H5Dclose(dataset);
    H5Sclose(space);
    H5Pclose(creation);
    file.close();
}

// Reads the dataset one chunk at a time; false on a failed read.
bool readSmallChunks(hid_t file, bool chunkCache, std::vector<float>& values)
{
    const hid_t access = H5Pcreate(H5P_DATASET_ACCESS);
    if (!chunkCache)
        H5Pset_chunk_cache(access, 0, 0, 1.0);
    const hid_t dataset = H5Dopen2(file, "n/data", access);
    H5Pclose(access);
    const hid_t fileSpace = H5Dget_space(dataset);
    const hid_t memorySpace = H5Screate_simple(1, &smallChunk, nullptr);
    bool read = dataset >= 0;
    for (hsize_t start = 0; read && start < smallChunkValues; start += smallChunk) {
        H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, &start, nullptr, &smallChunk, nullptr);
        read = H5Dread(dataset, H5T_NATIVE_FLOAT, memorySpace, fileSpace, H5P_DEFAULT, values.data() + start) >= 0;
    }
    H5Sclose(memorySpace);
    H5Sclose(fileSpace);
    H5Dclose(dataset);
    return read;
}

void BM_ChunkReadsThroughYmf(benchmark::State& state)
{
    TemporaryFile file;
    writeSmallChunks(file.path);
    std::vector<float> values(smallChunkValues);
    for (auto _ : state) {
        ymf::YmfFile ymfFile(vk::widePath(file.path), false, true, true);
        if (!ymfFile.isOpen() || !readSmallChunks(ymfFile.getFileId(), state.range(0) != 0, values))
            state.SkipWithError("Ymf read failed");
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(smallChunkValues * sizeof(float)));
}

void BM_ChunkReadsThroughPlainHdf5(benchmark::State& state)
{
    TemporaryFile file;
    writeSmallChunks(file.path);
    std::vector<float> values(smallChunkValues);
    for (auto _ : state) {
        const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
        H5Pset_fclose_degree(access, H5F_CLOSE_STRONG);
        const hid_t handle = H5Fopen(file.path.string().c_str(), H5F_ACC_RDONLY, access);
        H5Pclose(access);
        if (handle < 0 || !readSmallChunks(handle, state.range(0) != 0, values))
            state.SkipWithError("HDF5 read failed");
        benchmark::DoNotOptimize(values.data());
        H5Fclose(handle);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(smallChunkValues * sizeof(float)));
}

// The shuffled values as the dataset's deflate filter sees them, in one zlib
// stream at level 1.
const std::vector<unsigned char>& chunkStream()
{
    static const std::vector<unsigned char> stream = [] {
        ymf::detail::ChunkCodecSettings settings;
        settings.threads = 8;
        const ymf::detail::DeflatedChunk chunk =
            ymf::detail::shuffleAndDeflate(pixels().data(), count * sizeof(float), sizeof(float), 1, settings);
        return std::vector<unsigned char>(chunk.data(), chunk.data() + chunk.size);
    }();
    return stream;
}

void BM_InflateWithZlib(benchmark::State& state)
{
    const std::vector<unsigned char>& stream = chunkStream();
    std::vector<unsigned char> out(count * sizeof(float));
    for (auto _ : state) {
        uLongf length = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())) != Z_OK)
            state.SkipWithError("zlib inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}

void BM_InflateWithLibdeflate(benchmark::State& state)
{
    const std::vector<unsigned char>& stream = chunkStream();
    std::vector<unsigned char> out(count * sizeof(float));
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        if (libdeflate_zlib_decompress(decompressor, stream.data(), stream.size(), out.data(), out.size(), nullptr) !=
            LIBDEFLATE_SUCCESS)
            state.SkipWithError("libdeflate inflate failed");
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(decompressor);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size()));
}

BENCHMARK(BM_WriteThroughYmf)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_WriteThroughPlainHdf5)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReadThroughYmf)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_ReadThroughPlainHdf5)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ChunkReadsThroughYmf)
    ->ArgName("chunkCache")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK(BM_ChunkReadsThroughPlainHdf5)
    ->ArgName("chunkCache")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK(BM_InflateWithZlib)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_InflateWithLibdeflate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
