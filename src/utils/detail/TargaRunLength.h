#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace KELMIRO::utils::detail {

// How far the run-length packets of a Targa image reach in its file.
struct TargaRunLength
{
    // Whether the packets cover every pixel before the file ends.
    bool complete = false;
    // Where the packets end (complete) or where the file ran out of them.
    std::uint64_t end = 0;
    // The pixels the packets in the file cover, at most the image's.
    std::uint64_t pixels = 0;
};

// Reads up to `count` bytes at `at` into `out`; returns how many it got,
// fewer only at the end of the file or on a read error.
using ReadAt = std::function<std::size_t(std::uint64_t at, unsigned char* out, std::size_t count)>;

// Walks the packets from `at` in a file of `fileSize` bytes until they cover
// `pixels` pixels of `pixelBytes` bytes each. A packet is a header byte, then
// one pixel repeated (high bit set) or that many raw pixels, 1 to 128 of
// them; packets may run on across the end of a row, as some encoders write
// them. The data are read once, in large blocks.
TargaRunLength walkTargaRunLength(const ReadAt& read, std::uint64_t fileSize, std::uint64_t at,
                                  std::uint64_t pixelBytes, std::uint64_t pixels);

} // namespace KELMIRO::utils::detail
