#pragma once

#include "utils/detail/FileBytes.h"

#include <cstdint>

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

// Walks the packets from `at` in `file` until they cover `pixels` pixels of
// `pixelBytes` bytes each. A packet is a header byte, then one pixel repeated
// (high bit set) or that many raw pixels, 1 to 128 of them; packets may run
// on across the end of a row, as some encoders write them. Only the header
// bytes are read, through the file's block of small reads.
TargaRunLength walkTargaRunLength(const FileBytes& file, std::uint64_t at, std::uint64_t pixelBytes,
                                  std::uint64_t pixels);

} // namespace KELMIRO::utils::detail
