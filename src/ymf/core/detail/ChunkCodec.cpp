#include "ymf/core/detail/ChunkCodec.h"

#include "utils/AsyncParallelFor.h"

#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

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

template <bool Shuffle>
PlaneCopy planeCopyFor(std::size_t elementSize)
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

    // Compresses [block, block + length) into `out` (replacing its
    // contents). A block that is not the last ends byte-aligned on a sync
    // flush and without the final-block bit, so the next one can follow it.
    void compress(const unsigned char* dictionary, std::size_t dictionaryBytes, const unsigned char* block,
                  std::size_t length, bool last, std::vector<unsigned char>& out)
    {
        if (deflateReset(&stream) != Z_OK)
            fail();
        if (dictionaryBytes > 0 &&
            deflateSetDictionary(&stream, dictionary, static_cast<uInt>(dictionaryBytes)) != Z_OK)
            fail();
        out.resize(deflateBound(&stream, static_cast<uLong>(length)) + 16);
        stream.next_in = const_cast<Bytef*>(block);
        stream.avail_in = static_cast<uInt>(length);
        std::size_t produced = 0;
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (produced == out.size())
                out.resize(out.size() * 2);
            stream.next_out = out.data() + produced;
            stream.avail_out = static_cast<uInt>(out.size() - produced);
            const int result = deflate(&stream, flush);
            produced = out.size() - stream.avail_out;
            if (result == Z_STREAM_ERROR)
                fail();
            if (last ? result == Z_STREAM_END : stream.avail_out != 0)
                break;
        }
        out.resize(produced);
    }

private:
    [[noreturn]] static void fail() { throw std::runtime_error("zlib could not compress a chunk block"); }

    z_stream stream{};
};

// The two header bytes zlib writes for a 32 KiB window at `level`.
void appendZlibHeader(std::vector<unsigned char>& out, int level)
{
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = ((Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8) | (levelFlags << 6);
    header += 31 - header % 31;
    out.push_back(static_cast<unsigned char>(header >> 8));
    out.push_back(static_cast<unsigned char>(header & 0xff));
}

// Appends the compressed blocks in block order, whichever worker finishes
// first; a worker waits only for blocks handed out before its own.
class OrderedJoin
{
public:
    explicit OrderedJoin(std::vector<unsigned char>& out) : out(out) {}

    void append(std::size_t block, const std::vector<unsigned char>& compressed, uLong blockAdler, std::size_t length)
    {
        std::unique_lock lock(mutex);
        turn.wait(lock, [&] { return next == block || failed; });
        if (failed)
            throw std::runtime_error("Another chunk block failed");
        out.insert(out.end(), compressed.begin(), compressed.end());
        adler = adler32_combine(adler, blockAdler, static_cast<z_off_t>(length));
        ++next;
        turn.notify_all();
    }

    void fail()
    {
        const std::lock_guard lock(mutex);
        failed = true;
        turn.notify_all();
    }

    uLong checksum() const { return adler; }

private:
    std::vector<unsigned char>& out;
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t next = 0;
    bool failed = false;
    uLong adler = 1;
};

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

std::vector<unsigned char> shuffleAndDeflate(const void* data, std::size_t bytes, std::size_t elementSize, int level,
                                             const ChunkCodecSettings& settings)
{
    if (level < 0 || level > 9)
        throw std::invalid_argument("Deflate level " + std::to_string(level) + " is outside 0 to 9");
    const int threads = std::max(settings.threads, 1);
    // zlib counts a block's input in 32-bit units.
    const std::size_t blockBytes = std::clamp<std::size_t>(settings.blockBytes, 1, std::size_t(1) << 30);

    const auto* source = static_cast<const unsigned char*>(data);
    std::unique_ptr<unsigned char[]> shuffledCopy;
    const unsigned char* shuffled = source;
    if (elementSize > 1 && bytes / elementSize > 1) {
        shuffledCopy.reset(new unsigned char[bytes]);
        shuffleBytes(source, shuffledCopy.get(), bytes, elementSize, threads);
        shuffled = shuffledCopy.get();
    }

    const std::size_t blocks = std::max<std::size_t>(1, (bytes + blockBytes - 1) / blockBytes);
    std::vector<unsigned char> out;
    // Reserved address space is committed only as the blocks arrive.
    out.reserve(bytes + bytes / 1000 + blocks * 32 + 64);
    appendZlibHeader(out, level);

    OrderedJoin join(out);
    std::vector<std::unique_ptr<BlockDeflater>> deflaters(static_cast<std::size_t>(threads));
    std::vector<std::vector<unsigned char>> scratch(static_cast<std::size_t>(threads));
    const auto compressBlock = [&](std::size_t block, int task) {
        try {
            auto& deflater = deflaters[static_cast<std::size_t>(task)];
            if (!deflater)
                deflater = std::make_unique<BlockDeflater>(level);
            const std::size_t start = block * blockBytes;
            const std::size_t length = std::min(blockBytes, bytes - start);
            const std::size_t dictionaryBytes = std::min(start, deflateWindow);
            auto& compressed = scratch[static_cast<std::size_t>(task)];
            deflater->compress(shuffled + start - dictionaryBytes, dictionaryBytes, shuffled + start, length,
                               block + 1 == blocks, compressed);
            const uLong blockAdler = adler32(adler32(0, nullptr, 0), shuffled + start, static_cast<uInt>(length));
            join.append(block, compressed, blockAdler, length);
        } catch (...) {
            join.fail();
            throw;
        }
    };
    if (threads <= 1 || blocks <= 1) {
        for (std::size_t block = 0; block < blocks; ++block)
            compressBlock(block, 0);
    } else {
        KELMIRO::utils::asyncParallelFor(threads, blocks, 1, callerPriority(), compressBlock, "Ymf deflate");
    }

    const uLong adler = join.checksum();
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>((adler >> shift) & 0xff));
    return out;
}

bool inflateAndUnshuffle(const unsigned char* stream, std::size_t streamBytes, void* out, std::size_t bytes,
                         std::size_t elementSize, int threads)
{
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!decompressor)
        throw std::bad_alloc();
    const bool shuffled = elementSize > 1 && bytes / elementSize > 1;
    std::unique_ptr<unsigned char[]> planes;
    if (shuffled)
        planes.reset(new unsigned char[bytes]);
    unsigned char* target = shuffled ? planes.get() : static_cast<unsigned char*>(out);
    std::size_t decoded = 0;
    // libdeflate checks the Adler-32 sum and refuses a stream that would
    // decode to more than `bytes`.
    if (libdeflate_zlib_decompress(decompressor.get(), stream, streamBytes, target, bytes, &decoded) !=
            LIBDEFLATE_SUCCESS ||
        decoded != bytes)
        return false;
    if (shuffled)
        unshuffleBytes(planes.get(), static_cast<unsigned char*>(out), bytes, elementSize, threads);
    return true;
}

} // namespace ymf::detail
