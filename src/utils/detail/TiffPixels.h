#pragma once

#include "utils/FreeImageReading.h"
#include "utils/detail/FileBytes.h"
#include "utils/detail/TextureLimit.h"

#include <cstdint>
#include <functional>
#include <string>

namespace KELMIRO::utils::detail {

// Reads the first directory of a TIFF through libtiff, for the layouts that
// FreeImage hands over as other values or refuses: half floats, grey with
// alpha in 16 bits or in tiles, tiles in separate planes, 2-bit palettes.
// The conventions are those of the FreeImage types: grey comes out as one
// channel, extra samples left out as FreeImage leaves out the alpha of 8-bit
// and float grey; RGB as three channels, with alpha four or, with
// `dropAlpha`, three; a palette as RGB. 8-bit and palette samples go to
// unsigned char textures or float ones scaled to [0, 1], 16-bit integers to
// unsigned short textures or float ones scaled to [0, 1]; halves and floats
// to float textures only, as stored. Signed and 32-bit integers, which no
// texture holds, are refused naming their type.
// Strips and tiles, either planar configuration, any codec libtiff decodes.
// False with `refusal` saying why where the layout is not taken, the holder's
// element type takes none of these samples, the texture is beyond `limit` or
// the data cannot be decoded. The texture is left as it was on failure; the
// caller empties it.
bool readTiffPixels(const FileBytes& file, TextureHolder& holder, bool dropAlpha, const TextureLimit& limit,
                    std::string& refusal);

} // namespace KELMIRO::utils::detail
