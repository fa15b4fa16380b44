#pragma once

#include "utils/detail/FileBytes.h"

#include <FreeImage.h>

namespace KELMIRO::utils::detail {

// Gives the bitmap FreeImage's loader made of a colour-mapped Targa `file`
// the colours of the file's map, entry i at index first + i, where the
// header's first-entry field says the map starts. The loader fills its
// palette from that index but only up to the map's length, so pixels of a
// map that does not start at 0 come out in other colours.
void mendTargaColourMap(const FileBytes& file, FIBITMAP* bitmap);

} // namespace KELMIRO::utils::detail
