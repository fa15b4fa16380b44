#pragma once

#include "utils/detail/FileBytes.h"

#include <FreeImage.h>

#include <cstdint>
#include <string>

namespace KELMIRO::utils::detail {

// Decodes the run-length data of a BMP (RLE8 for 8-bit bitmaps, RLE4 for
// 4-bit ones) from `at` into `bitmap`, whose pixels it first clears. The
// first decoded row is the bitmap's bottom one, or its top one for topDown.
// Runs, absolute runs (padded to 16 bits) and deltas that reach past a row or
// the image are cut at the bitmap's edge; an end-of-bitmap leaves the rest at
// index 0. Data that end in the file before the image does are cut off:
// false, with `refusal` set.
bool decodeBmpRunLength(const FileBytes& file, std::uint64_t at, bool topDown, FIBITMAP* bitmap,
                        std::string& refusal);

} // namespace KELMIRO::utils::detail
