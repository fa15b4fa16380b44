#include "ymf/core/detail/SingleChunkTransfer.h"

#include "utils/ThreadingHint.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/detail/ChunkCodec.h"
#include "ymf/core/detail/Hdf5.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ymf::detail {
namespace {

using vk::testing::TemporaryFolder;
using HdfFile = HdfHandle<H5Fclose>;

// Bytes of `count` elements of `elementSize` that compress like image data
// but carry every bit pattern (NaNs included for the float types).
std::vector<unsigned char> transferSampleBytes(std::size_t count, std::size_t elementSize)
{
    std::vector<unsigned char> bytes(count * elementSize);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        for (std::size_t j = 0; j < elementSize; ++j) {
            // The low bytes vary, the high ones follow a slow ramp.
            const bool noisy = j < elementSize / 2;
            bytes[i * elementSize + j] = static_cast<unsigned char>(noisy ? (state >> (8 * j + 8)) : (i / 4096 + j));
        }
    }
    return bytes;
}

struct ElementType
{
    hid_t type;
    std::size_t size;
    const char* name;
};

std::vector<ElementType> fixedSizeTypes()
{
    return {
        {H5T_NATIVE_INT8, 1, "int8"},     {H5T_NATIVE_UINT8, 1, "uint8"},   {H5T_NATIVE_INT16, 2, "int16"},
        {H5T_NATIVE_UINT16, 2, "uint16"}, {H5T_NATIVE_INT32, 4, "int32"},   {H5T_NATIVE_UINT32, 4, "uint32"},
        {H5T_NATIVE_INT64, 8, "int64"},   {H5T_NATIVE_UINT64, 8, "uint64"}, {H5T_NATIVE_FLOAT, 4, "float"},
        {H5T_NATIVE_DOUBLE, 8, "double"},
    };
}

// The raw chunk of a one-chunk dataset, as the file stores it.
std::vector<unsigned char> rawChunk(hid_t dataset, int rank)
{
    const std::vector<hsize_t> origin(static_cast<std::size_t>(rank), 0);
    hsize_t bytes = 0;
    if (H5Dget_chunk_storage_size(dataset, origin.data(), &bytes) < 0)
        return {};
    std::vector<unsigned char> chunk(static_cast<std::size_t>(bytes));
    std::uint32_t mask = 1;
    if (H5Dread_chunk(dataset, H5P_DEFAULT, origin.data(), &mask, chunk.data()) < 0 || mask != 0)
        return {};
    return chunk;
}

std::string commandOutput(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        output += buffer;
    return output;
}

class SingleChunkTransferTest : public ::testing::Test
{
protected:
    boost::filesystem::path path(const char* name) const { return folder.path() / name; }

    // A dataset stored the way the library path of the Ymf writer stores
    // it: one chunk, shuffle and deflate, written with H5Dwrite.
    void writeThroughLibrary(const boost::filesystem::path& file, const char* name, hid_t type, int rank,
                             const hsize_t* dims, const void* data, bool extraFilter = false,
                             const hsize_t* chunk = nullptr)
    {
        const HdfFile handle(boost::filesystem::exists(file)
                                 ? H5Fopen(file.string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT)
                                 : H5Fcreate(file.string().c_str(), H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT));
        ASSERT_TRUE(handle);
        const PropertyList creation(H5Pcreate(H5P_DATASET_CREATE));
        H5Pset_chunk(creation.get(), rank, chunk ? chunk : dims);
        H5Pset_shuffle(creation.get());
        H5Pset_deflate(creation.get(), 1);
        if (extraFilter)
            H5Pset_fletcher32(creation.get());
        H5Pset_fill_time(creation.get(), H5D_FILL_TIME_ALLOC);
        const Dataspace space(H5Screate_simple(rank, dims, nullptr));
        const Dataset dataset(
            H5Dcreate2(handle.get(), name, type, space.get(), H5P_DEFAULT, creation.get(), H5P_DEFAULT));
        ASSERT_TRUE(dataset);
        if (data) {
            ASSERT_GE(H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), 0);
        }
    }

    TemporaryFolder folder;
};

