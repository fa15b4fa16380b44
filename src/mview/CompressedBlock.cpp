/*
 * Packs a byte array into one deflated block behind a method and length header, and unpacks such
 * blocks. Both readers first take the header and compressed bytes through readRawBlock, which
 * rejects bad headers before decompression starts, then pick bzip2 or zlib by the method. The
 * reader with a destination pointer decodes in one call into the caller's memory. The reader that
 * returns a vector runs the codec step by step through decompressGrowing, which enlarges its
 * buffer while the codec fills it.
 */
#include "mview/CompressedBlock.h"

#include "mview/StreamIO.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace KELMIRO::mview {

namespace {

constexpr std::uint16_t bzip2Method = 1;
constexpr std::uint16_t zlibMethod = 2;
// Room for one byte past the expected end, to tell a block that is too long.
constexpr std::uint64_t maxBlockBytes = 0xFFFFFFFEu;
constexpr std::uint64_t firstGrowingPiece = 64 * 1024;

[[noreturn]] void throwBlockIOError()
{
    throw std::runtime_error("IO error");
}

[[noreturn]] void throwZlibFailed()
{
    throw std::runtime_error("zlib failed to decompress");
}

[[noreturn]] void throwBzip2Failed()
{
    throw std::runtime_error("BZ2_bzBuffToBuffDecompress failed");
}

struct RawBlock
{
    std::uint16_t method = 0;
    std::vector<std::uint8_t> data;
};

RawBlock readRawBlock(StreamReader& in, std::uint64_t expected)
{
    RawBlock block;
    block.method = in.u16();
    const std::uint64_t length = in.u64();
    // An empty block is settled before the method is looked at, so its method may have any value.
    // It is accepted only when no bytes are expected.
    if (length == 0) {
        if (expected != 0)
            throwBlockIOError();
        return block;
    }
    if (block.method != bzip2Method && block.method != zlibMethod)
        throw std::runtime_error("Unsupported compression");
    // The codecs count in 32 bits, so this check must precede the narrowing casts in the callers.
    // The largest accepted expected length, 0xFFFFFFFE, still leaves room for the extra byte:
    // 0xFFFFFFFF fits.
    if (length > maxBlockBytes || expected > maxBlockBytes)
        throwBlockIOError();
    block.data = in.readBytes(length);
    return block;
}

class InflateStream
{
public:
    InflateStream()
    {
        if (inflateInit(&stream) != Z_OK)
            throwZlibFailed();
    }
    ~InflateStream() { inflateEnd(&stream); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // Zeroed before inflateInit, because zlib reads the allocator fields there; null ones select
    // its default allocator.
    z_stream stream{};
};

class Bzip2DecompressStream
{
public:
    Bzip2DecompressStream()
    {
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK)
            throwBzip2Failed();
    }
    ~Bzip2DecompressStream() { BZ2_bzDecompressEnd(&stream); }
    Bzip2DecompressStream(const Bzip2DecompressStream&) = delete;
    Bzip2DecompressStream& operator=(const Bzip2DecompressStream&) = delete;

    bz_stream stream{};
};

// One codec step over the free part of `out`; true at the end of the data.
bool inflateStep(z_stream& stream, std::vector<std::uint8_t>& out, std::size_t& produced)
{
    // The output pointer is set anew at each step because growing the vector may have moved it.
    // The input position stays in the stream between steps.
    stream.next_out = out.data() + produced;
    stream.avail_out = static_cast<uInt>(out.size() - produced);
    const int result = inflate(&stream, Z_NO_FLUSH);
    produced = out.size() - stream.avail_out;
    if (result == Z_STREAM_END)
        return true;
    // Short of the stream end, the only good outcome is a full buffer, which asks the caller for
    // more room. Free space left over means the input ran out early, as with truncated data.
    if ((result != Z_OK && result != Z_BUF_ERROR) || stream.avail_out != 0)
        throwZlibFailed();
    return false;
}

bool bzip2Step(bz_stream& stream, std::vector<std::uint8_t>& out, std::size_t& produced)
{
    stream.next_out = reinterpret_cast<char*>(out.data() + produced);
    stream.avail_out = static_cast<unsigned>(out.size() - produced);
    const int result = BZ2_bzDecompress(&stream);
    produced = out.size() - stream.avail_out;
    if (result == BZ_STREAM_END)
        return true;
    if (result != BZ_OK || stream.avail_out != 0)
        throwBzip2Failed();
    return false;
}

// Decompresses into a buffer that doubles up to one byte past `expected`;
// that last byte stays free unless the data is too long. It starts at a few
// times the compressed size, which holds most real arrays at once.
template <class Codec, class Step>
std::vector<std::uint8_t> decompressGrowing(Codec& codec, Step step, std::uint64_t compressed,
                                            std::uint64_t expected)
{
    // With 100 compressed and 1000000 expected bytes, 8 * 100 is below the minimum, so the buffer
    // starts at 65536, doubles up to 524288 and ends at 1000001 rather than 1048576.
    std::vector<std::uint8_t> out(std::min(expected + 1, std::max(firstGrowingPiece, 8 * compressed)));
    std::size_t produced = 0;
    while (!step(codec.stream, out, produced)) {
        // The spare byte is filled too, so the data is longer than expected. The empty result is
        // the failure signal; callers pass a nonzero expected length, so their size comparison
        // catches it.
        if (out.size() == expected + 1)
            return {};
        out.resize(std::min<std::uint64_t>(expected + 1, 2 * out.size()));
    }
    if (produced != expected)
        return {};
    out.resize(produced);
    return out;
}

} // namespace

