#pragma once

#include <cstddef>

// The shuffle and deflate filters of a dataset chunk, run on several cores.
// Nothing here touches HDF5: the callers hand the finished chunk to the
// library's direct chunk calls, one thread at a time.
namespace ymf::detail {

// Anonymous memory for the transient buffers of a chunk (hundreds of MB):
// mapped on first touch and backed by transparent huge pages where the
// system allows them, so that filling it costs few page faults.
class LargeBuffer
{
public:
    LargeBuffer() noexcept = default;
    // Throws std::bad_alloc when the memory cannot be mapped. Without huge
    // pages only the pages written to become resident.
    explicit LargeBuffer(std::size_t bytes, bool hugePages = true);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    unsigned char* data() const noexcept { return begin; }
    std::size_t capacity() const noexcept { return bytes; }

private:
    void* mapping = nullptr;
    std::size_t mappingBytes = 0;
    unsigned char* begin = nullptr;
    std::size_t bytes = 0;
};

// A finished chunk: `size` bytes of one zlib stream at the buffer's start.
struct DeflatedChunk
{
    LargeBuffer buffer;
    std::size_t size = 0;

    const unsigned char* data() const noexcept { return buffer.data(); }
};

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
void shuffleBytes(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t elementSize, int threads);
void unshuffleBytes(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t elementSize,
                    int threads);

// One standard zlib stream (what HDF5's deflate filter writes and reads) of
// the shuffled bytes of `data` at `level` (0 to 9). The deflate blocks are
// compressed in parallel and joined in order; the Adler-32 sums combine.
// Memory: a shuffled copy of the data, the compressed stream and one block
// per worker (the compressed blocks are reserved at their worst size but
// only touched as far as they fill). Throws std::runtime_error when zlib
// fails, std::bad_alloc when memory runs out.
DeflatedChunk shuffleAndDeflate(const void* data, std::size_t bytes, std::size_t elementSize, int level,
                                const ChunkCodecSettings& settings);

// Decodes a zlib stream that holds exactly `bytes` shuffled bytes and
// unshuffles them into `out`; false (contents of `out` unspecified) when the
// stream is damaged, has another length or fails its checksum.
bool inflateAndUnshuffle(const unsigned char* stream, std::size_t streamBytes, void* out, std::size_t bytes,
                         std::size_t elementSize, int threads);

} // namespace ymf::detail
