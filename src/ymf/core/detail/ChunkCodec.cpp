#include "ymf/core/detail/ChunkCodec.h"

#include "utils/AsyncParallelFor.h"

#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ymf::detail {

namespace {

// Elements per shuffle work item: the source range of one item stays in the
// core's cache while each of its byte planes is gathered.
constexpr std::size_t shuffleItemElements = 32768;
// Deflate's window: a block sees this much of the bytes before it.
constexpr std::size_t deflateWindow = 32768;

// Workers run at the caller's priority: a node that runs below normal keeps
// its file writes there too.
int callerPriority()
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    return errno == 0 ? -nice : 0;
}

// Runs body(item) for every item, on the calling thread when there is
// nothing to share.
void forEachItem(int threads, std::size_t items, const char* name, const std::function<void(std::size_t)>& body)
{
    if (threads <= 1 || items <= 1) {
        for (std::size_t item = 0; item < items; ++item)
            body(item);
        return;
    }
    KELMIRO::utils::asyncParallelFor(
        threads, items, 1, callerPriority(), [&](std::size_t item, int) { body(item); }, name);
}

template <std::size_t Size>
void shufflePlanes(const unsigned char* in, unsigned char* out, std::size_t count, std::size_t size, std::size_t first,
                   std::size_t last)
{
    const std::size_t n = Size ? Size : size;
    for (std::size_t j = 0; j < n; ++j) {
        unsigned char* plane = out + j * count;
        for (std::size_t i = first; i < last; ++i)
            plane[i] = in[i * n + j];
    }
}

template <std::size_t Size>
void unshufflePlanes(const unsigned char* in, unsigned char* out, std::size_t count, std::size_t size,
                     std::size_t first, std::size_t last)
{
    const std::size_t n = Size ? Size : size;
    for (std::size_t j = 0; j < n; ++j) {
        const unsigned char* plane = in + j * count;
        for (std::size_t i = first; i < last; ++i)
            out[i * n + j] = plane[i];
    }
}

using PlaneCopy = void (*)(const unsigned char*, unsigned char*, std::size_t, std::size_t, std::size_t, std::size_t);

template <bool Shuffle> PlaneCopy planeCopyFor(std::size_t elementSize)
{
    switch (elementSize) {
    case 2:
        return Shuffle ? &shufflePlanes<2> : &unshufflePlanes<2>;
    case 4:
        return Shuffle ? &shufflePlanes<4> : &unshufflePlanes<4>;
    case 8:
        return Shuffle ? &shufflePlanes<8> : &unshufflePlanes<8>;
    default:
        return Shuffle ? &shufflePlanes<0> : &unshufflePlanes<0>;
    }
}

template <bool Shuffle>
void transposeBytes(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t elementSize,
                    int threads)
{
    const std::size_t count = elementSize > 0 ? bytes / elementSize : 0;
    if (elementSize <= 1 || count <= 1) {
        std::memcpy(out, in, bytes);
        return;
    }
    const PlaneCopy copy = planeCopyFor<Shuffle>(elementSize);
    const std::size_t items = (count + shuffleItemElements - 1) / shuffleItemElements;
    forEachItem(threads, items, Shuffle ? "Ymf shuffle" : "Ymf unshuffle", [&](std::size_t item) {
        const std::size_t first = item * shuffleItemElements;
        copy(in, out, count, elementSize, first, std::min(count, first + shuffleItemElements));
    });
    const std::size_t whole = count * elementSize;
    std::memcpy(out + whole, in + whole, bytes - whole);
}

