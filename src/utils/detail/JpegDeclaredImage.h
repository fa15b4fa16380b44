#pragma once

#include "utils/detail/DeclaredImage.h"
#include "utils/detail/FileBytes.h"

#include <cstdint>
#include <string>

namespace KELMIRO::utils::detail {

// A JPEG's frame and scans as its markers declare them, walked without
// decoding a scan. libjpeg's start of a progressive decompression reads every
// scan into a whole-image buffer, so neither FreeImage's header-only load nor
// the decoder may see a file before its scans are measured: each scan must
// hold the coded data that its blocks need at the least, the progression
// must refine each coefficient once per bit, and the scans are bounded in
// number.
DeclaredImage jpegDeclaredImage(const FileBytes& file);

// The same walk over a JPEG stream stored in `size` bytes at `offset` of
// `file`, a strip or tile that its container decodes into `width` x
// `height` pixels: its scans must hold the coded data of that extent where
// its frame declares less. A refusal starts with `subject`, the end of a
// sentence naming the file ("it declares ..., but strip 0 holds 1003 bytes
// of JPEG data"), and goes on ", whose scan ...".
DeclaredImage jpegSegmentDeclared(const FileBytes& file, std::uint64_t offset, std::uint64_t size,
                                  std::uint64_t width, std::uint64_t height, std::string subject);

} // namespace KELMIRO::utils::detail