TEST_F(SingleChunkTransferTest, EveryFixedSizeTypeIsWrittenInParallelAndReadsBackThroughPlainHdf5)
{
    // About 1.2 MB each (several deflate blocks), in a shape of rank 2.
    const auto dimsOf = [](const ElementType& t) { return std::vector<hsize_t>{1200 / t.size, 1024}; };
    const std::vector<ElementType> types = fixedSizeTypes();
    {
        YmfFile file(vk::widePath(path("types.ymf")), true, false, false);
        ASSERT_TRUE(file.isOpen());
        ASSERT_EQ(file.getCompressionLevel(), 1);
        YmfBaseNode* node = file.getRoot()->createChild("n", YmfRegularNode::typeName(), false);
        for (const ElementType& t : types) {
            const std::vector<hsize_t> dims = dimsOf(t);
            const std::vector<unsigned char> data = transferSampleBytes(dims[0] * dims[1], t.size);
            node->writeDataset(t.name, data.data(), t.type, t.size, 2, dims.data());
        }
        file.close();
    }

    const HdfFile handle(H5Fopen(path("types.ymf").string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    ASSERT_TRUE(handle);
    for (const ElementType& t : types) {
        SCOPED_TRACE(t.name);
        const std::vector<hsize_t> dims = dimsOf(t);
        const std::vector<unsigned char> data = transferSampleBytes(dims[0] * dims[1], t.size);
        const Dataset dataset(H5Dopen2(handle.get(), (std::string("n/") + t.name).c_str(), H5P_DEFAULT));
        ASSERT_TRUE(dataset);
        std::vector<unsigned char> read(data.size());
        ASSERT_GE(H5Dread(dataset.get(), t.type, H5S_ALL, H5S_ALL, H5P_DEFAULT, read.data()), 0);
        EXPECT_TRUE(read == data) << "values differ";

        // The chunk is the parallel writer's stream (the stream does not
        // depend on the thread count), and zlib's own decoder takes it.
        const std::vector<unsigned char> chunk = rawChunk(dataset.get(), 2);
        ChunkCodecSettings settings;
        settings.threads = 3;
        ASSERT_GT(data.size(), 2 * settings.blockBytes);
        const DeflatedChunk expected = shuffleAndDeflate(data.data(), data.size(), t.size, 1, settings);
        EXPECT_TRUE(chunk == std::vector<unsigned char>(expected.data(), expected.data() + expected.size))
            << "not written by the parallel path";
        std::vector<unsigned char> shuffled(data.size());
        uLongf length = static_cast<uLongf>(shuffled.size());
        EXPECT_EQ(uncompress(shuffled.data(), &length, chunk.data(), static_cast<uLong>(chunk.size())), Z_OK);
        EXPECT_EQ(length, data.size());
    }
}

TEST_F(SingleChunkTransferTest, ReadsDatasetsOfTheLibraryPathBitIdentical)
{
    const hsize_t dims[3] = {64, 96, 3};
    const std::size_t count = dims[0] * dims[1] * dims[2];
    const std::vector<ElementType> types = fixedSizeTypes();
    for (const ElementType& t : types) {
        const std::vector<unsigned char> data = transferSampleBytes(count, t.size);
        writeThroughLibrary(path("library.h5"), t.name, t.type, 3, dims, data.data());
    }

    const HdfFile handle(H5Fopen(path("library.h5").string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    ASSERT_TRUE(handle);
    for (const ElementType& t : types) {
        SCOPED_TRACE(t.name);
        const std::vector<unsigned char> data = transferSampleBytes(count, t.size);
        const Dataset dataset(H5Dopen2(handle.get(), t.name, H5P_DEFAULT));
        std::vector<unsigned char> read(data.size());
        EXPECT_TRUE(readSingleChunk(dataset.get(), t.type, read.data(), 4));
        EXPECT_TRUE(read == data) << "values differ";
    }
}

TEST_F(SingleChunkTransferTest, YmfFilesOfTheLibraryPathReadBitIdentical)
{
    // A file written before the parallel path existed: the Ymf writer's
    // storage, filled by H5Dwrite.
    const hsize_t dims[2] = {200, 300};
    const std::vector<unsigned char> data = transferSampleBytes(dims[0] * dims[1], sizeof(float));
    {
        YmfFile file(vk::widePath(path("old.ymf")), true, false, false);
        file.getRoot()
            ->createChild("n", YmfRegularNode::typeName(), false)
            ->writeDataset("data", nullptr, H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
        file.close();
    }
    {
        const HdfFile handle(H5Fopen(path("old.ymf").string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
        const Dataset dataset(H5Dopen2(handle.get(), "n/data", H5P_DEFAULT));
        ASSERT_GE(H5Dwrite(dataset.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()), 0);
    }
    YmfFile file(vk::widePath(path("old.ymf")), false, true, false);
    ASSERT_TRUE(file.isOpen());
    std::vector<unsigned char> read(data.size());
    ASSERT_TRUE(file.getRoot()->getChild("n")->readDataset("data", read.data(), dims[0] * dims[1], H5T_NATIVE_FLOAT));
    EXPECT_TRUE(read == data);
}

TEST_F(SingleChunkTransferTest, LeavesOtherDatasetsToTheLibrary)
{
    const hsize_t dims[1] = {20000};
    const hsize_t halfChunk[1] = {10000};
    const std::vector<unsigned char> data = transferSampleBytes(dims[0], sizeof(float));
    writeThroughLibrary(path("other.h5"), "several chunks", H5T_NATIVE_FLOAT, 1, dims, data.data(), false, halfChunk);
    writeThroughLibrary(path("other.h5"), "checksummed", H5T_NATIVE_FLOAT, 1, dims, data.data(), true);
    writeThroughLibrary(path("other.h5"), "unwritten", H5T_NATIVE_FLOAT, 1, dims, nullptr);
    writeThroughLibrary(path("other.h5"), "stored as float", H5T_NATIVE_FLOAT, 1, dims, data.data());
    {
        const HdfFile handle(H5Fopen(path("other.h5").string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
        const Dataspace space(H5Screate_simple(1, dims, nullptr));
        const Dataset contiguous(H5Dcreate2(handle.get(), "contiguous", H5T_NATIVE_FLOAT, space.get(), H5P_DEFAULT,
                                            H5P_DEFAULT, H5P_DEFAULT));
        H5Dwrite(contiguous.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data());
        const Datatype text(H5Tcopy(H5T_C_S1));
        H5Tset_size(text.get(), H5T_VARIABLE);
        const PropertyList creation(H5Pcreate(H5P_DATASET_CREATE));
        H5Pset_chunk(creation.get(), 1, dims);
        H5Pset_shuffle(creation.get());
        H5Pset_deflate(creation.get(), 1);
        const Dataset variable(H5Dcreate2(handle.get(), "variable length", text.get(), space.get(), H5P_DEFAULT,
                                          creation.get(), H5P_DEFAULT));
        ASSERT_TRUE(variable);
    }

    const HdfFile handle(H5Fopen(path("other.h5").string().c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
    struct Case
    {
        const char* dataset;
        hid_t memType;
    };
    const Case cases[] = {
        {"several chunks", H5T_NATIVE_FLOAT},   {"checksummed", H5T_NATIVE_FLOAT},
        {"contiguous", H5T_NATIVE_FLOAT},       {"variable length", -1},
        {"stored as float", H5T_NATIVE_DOUBLE}, {"unwritten", H5T_NATIVE_FLOAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataset);
        const Dataset dataset(H5Dopen2(handle.get(), c.dataset, H5P_DEFAULT));
        ASSERT_TRUE(dataset);
        const Datatype stored(H5Dget_type(dataset.get()));
        const hid_t memType = c.memType >= 0 ? c.memType : stored.get();
        std::vector<unsigned char> buffer(dims[0] * H5Tget_size(memType));
        EXPECT_FALSE(readSingleChunk(dataset.get(), memType, buffer.data(), 4));
        if (std::string(c.dataset) != "unwritten") {
            EXPECT_FALSE(writeSingleChunk(dataset.get(), memType, buffer.data(), 4));
        }
    }
}

TEST_F(SingleChunkTransferTest, H5dumpReadsTheParallelChunk)
{
    if (std::system("command -v h5dump > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "h5dump (hdf5-tools) is not installed";
    const hsize_t dims[1] = {400000};
    std::vector<std::int32_t> values(dims[0]);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int32_t>(7 * i);
    {
        YmfFile file(vk::widePath(path("dump.ymf")), true, false, false);
        file.getRoot()
            ->createChild("n", YmfRegularNode::typeName(), false)
            ->writeDataset("data", values.data(), H5T_NATIVE_INT32, sizeof(std::int32_t), 1, dims);
        file.close();
    }
    // Elements in the chunk's last deflate block.
    const std::string output = commandOutput("h5dump -d /n/data -s 399997 -c 3 '" + path("dump.ymf").string() + "'");
    EXPECT_NE(output.find("2799979, 2799986, 2799993"), std::string::npos) << output;
    EXPECT_EQ(output.find("rror"), std::string::npos) << output;
}

} // namespace
} // namespace ymf::detail
