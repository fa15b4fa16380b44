// writeDpvfChunks of a per-view factorisation (4 views x 3 channels, factor
// records of 40000 x 8 and 150 x 8 halves) into a new Ymf file, beside the
// same matrices widened by an Imath loop and written with plain HDF5 calls
// and the same storage: the 40000-row matrices one chunk of the whole
// dataset with shuffle and deflate at level 1 (a new file's compression) and
// fill values at allocation, the 150-row ones compact (below the Ymf
// layer's 30 KiB limit), format bounds 1.8. File creation is not timed;
// closing, which flushes, is. Goal: at most 1.2 times the baseline, read off
// the alternated run's "ratio".
#include "import/BtfChunkStorage.h"

#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem/operations.hpp>
#include <hdf5.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KELMIRO::decode::FactorizedBtfData;
using KELMIRO::import::PvfDecoder;

constexpr int views = 4;
constexpr std::uint64_t spatialRows = 40000;
constexpr std::uint64_t angularRows = 150;
constexpr std::uint64_t components = 8;

FactorizedBtfData block(int seed)
{
    FactorizedBtfData result;
    result.firstRows = spatialRows;
    result.secondRows = angularRows;
    result.componentCount = components;
    result.first.resize(spatialRows * components);
    result.second.resize(angularRows * components);
    for (std::size_t i = 0; i < result.first.size(); ++i)
        result.first[i] = vk::half(std::sin(0.001f * static_cast<float>(i) + static_cast<float>(seed)));
    for (std::size_t i = 0; i < result.second.size(); ++i)
        result.second[i] = vk::half(std::cos(0.01f * static_cast<float>(i) + static_cast<float>(seed)));
    return result;
}

const PvfDecoder& decoder()
{
    static const std::unique_ptr<PvfDecoder> instance = [] {
        auto made = std::make_unique<PvfDecoder>();
        auto& pvf = made->decoder();
        pvf.container.width = 200;
        pvf.container.height = 200;
        pvf.decorrelation = 1;
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < views; ++v)
                pvf.blocks[static_cast<std::size_t>(c)].push_back(block(10 * v + c));
        return made;
    }();
    return *instance;
}

class TemporaryFile
{
public:
    TemporaryFile()
        : path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("btf-bench-%%%%%%%%.ymf"))
    {
    }
    ~TemporaryFile()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove(path, ignored);
    }
    boost::filesystem::path path;
};

using Clock = std::chrono::steady_clock;

// The writer's time for one new file: creating the file and the
// representation is not counted, closing it is.
double writeThroughYmf(const boost::filesystem::path& path)
{
    auto file = std::make_unique<ymf::YmfFile>(vk::widePath(path), true, false, true);
    ymf::YmfMaterialNode* material = file->isOpen() ? file->getMaterials(true)->create("M", false) : nullptr;
    auto* representation = material ? dynamic_cast<ymf::YmfDpvfNode*>(
                               material->getOrCreateRepresentations(true)->appendOfType(ymf::YmfDpvfNode::typeName()))
                                    : nullptr;
    if (representation == nullptr)
        throw std::runtime_error("Ymf file not made");
    const auto start = Clock::now();
    if (!KELMIRO::import::writeDpvfChunks(*representation, decoder(), nullptr))
        throw std::runtime_error("writeDpvfChunks failed");
    file->close();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeMatrix(hid_t group, const char* name, const std::vector<vk::half>& halves, hsize_t rows,
                 std::vector<float>& buffer)
{
    // Each half widened through Imath's table; assign does not zero a grown
    // buffer first, as resize would.
    buffer.assign(halves.begin(), halves.end());
    const hsize_t dims[2] = {rows, components};
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    if (buffer.size() * sizeof(float) < 30720) {
        H5Pset_layout(creation, H5D_COMPACT);
    } else {
        H5Pset_shuffle(creation);
        H5Pset_deflate(creation, 1);
        H5Pset_chunk(creation, 2, dims);
        H5Pset_fill_time(creation, H5D_FILL_TIME_ALLOC);
    }
    const hid_t space = H5Screate_simple(2, dims, nullptr);
    const hid_t dataset = H5Dcreate2(group, name, H5T_NATIVE_FLOAT, space, H5P_DEFAULT, creation, H5P_DEFAULT);
    H5Dwrite(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data());
    H5Dclose(dataset);
    H5Sclose(space);
    H5Pclose(creation);
}

// The same matrices and groups with plain HDF5; the file is made untimed.
double writeThroughPlainHdf5(const boost::filesystem::path& path)
{
    const auto& pvf = decoder().decoder();
    std::vector<float> buffer;
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_libver_bounds(access, H5F_LIBVER_V18, H5F_LIBVER_V18);
    H5Pset_fclose_degree(access, H5F_CLOSE_STRONG);
    const hid_t file = H5Fcreate(path.string().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
    H5Pclose(access);
    const hid_t groupCreation = H5Pcreate(H5P_GROUP_CREATE);
    H5Pset_link_creation_order(groupCreation, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);
    const hid_t chunks = H5Gcreate2(file, "Chunks", H5P_DEFAULT, groupCreation, H5P_DEFAULT);
    const auto start = Clock::now();
    int index = 0;
    for (int v = 0; v < views; ++v) {
        for (int c = 0; c < 3; ++c) {
            const FactorizedBtfData& data = pvf.blocks[static_cast<std::size_t>(c)][static_cast<std::size_t>(v)];
            const hid_t chunk
                = H5Gcreate2(chunks, std::to_string(index++).c_str(), H5P_DEFAULT, groupCreation, H5P_DEFAULT);
            writeMatrix(chunk, "MatrixU", data.second, data.secondRows, buffer);
            writeMatrix(chunk, "MatrixSxV", data.first, data.firstRows, buffer);
            H5Gclose(chunk);
        }
    }
    H5Pclose(groupCreation);
    H5Gclose(chunks);
    H5Fclose(file);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_WriteDpvfChunks(benchmark::State& state)
{
    TemporaryFile temporary;
    decoder();
    for (auto _ : state)
        state.SetIterationTime(writeThroughYmf(temporary.path));
}

void BM_ImathLoopAndPlainHdf5(benchmark::State& state)
{
    TemporaryFile temporary;
    decoder();
    for (auto _ : state)
        state.SetIterationTime(writeThroughPlainHdf5(temporary.path));
}

// Both alternated in every iteration, so that a change of the machine's load
// meets both alike; "ratio" is the writer's total time over the baseline's.
void BM_RatioAlternated(benchmark::State& state)
{
    TemporaryFile temporary;
    decoder();
    double writer = 0.0;
    double baseline = 0.0;
    for (auto _ : state) {
        const double w = writeThroughYmf(temporary.path);
        const double b = writeThroughPlainHdf5(temporary.path);
        writer += w;
        baseline += b;
        state.SetIterationTime(w + b);
    }
    state.counters["ratio"] = writer / baseline;
}

BENCHMARK(BM_WriteDpvfChunks)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_ImathLoopAndPlainHdf5)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_RatioAlternated)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
