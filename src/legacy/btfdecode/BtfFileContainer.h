#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::legacy::btfdecode {

// The part that SVBRDF, BWF, DFMF and DPVF files share before their own
// data: signature, header block with the XML measurement description, the
// measured directions, the texture size and a table of 12-byte records. The
// CPAC file carries the header block in its "META" chunk.
//
// Every count and size from the file is checked against the bytes the stream
// still holds before anything is allocated; a file that ends early throws.
class BtfFileContainer
{
public:
    using Direction = std::pair<float, float>; // (theta, phi) in radians
    using Record = std::array<unsigned char, 12>; // 8 bytes, then an f32

    BtfFileContainer();

    // Signature, header block, directions, texture size and, for a signature
    // ending in 'R', the record table. Throws std::runtime_error "Signature
    // check failed: not a BTF file" with the stream back where it was, or
    // the error of the part that failed.
    void read(std::istream& stream, const std::string& signature);
    void readHeaderBlock(std::istream& stream);
    // Keeps the first non-empty light list of the views.
    void readDirections(std::istream& stream);

    std::uint32_t headerSize = 272;
    std::uint32_t version = 3;
    std::array<std::array<unsigned char, 80>, 3> opaqueBlocks{};
    float pixelsPerMM = 9.752381f;
    std::array<float, 3> headerFactors{1.0f, 1.0f, 1.0f};
    std::uint32_t versionTwoWord = 0;
    std::string xmlText;
    // Bytes of the header block after the fields above, stored as read.
    std::vector<unsigned char> extraHeaderBytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Direction> viewDirections;
    std::vector<Direction> lightDirections;
    std::vector<Record> records;
};

} // namespace KELMIRO::legacy::btfdecode
