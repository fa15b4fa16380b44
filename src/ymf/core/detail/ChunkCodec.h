#pragma once

#include <cstddef>
#include <vector>

// The shuffle and deflate filters of a dataset chunk, run on several cores.
// Nothing here touches HDF5: the callers hand the finished chunk to the
// library's direct chunk calls, one thread at a time.
namespace ymf::detail {

struct ChunkCodecSettings
{
    // Worker threads; below 1 counts as 1.
    int threads = 1;
    // Shuffled bytes per deflate block. Each block ends on a flush boundary
    // and starts with the preceding 32 KiB as its dictionary, so the ratio
    // stays close to that of one zlib call.
    std::size_t blockBytes = std::size_t(512) << 10;
};

// HDF5's shuffle filter: byte j of element i moves to j * count + i; the
// bytes after the last whole element stay at the end. Element sizes of 1 and
// single elements are copied unchanged, as the filter does.
void shuffleBytes(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t elementSize,
                  int threads);
void unshuffleBytes(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t elementSize,
                    int threads);

// One standard zlib stream (what HDF5's deflate filter writes and reads) of
// the shuffled bytes of `data` at `level` (0 to 9). The deflate blocks are
// compressed in parallel and joined in order; the Adler-32 sums combine.
// Memory: a shuffled copy of the data, the compressed stream and one block
// per worker. Throws std::runtime_error when zlib fails.
std::vector<unsigned char> shuffleAndDeflate(const void* data, std::size_t bytes, std::size_t elementSize, int level,
                                             const ChunkCodecSettings& settings);

// Decodes a zlib stream that holds exactly `bytes` shuffled bytes and
// unshuffles them into `out`; false (contents of `out` unspecified) when the
// stream is damaged, has another length or fails its checksum.
bool inflateAndUnshuffle(const unsigned char* stream, std::size_t streamBytes, void* out, std::size_t bytes,
                         std::size_t elementSize, int threads);

} // namespace ymf::detail