// A raw deflate stream of one worker, reset for each block.
class BlockDeflater
{
public:
    explicit BlockDeflater(int level)
    {
        if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("zlib could not start a deflate stream");
    }
    ~BlockDeflater() { deflateEnd(&stream); }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    // Compresses [block, block + length) into `out` and returns the byte
    // count. A block that is not the last ends byte-aligned on a sync flush
    // and without the final-block bit, so the next one can follow it.
    std::size_t compress(const unsigned char* dictionary, std::size_t dictionaryBytes, const unsigned char* block,
                         std::size_t length, bool last, unsigned char* out, std::size_t outBytes)
    {
        if (deflateReset(&stream) != Z_OK)
            fail();
        if (dictionaryBytes > 0
            && deflateSetDictionary(&stream, dictionary, static_cast<uInt>(dictionaryBytes)) != Z_OK)
            fail();
        stream.next_in = const_cast<Bytef*>(block);
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(outBytes);
        const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        // The slot is larger than deflate's worst case; a full slot means
        // output is missing.
        const bool complete = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_out != 0;
        if (!complete || stream.avail_in != 0)
            fail();
        return outBytes - stream.avail_out;
    }

    // The largest output of a block of `length` bytes: zlib's bound, the
    // empty stored block of the sync flush and a margin.
    static std::size_t slotBytes(std::size_t length) { return compressBound(static_cast<uLong>(length)) + 5 + 64; }

private:
    [[noreturn]] static void fail() { throw std::runtime_error("zlib could not compress a chunk block"); }

    z_stream stream{};
};

// The two header bytes zlib writes for a 32 KiB window at `level`.
void writeZlibHeader(unsigned char* out, int level)
{
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = ((Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8) | (levelFlags << 6);
    header += 31 - header % 31;
    out[0] = static_cast<unsigned char>(header >> 8);
    out[1] = static_cast<unsigned char>(header & 0xff);
}

constexpr std::size_t hugePageBytes = std::size_t(2) << 20;

} // namespace

void shuffleBytes(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t elementSize, int threads)
{
    transposeBytes<true>(in, out, bytes, elementSize, threads);
}

void unshuffleBytes(const unsigned char* in, unsigned char* out, std::size_t bytes, std::size_t elementSize,
                    int threads)
{
    transposeBytes<false>(in, out, bytes, elementSize, threads);
}

LargeBuffer::LargeBuffer(std::size_t size, bool hugePages)
{
    if (size == 0)
        return;
    // A huge page for a small buffer would only clear memory for nothing.
    hugePages = hugePages && size >= hugePageBytes;
    // Huge pages need an aligned start: map one more and skip to it.
    const std::size_t extra = hugePages ? hugePageBytes : 0;
    if (size > SIZE_MAX - extra)
        throw std::bad_alloc();
    mappingBytes = size + extra;
    mapping = ::mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        mapping = nullptr;
        throw std::bad_alloc();
    }
    auto address = reinterpret_cast<std::uintptr_t>(mapping);
    if (hugePages) {
        address = (address + hugePageBytes - 1) & ~(hugePageBytes - 1);
        // A refusal (no transparent huge pages) leaves ordinary pages.
        static_cast<void>(::madvise(reinterpret_cast<void*>(address), size, MADV_HUGEPAGE));
    }
    begin = reinterpret_cast<unsigned char*>(address);
    bytes = size;
}