void writeCompressedBlock(std::ostream& out, const void* source, std::int32_t count)
{
    if (count < 0)
        throw std::invalid_argument("Negative block length");
    z_stream stream{};
    int result = deflateInit(&stream, 5);
    if (result != Z_OK)
        throw std::runtime_error("Deflate error: " + std::to_string(result));
    // The buffer holds the worst case, so a single deflate call with Z_FINISH must reach the
    // stream end; any other result is an error.
    const uLong bound = deflateBound(&stream, static_cast<uLong>(count));
    const std::unique_ptr<Bytef[]> buffer(new Bytef[bound]);
    stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(source));
    stream.avail_in = static_cast<uInt>(count);
    stream.next_out = buffer.get();
    stream.avail_out = static_cast<uInt>(bound);
    result = deflate(&stream, Z_FINISH);
    const std::uint64_t length = bound - stream.avail_out;
    // The state is released before the result is tested, so the throw below does not leak it.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("Deflate error: " + std::to_string(result));

    writeU16(out, zlibMethod);
    writeU64(out, length);
    if (length != 0)
        out.write(reinterpret_cast<const char*>(buffer.get()), static_cast<std::streamsize>(length));
    if (!out)
        throw std::runtime_error("IO error");
}

void readCompressedBlock(std::istream& in, void* destination, std::uint64_t expected)
{
    StreamReader reader(in);
    RawBlock block = readRawBlock(reader, expected);
    if (block.data.empty() || expected == 0)
        return;

    if (block.method == bzip2Method) {
        // length goes in as the capacity and comes back as the bytes written. Data that is too
        // long fails with a codec error, while data that is too short returns BZ_OK, so the length
        // needs its own test.
        auto length = static_cast<unsigned>(expected);
        const int result =
            BZ2_bzBuffToBuffDecompress(static_cast<char*>(destination), &length,
                                       reinterpret_cast<char*>(block.data.data()),
                                       static_cast<unsigned>(block.data.size()), 0, 0);
        if (result != BZ_OK || length != expected)
            throwBzip2Failed();
        return;
    }

    InflateStream codec;
    codec.stream.next_in = block.data.data();
    codec.stream.avail_in = static_cast<uInt>(block.data.size());
    codec.stream.next_out = static_cast<Bytef*>(destination);
    codec.stream.avail_out = static_cast<uInt>(expected);
    // The output space is exactly the expected size: longer data cannot reach Z_STREAM_END, and
    // shorter data reaches it with a smaller total_out.
    if (inflate(&codec.stream, Z_FINISH) != Z_STREAM_END || codec.stream.total_out != expected)
        throwZlibFailed();
}

std::vector<std::uint8_t> readCompressedBlock(StreamReader& in, std::uint64_t expected)
{
    RawBlock block = readRawBlock(in, expected);
    if (block.data.empty() || expected == 0)
        return {};

    if (block.method == bzip2Method) {
        Bzip2DecompressStream codec;
        codec.stream.next_in = reinterpret_cast<char*>(block.data.data());
        codec.stream.avail_in = static_cast<unsigned>(block.data.size());
        std::vector<std::uint8_t> out = decompressGrowing(codec, bzip2Step, block.data.size(), expected);
        if (out.size() != expected)
            throwBzip2Failed();
        return out;
    }

    InflateStream codec;
    codec.stream.next_in = block.data.data();
    codec.stream.avail_in = static_cast<uInt>(block.data.size());
    std::vector<std::uint8_t> out = decompressGrowing(codec, inflateStep, block.data.size(), expected);
    if (out.size() != expected)
        throwZlibFailed();
    return out;
}

} // namespace KELMIRO::mview
