#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace KELMIRO::mview {

class StreamReader;

// A compressed block of the scene-object stream: method (u16: 1 bzip2, 2 zlib),
// compressed length N (u64), N bytes. The uncompressed length is not stored:
// the reader knows it from the element count in front of the block. Both
// lengths must fit in 32 bits, the length fields of the codecs.

// Deflates `count` bytes at level 5 into one zlib block. Throws
// std::runtime_error "Deflate error: <code>" or "IO error".
void writeCompressedBlock(std::ostream& out, const void* source, std::int32_t count);

// Reads one block and decompresses it into `destination`, which holds
// `expected` bytes. With `expected` 0 the block is read and dropped. The block
// must yield exactly `expected` bytes. Throws std::runtime_error "IO error"
// (stream too short, length beyond 32 bits, an empty block where bytes are
// expected), "Unsupported compression", "zlib failed to decompress" or
// "BZ2_bzBuffToBuffDecompress failed"; the destination is then undefined.
void readCompressedBlock(std::istream& in, void* destination, std::uint64_t expected);

// The same for a caller that has not allocated yet: the result grows with
// what the block really yields, so a corrupt `expected` costs no more memory
// than the data delivers.
std::vector<std::uint8_t> readCompressedBlock(StreamReader& in, std::uint64_t expected);

} // namespace KELMIRO::mview
