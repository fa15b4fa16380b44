#pragma once

#include "utils/FreeImageBitmap.h"
#include "utils/detail/FileBytes.h"

namespace KELMIRO::utils::detail {

// Whether `file` is a DXT1, DXT3 or DXT5 surface, which readDdsBlocks reads
// in place of FreeImage's loader: that decodes whole blocks of 4 x 4 only, so
// a width or height that is no multiple of 4 loses its last column or row of
// blocks, and it reads DXT3 and DXT5 colour blocks whose first colour is not
// the greater as three colours, where these formats always hold four.
bool ddsBlockSurface(const FileBytes& file);

// The top surface of such a file as a 32-bit bitmap, as FreeImage's loader
// makes of the blocks, every row and column of it. The header
// check has found the blocks within the file and the extent within the
// limits; throws std::bad_alloc where the bitmap cannot be had, and returns
// none where the blocks are no longer in the file.
FreeImageBitmap readDdsBlocks(const FileBytes& file);

} // namespace KELMIRO::utils::detail
