/*
 * Checks the chunk codec against zlib itself and against a plain byte-by-byte shuffle. A shared
 * table of cases drives two tests: one compresses with the codec and decodes with zlib, the other
 * compresses with zlib and decodes with the codec, so a mistake made alike in both directions
 * cannot cancel out. A third test feeds the decoder altered, truncated and wrongly sized input.
 * Sample data comes from a fixed seed, so each run sees the same bytes.
 */
#include "ymf/core/detail/ChunkCodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace ymf::detail {
namespace {

// Compressible bytes with some noise, like image data.
std::vector<unsigned char> codecSampleBytes(std::size_t bytes)
{
    std::vector<unsigned char> values(bytes);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < bytes; ++i) {
        state = state * 1664525u + 1013904223u;
        // The ramp reaches at most 250 and the noise adds at most 3, so the sum of 253 still fits
        // a byte.
        values[i] = static_cast<unsigned char>((i / 7) % 251 + ((state >> 24) & 3));
    }
    return values;
}

// HDF5's shuffle written out plainly: byte j of element i goes to
// j * count + i, trailing bytes stay.
std::vector<unsigned char> referenceShuffle(const std::vector<unsigned char>& in, std::size_t elementSize)
{
    const std::size_t count = in.size() / elementSize;
    // Starting from a copy leaves the trailing bytes in place: 100001 bytes of 4-byte elements
    // give a count of 25000, and the loops never write index 100000.
    std::vector<unsigned char> out(in);
    if (elementSize <= 1 || count <= 1)
        return out;
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = 0; j < elementSize; ++j)
            out[j * count + i] = in[i * elementSize + j];
    return out;
}

std::vector<unsigned char> bytesOf(const DeflatedChunk& chunk)
{
    return std::vector<unsigned char>(chunk.data(), chunk.data() + chunk.size);
}

std::vector<unsigned char> zlibUncompress(const std::vector<unsigned char>& stream, std::size_t bytes, int& result)
{
    // The spare byte lets a stream that is one byte too long show up as a longer result instead of
    // being clipped to the expected length.
    std::vector<unsigned char> out(bytes + 1);
    uLongf length = static_cast<uLongf>(out.size());
    result = uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size()));
    // zlib has set the length to what it really decoded, so a short result differs in size from
    // the expected bytes.
    out.resize(length);
    return out;
}

struct CodecCase
{
    std::size_t bytes;
    std::size_t elementSize;
    int level;
    std::size_t blockBytes;
    const char* why;
};

const CodecCase codecCases[] = {
    {200000, 4, 1, 4096, "floats in many blocks"},
    {200000, 8, 6, 65536, "doubles, default level"},
    {200000, 2, 9, 100000, "halves, best level, last block shorter"},
    {100001, 4, 1, 4096, "trailing bytes after the last element"},
    {50000, 1, 1, 4096, "bytes are not shuffled"},
    {60000, 12, 3, 7000, "a 12-byte record type, odd block size"},
    {4096, 4, 1, 4096, "exactly one block"},
    {24, 24, 1, 4096, "a single element is not shuffled"},
    {70000, 4, 0, 8192, "level 0 stores"},
};