LargeBuffer::~LargeBuffer()
{
    if (mapping)
        ::munmap(mapping, mappingBytes);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : mapping(std::exchange(other.mapping, nullptr))
    , mappingBytes(std::exchange(other.mappingBytes, 0))
    , begin(std::exchange(other.begin, nullptr))
    , bytes(std::exchange(other.bytes, 0))
{
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept
{
    if (this != &other) {
        LargeBuffer old(std::move(*this));
        mapping = std::exchange(other.mapping, nullptr);
        mappingBytes = std::exchange(other.mappingBytes, 0);
        begin = std::exchange(other.begin, nullptr);
        bytes = std::exchange(other.bytes, 0);
    }
    return *this;
}

DeflatedChunk shuffleAndDeflate(const void* data, std::size_t bytes, std::size_t elementSize, int level,
                                const ChunkCodecSettings& settings)
{
    if (level < 0 || level > 9)
        throw std::invalid_argument("Deflate level " + std::to_string(level) + " is outside 0 to 9");
    const int threads = std::max(settings.threads, 1);
    // zlib counts a block's input and output in 32-bit units.
    const std::size_t blockBytes = std::clamp<std::size_t>(settings.blockBytes, 1, std::size_t(1) << 30);

    const auto* source = static_cast<const unsigned char*>(data);
    LargeBuffer shuffledCopy;
    const unsigned char* shuffled = source;
    if (elementSize > 1 && bytes / elementSize > 1) {
        shuffledCopy = LargeBuffer(bytes);
        shuffleBytes(source, shuffledCopy.data(), bytes, elementSize, threads);
        shuffled = shuffledCopy.data();
    }

    // Each block deflates straight into its own slot of the output, which
    // stays unmapped where the blocks do not fill it; the slots are then
    // moved together behind the header.
    constexpr std::size_t headerBytes = 2;
    constexpr std::size_t trailerBytes = 4;
    const std::size_t blocks = std::max<std::size_t>(1, (bytes + blockBytes - 1) / blockBytes);
    const std::size_t slot = BlockDeflater::slotBytes(std::min(blockBytes, bytes));
    if (blocks > (SIZE_MAX - headerBytes - trailerBytes) / slot)
        throw std::bad_alloc();
    DeflatedChunk chunk;
    chunk.buffer = LargeBuffer(headerBytes + blocks * slot + trailerBytes, false);
    unsigned char* const out = chunk.buffer.data();
    std::vector<std::size_t> blockSizes(blocks);
    std::vector<uLong> blockSums(blocks);

    std::vector<std::unique_ptr<BlockDeflater>> deflaters(static_cast<std::size_t>(threads));
    const auto compressBlock = [&](std::size_t block, int task) {
        auto& deflater = deflaters[static_cast<std::size_t>(task)];
        if (!deflater)
            deflater = std::make_unique<BlockDeflater>(level);
        const std::size_t start = block * blockBytes;
        const std::size_t length = std::min(blockBytes, bytes - start);
        const std::size_t dictionaryBytes = std::min(start, deflateWindow);
        blockSizes[block] = deflater->compress(shuffled + start - dictionaryBytes, dictionaryBytes, shuffled + start,
                                               length, block + 1 == blocks, out + headerBytes + block * slot, slot);
        blockSums[block] = adler32(adler32(0, nullptr, 0), shuffled + start, static_cast<uInt>(length));
    };
    if (threads <= 1 || blocks <= 1) {
        for (std::size_t block = 0; block < blocks; ++block)
            compressBlock(block, 0);
    } else {
        KELMIRO::utils::asyncParallelFor(threads, blocks, 1, callerPriority(), compressBlock, "Ymf deflate");
    }
    shuffledCopy = LargeBuffer();

    writeZlibHeader(out, level);
    std::size_t size = headerBytes;
    uLong adler = adler32(0, nullptr, 0);
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t length = std::min(blockBytes, bytes - block * blockBytes);
        // Never forward: every block ends at or before its slot's start.
        std::memmove(out + size, out + headerBytes + block * slot, blockSizes[block]);
        size += blockSizes[block];
        adler = adler32_combine(adler, blockSums[block], static_cast<z_off_t>(length));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        out[size++] = static_cast<unsigned char>((adler >> shift) & 0xff);
    chunk.size = size;
    return chunk;
}

bool inflateAndUnshuffle(const unsigned char* stream, std::size_t streamBytes, void* out, std::size_t bytes,
                         std::size_t elementSize, int threads)
{
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!decompressor)
        throw std::bad_alloc();
    const bool shuffled = elementSize > 1 && bytes / elementSize > 1;
    LargeBuffer planes;
    if (shuffled)
        planes = LargeBuffer(bytes);
    unsigned char* target = shuffled ? planes.data() : static_cast<unsigned char*>(out);
    std::size_t decoded = 0;
    // libdeflate checks the Adler-32 sum and refuses a stream that would
    // decode to more than `bytes`.
    if (libdeflate_zlib_decompress(decompressor.get(), stream, streamBytes, target, bytes, &decoded)
            != LIBDEFLATE_SUCCESS
        || decoded != bytes)
        return false;
    if (shuffled)
        unshuffleBytes(planes.data(), static_cast<unsigned char*>(out), bytes, elementSize, threads);
    return true;
}

} // namespace ymf::detail
