/*
 * Checks the compressed block format from both sides: data from the writer is read back, and
 * blocks assembled by hand cover what the writer does not produce, such as bzip2 data and damaged
 * headers. blockBytes frames the output of zlibData or bzip2Data, and blockErrorOf turns a thrown
 * message into a string to compare. Round trips and error cases run through both readers, the one
 * filling a given buffer and the one returning a vector.
 */
#include "mview/CompressedBlock.h"

#include "mview/StreamIO.h"
#include "mview/testing/OneWayStream.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using KELMIRO::mview::readCompressedBlock;
using KELMIRO::mview::StreamReader;
using KELMIRO::mview::writeCompressedBlock;
using KELMIRO::mview::testing::OneWayStream;

// The length is passed apart from the data so that a test can state a false one.
std::string blockBytes(std::uint16_t method, std::uint64_t length, const std::string& data)
{
    std::ostringstream out;
    KELMIRO::mview::writeU16(out, method);
    KELMIRO::mview::writeU64(out, length);
    out << data;
    return out.str();
}

std::string zlibData(const std::string& plain)
{
    uLongf length = compressBound(plain.size());
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(plain.data()),
              plain.size(), 5);
    out.resize(length);
    return out;
}

std::string bzip2Data(std::string plain)
{
    // Room for incompressible input as libbzip2 asks: one percent more plus 600 bytes, so 5000
    // plain bytes get 5650. The call then lowers length to the bytes used.
    unsigned length = static_cast<unsigned>(plain.size() + plain.size() / 100 + 600);
    std::string out(length, '\0');
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, plain.data(), static_cast<unsigned>(plain.size()), 9, 0,
                                       0),
              BZ_OK);
    out.resize(length);
    return out;
}

// Exceptions other than std::runtime_error pass through and fail the test.
std::string blockErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

TEST(CompressedBlock, ZerosRoundTripInBothReaders)
{
    const std::vector<std::uint8_t> zeros(2000, 0);
    std::stringstream stream;
    writeCompressedBlock(stream, zeros.data(), 2000);
    const std::string written = stream.str();
    std::uint16_t method = 0;
    std::memcpy(&method, written.data(), 2);
    EXPECT_EQ(method, 2);

    // Filled with a nonzero pattern so that bytes the reader leaves alone would show against the
    // zeros.
    std::vector<std::uint8_t> read(2000, 0xAB);
    readCompressedBlock(stream, read.data(), 2000);
    EXPECT_EQ(read, zeros);

    std::istringstream again(written);
    StreamReader reader(again);
    EXPECT_EQ(readCompressedBlock(reader, 2000), zeros);
}

TEST(CompressedBlock, ReadsBzip2BlocksThoughTheWriterNeverMakesThem)
{
    std::string plain;
    for (int i = 0; i < 5000; ++i)
        plain += static_cast<char>(i % 251);
    const std::string data = bzip2Data(plain);
    std::istringstream in(blockBytes(1, data.size(), data));
    std::string read(plain.size(), '\0');
    readCompressedBlock(in, read.data(), read.size());
    EXPECT_EQ(read, plain);

    OneWayStream oneWay(blockBytes(1, data.size(), data));
    StreamReader reader(oneWay);
    const auto grown = readCompressedBlock(reader, plain.size());
    EXPECT_EQ(std::string(grown.begin(), grown.end()), plain);
}

TEST(CompressedBlock, SkipsABlockWhenNothingIsExpected)
{
    const std::string data = zlibData("payload");
    // One stream holds a full block, five plain bytes and an empty block of method 3. Each read
    // must stop exactly at the next piece.
    std::istringstream in(blockBytes(2, data.size(), data) + "after" + blockBytes(3, 0, ""));
    char untouched = 'x';
    readCompressedBlock(in, &untouched, 0);
    EXPECT_EQ(untouched, 'x');
    std::string rest(5, '\0');
    in.read(rest.data(), 5);
    EXPECT_EQ(rest, "after") << "the whole block was consumed";
    readCompressedBlock(in, &untouched, 0);
    EXPECT_EQ(untouched, 'x') << "an empty block of an unknown method is accepted";
}

TEST(CompressedBlock, RefusesBrokenAndHostileBlocks)
{
    const std::string plain(300, 'q');
    const std::string data = zlibData(plain);
    const std::string bz = bzip2Data(plain);
    struct Case
    {
        const char* why;
        std::string stream;
        std::uint64_t expected;
        const char* text;
    };
    // The payload is 300 bytes, so 299 and 301 miss it by one on either side. Length 0x100000000
    // is refused by the range check, while 0xFFFFFFF0 passes it and fails on reading the data. The
    // header takes 2 + 8 bytes, so keeping 6 cuts inside the length field.
    const Case cases[] = {
        {"unknown method with data", blockBytes(3, 1, "x"), 1, "Unsupported compression"},
        {"zlib data longer than expected", blockBytes(2, data.size(), data), 299, "zlib failed to decompress"},
        {"zlib data shorter than expected", blockBytes(2, data.size(), data), 301, "zlib failed to decompress"},
        {"bzip2 data longer than expected", blockBytes(1, bz.size(), bz), 299, "BZ2_bzBuffToBuffDecompress failed"},
        {"bzip2 data shorter than expected", blockBytes(1, bz.size(), bz), 301, "BZ2_bzBuffToBuffDecompress failed"},
        {"zlib data cut inside", blockBytes(2, data.size() - 4, data.substr(0, data.size() - 4)), 300,
         "zlib failed to decompress"},
        {"fewer data bytes than the length", blockBytes(2, data.size() + 1, data), 300, "IO error"},
        {"length beyond 32 bits", blockBytes(2, 0x100000000ull, data), 300, "IO error"},
        {"length far beyond the stream", blockBytes(2, 0xFFFFFFF0ull, data), 300, "IO error"},
        {"empty block where bytes are expected", blockBytes(2, 0, ""), 300, "IO error"},
        {"stream ends inside the header", blockBytes(2, 5, "").substr(0, 6), 300, "IO error"},
        {"stream ends before the header", "", 300, "IO error"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> destination(c.expected + 16);
        std::istringstream in(c.stream);
        EXPECT_EQ(blockErrorOf([&] { readCompressedBlock(in, destination.data(), c.expected); }), c.text) << c.why;

        // The second reader gets a fresh stream, since the first has already consumed from its
        // own.
        OneWayStream oneWay(c.stream);
        StreamReader reader(oneWay);
        EXPECT_EQ(blockErrorOf([&] { readCompressedBlock(reader, c.expected); }), c.text) << c.why << " (growing)";
    }
}

TEST(CompressedBlock, ReportsAFailedOutputStream)
{
    std::ostringstream out;
    // Compression still succeeds; the error comes from the stream state tested after the writes.
    out.setstate(std::ios::badbit);
    const char bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(blockErrorOf([&] { writeCompressedBlock(out, bytes, 4); }), "IO error");
}

} // namespace
