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

// Reads the first directory of a TIFF with 16-bit half-float or 16-bit
// grey-and-alpha samples through libtiff, the layouts that FreeImage hands
// over as other values. The conventions are those of the FreeImage types:
// grey comes out as one channel, extra samples left out as FreeImage leaves
// out the alpha of 8-bit and float grey; RGB as three channels, with alpha
// four or, with `dropAlpha`, three. Half samples go to float textures only,
// 16-bit integers to unsigned short textures or float ones scaled to [0, 1].
// Strips and tiles, either planar configuration, any codec libtiff decodes.
// False with `refusal` saying why where the layout is not taken, the texture
// is beyond `limit` or the data cannot be decoded; false with `refusal` left
// empty where the holder's element type takes none of these samples. The
// texture is left as it was on failure; the caller empties it.
bool readTiffPixels(const FileBytes& file, TextureHolder& holder, bool dropAlpha, const TextureLimit& limit,
                    std::string& refusal);

} // namespace KELMIRO::utils::detail