TEST(ChunkCodec, DeflatedStreamIsOneZlibStreamOfTheShuffledBytes)
{
    for (const CodecCase& c : codecCases) {
        SCOPED_TRACE(c.why);
        const std::vector<unsigned char> data = codecSampleBytes(c.bytes);
        const std::vector<unsigned char> expected = referenceShuffle(data, c.elementSize);

        // The two settings differ only in their thread count, so the streams must match byte for
        // byte.
        const ChunkCodecSettings serial{1, c.blockBytes};
        const ChunkCodecSettings parallel{4, c.blockBytes};
        const std::vector<unsigned char> stream
            = bytesOf(shuffleAndDeflate(data.data(), c.bytes, c.elementSize, c.level, parallel));
        // zlib's one-call decoder checks the header, the flush-joined
        // blocks and the combined Adler-32 sum.
        int result = Z_DATA_ERROR;
        EXPECT_EQ(zlibUncompress(stream, c.bytes, result), expected);
        EXPECT_EQ(result, Z_OK);
        EXPECT_EQ(bytesOf(shuffleAndDeflate(data.data(), c.bytes, c.elementSize, c.level, serial)), stream)
            << "the stream depends on the thread count";

        // The header zlib itself writes at this level.
        std::vector<unsigned char> single(compressBound(static_cast<uLong>(c.bytes)));
        uLongf singleBytes = static_cast<uLongf>(single.size());
        ASSERT_EQ(compress2(single.data(), &singleBytes, expected.data(), static_cast<uLong>(c.bytes), c.level), Z_OK);
        // Two header bytes and the four of the Adler-32 sum are the least a zlib stream carries;
        // stopping here also keeps the indexing below in range.
        ASSERT_GE(stream.size(), 6u);
        EXPECT_EQ(stream[0], single[0]);
        EXPECT_EQ(stream[1], single[1]);
        if (c.level > 0) {
            // Allows a tenth over zlib's single call plus 64 bytes, which matter for tiny inputs:
            // against 1000 bytes the stream must stay below 1164.
            EXPECT_LT(stream.size(), singleBytes + singleBytes / 10 + 64) << "blocks lost the ratio";
        }
    }
}

TEST(ChunkCodec, InflatesZlibStreamsAndUnshuffles)
{
    for (const CodecCase& c : codecCases) {
        SCOPED_TRACE(c.why);
        const std::vector<unsigned char> data = codecSampleBytes(c.bytes);
        const std::vector<unsigned char> shuffled = referenceShuffle(data, c.elementSize);
        std::vector<unsigned char> stream(compressBound(static_cast<uLong>(c.bytes)));
        uLongf streamBytes = static_cast<uLongf>(stream.size());
        ASSERT_EQ(compress2(stream.data(), &streamBytes, shuffled.data(), static_cast<uLong>(c.bytes), c.level), Z_OK);
        stream.resize(streamBytes);

        std::vector<unsigned char> out(c.bytes);
        EXPECT_TRUE(inflateAndUnshuffle(stream.data(), stream.size(), out.data(), c.bytes, c.elementSize, 4));
        EXPECT_EQ(out, data);
    }
}

TEST(ChunkCodec, RefusesStreamsThatDoNotHoldTheChunk)
{
    const std::size_t bytes = 100000;
    const std::vector<unsigned char> data = codecSampleBytes(bytes);
    // Blocks of 8192 bytes split the 100000 bytes into 13, so the refusals are tried on a stream
    // joined from many blocks.
    const std::vector<unsigned char> stream = bytesOf(shuffleAndDeflate(data.data(), bytes, 4, 1, {2, 8192}));
    // Sized for the largest length asked for below, which is four bytes more than the stream
    // holds.
    std::vector<unsigned char> out(bytes + 4);

    std::vector<unsigned char> badSum = stream;
    // The stream ends with its Adler-32 sum, so this flips a checksum bit and leaves the
    // compressed data intact.
    badSum.back() ^= 1;
    EXPECT_FALSE(inflateAndUnshuffle(badSum.data(), badSum.size(), out.data(), bytes, 4, 2)) << "checksum";
    EXPECT_FALSE(inflateAndUnshuffle(stream.data(), stream.size() / 2, out.data(), bytes, 4, 2)) << "truncated";
    EXPECT_FALSE(inflateAndUnshuffle(stream.data(), stream.size(), out.data(), bytes - 4, 4, 2)) << "longer";
    EXPECT_FALSE(inflateAndUnshuffle(stream.data(), stream.size(), out.data(), bytes + 4, 4, 2)) << "shorter";
    // The unaltered stream with its true length must pass, which ties the refusals above to what
    // was changed.
    EXPECT_TRUE(inflateAndUnshuffle(stream.data(), stream.size(), out.data(), bytes, 4, 2));
}

} // namespace
} // namespace ymf::detail
