#pragma once

#include "utils/FreeImageReading.h"
#include "utils/detail/FileBytes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace KELMIRO::utils::detail {

// Why a texture of this extent and size in bytes may not be read now, or
// empty where it may.
using TextureLimit = std::function<std::string(std::uint64_t width, std::uint64_t height, std::uint64_t bytes)>;

// Reads the first directory of a TIFF through libtiff, for the layouts that
// FreeImage hands over as other values or refuses: half floats, grey with
// alpha in 16 bits or in tiles, signed 16- and 32-bit and unsigned 32-bit
// integers, tiles in separate planes, 2-bit palettes. The conventions are
// those of the FreeImage types: grey comes out as one channel, extra
// samples left out as FreeImage leaves out the alpha of 8-bit and float
// grey; RGB as three channels, with alpha four or, with `dropAlpha`, three;
// a palette as RGB. 8-bit and palette samples go to unsigned char textures
// or float ones scaled to [0, 1], 16-bit integers to unsigned short textures
// or float ones scaled to [0, 1]; all others to float textures only: 32-bit
// unsigned integers scaled to [0, 1], signed integers to [-1, 1] (divided by
// their largest value, the most negative one clamped), floats as stored.
// Strips and tiles, either planar configuration, any codec libtiff decodes.
// False with `refusal` saying why where the layout is not taken, the holder's
// element type takes none of these samples, the texture is beyond `limit` or
// the data cannot be decoded. The texture is left as it was on failure; the
// caller empties it.
bool readTiffPixels(const FileBytes& file, TextureHolder& holder, bool dropAlpha, const TextureLimit& limit,
                    std::string& refusal);

} // namespace KELMIRO::utils::detail
