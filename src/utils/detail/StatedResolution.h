#pragma once

#include <FreeImage.h>

#include <string>

namespace KELMIRO::utils::detail {

// Whether the file at `path` (UTF-8), which FreeImage reads as `format`,
// states the resolution that FreeImage reports for it. Where a file states
// none, FreeImage's loaders report a value of their own (the 72 dpi of a new
// bitmap, 300 dpi for TIFF), which must not pass for the file's. A file that
// cannot be read again states none.
bool statesResolution(FREE_IMAGE_FORMAT format, const std::string& path);

} // namespace KELMIRO::utils::detail
