#pragma once

#include "utils/detail/DeclaredImage.h"

#include <cstdint>

namespace KELMIRO::utils::detail {

// A JPEG's frame and scans as its markers declare them, walked without
// decoding a scan. libjpeg's start of a progressive decompression reads every
// scan into a whole-image buffer, so neither FreeImage's header-only load nor
// the decoder may see a file before its scans are measured: each scan must
// hold the coded data that its blocks need at the least, the progression
// must refine each coefficient once per bit, and the scans are bounded in
// number. Reads the file open as `descriptor`, `fileSize` bytes long, with
// positioned reads only.
DeclaredImage jpegDeclaredImage(int descriptor, std::uint64_t fileSize);

} // namespace KELMIRO::utils::detail
