#pragma once

#include <FreeImage.h>

namespace KELMIRO::utils::detail {

class FileBytes;

// Gives the bitmap FreeImage's loader made of a colour-mapped Targa `file`
// the colours of the file's map, entry i at index first + i, where the
// header's first-entry field says the map starts. The loader ignores that
// field (and reads 15-bit entries as none), so pixels of a map that does not
// start at 0 come out in other colours.
void mendTargaColourMap(const FileBytes& file, FIBITMAP* bitmap);

} // namespace KELMIRO::utils::detail
