#include "ymf/core/detail/SingleChunkTransfer.h"

#include "ymf/core/detail/ChunkCodec.h"
#include "ymf/core/detail/Hdf5.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace ymf::detail {

namespace {

// What a whole-dataset transfer through the one chunk needs to know.
struct SingleChunk
{
    std::vector<hsize_t> origin;
    std::size_t bytes = 0;
    std::size_t elementSize = 0;
    int level = 0;
};

// The dataset's plan when it is one chunk of its full extent, filtered by
// exactly shuffle then deflate, stored with `memType` itself (no conversion)
// and of a fixed-size type whose bytes are the values.
std::optional<SingleChunk> singleChunkOf(hid_t dataset, hid_t memType)
{
    const Datatype stored(H5Dget_type(dataset));
    if (!stored || H5Tequal(stored.get(), memType) <= 0 || H5Tis_variable_str(stored.get()) != 0
        || H5Tdetect_class(stored.get(), H5T_VLEN) != 0 || H5Tdetect_class(stored.get(), H5T_REFERENCE) != 0)
        return std::nullopt;
    const std::size_t elementSize = H5Tget_size(stored.get());
    if (elementSize == 0)
        return std::nullopt;

    const PropertyList creation(H5Dget_create_plist(dataset));
    if (!creation || H5Pget_layout(creation.get()) != H5D_CHUNKED || H5Pget_nfilters(creation.get()) != 2)
        return std::nullopt;
    unsigned flags = 0;
    std::size_t valueCount = 1;
    unsigned values[1] = {0};
    if (H5Pget_filter2(creation.get(), 0, &flags, &valueCount, values, 0, nullptr, nullptr) != H5Z_FILTER_SHUFFLE)
        return std::nullopt;
    valueCount = 1;
    if (H5Pget_filter2(creation.get(), 1, &flags, &valueCount, values, 0, nullptr, nullptr) != H5Z_FILTER_DEFLATE
        || valueCount < 1 || values[0] > 9)
        return std::nullopt;

    const Dataspace space(H5Dget_space(dataset));
    const int rank = space ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (rank < 1)
        return std::nullopt;
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    std::vector<hsize_t> chunk(static_cast<std::size_t>(rank));
    if (H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) != rank
        || H5Pget_chunk(creation.get(), rank, chunk.data()) != rank || chunk != dims)
        return std::nullopt;

    hsize_t count = 0;
    hsize_t bytes = 0;
    // A chunk holds less than 4 GiB.
    if (!checkedProduct(dims.data(), rank, count) || !checkedMultiply(count, elementSize, bytes) || bytes == 0
        || bytes > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;

    SingleChunk plan;
    plan.origin.assign(static_cast<std::size_t>(rank), 0);
    plan.bytes = static_cast<std::size_t>(bytes);
    plan.elementSize = elementSize;
    plan.level = static_cast<int>(values[0]);
    return plan;
}

} // namespace

bool writeSingleChunk(hid_t dataset, hid_t memType, const void* data, int threads)
{
    const std::optional<SingleChunk> plan = singleChunkOf(dataset, memType);
    if (!plan || data == nullptr)
        return false;
    ChunkCodecSettings settings;
    settings.threads = threads;
    const DeflatedChunk chunk = shuffleAndDeflate(data, plan->bytes, plan->elementSize, plan->level, settings);
    if (chunk.size > std::numeric_limits<std::uint32_t>::max())
        return false;
    // Filter mask 0: both filters of the pipeline were applied.
    return H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, plan->origin.data(), chunk.size, chunk.data()) >= 0;
}

bool readSingleChunk(hid_t dataset, hid_t memType, void* buffer, int threads)
{
    const std::optional<SingleChunk> plan = singleChunkOf(dataset, memType);
    if (!plan || buffer == nullptr)
        return false;
    hsize_t storedBytes = 0;
    if (H5Dget_chunk_storage_size(dataset, plan->origin.data(), &storedBytes) < 0 || storedBytes == 0)
        return false;
    // The chunk index is read from the file: a size beyond the file is a
    // damaged or forged entry, not an allocation to make.
    const HdfHandle<H5Fclose> file(H5Iget_file_id(dataset));
    hsize_t fileBytes = 0;
    if (!file || H5Fget_filesize(file.get(), &fileBytes) < 0 || storedBytes > fileBytes)
        return false;

    const LargeBuffer stream(static_cast<std::size_t>(storedBytes));
    std::uint32_t filterMask = 0;
    if (H5Dread_chunk(dataset, H5P_DEFAULT, plan->origin.data(), &filterMask, stream.data()) < 0 || filterMask != 0)
        return false;
    return inflateAndUnshuffle(stream.data(), static_cast<std::size_t>(storedBytes), buffer, plan->bytes,
                               plan->elementSize, threads);
}

} // namespace ymf::detail
