/*
 * Rewrites part of an 8-bit bitmap's palette from the colour map in a Targa file. The header
 * fields are read and checked first, then the whole map is read into a buffer, and only then are
 * palette entries written, so a header or map that cannot be read leaves the bitmap as it was.
 */
#include "utils/detail/TargaColourMap.h"

#include "utils/detail/FileBytes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace KELMIRO::utils::detail {

void mendTargaColourMap(const FileBytes& file, FIBITMAP* bitmap)
{
    const auto idLength = file.little(0, 1);
    const auto mapType = file.little(1, 1);
    const auto imageType = file.little(2, 1);
    const auto first = file.little(3, 2);
    const auto length = file.little(5, 2);
    const auto bits = file.little(7, 1);
    RGBQUAD* palette = bitmap != nullptr ? FreeImage_GetPalette(bitmap) : nullptr;
    // Image types 1 and 9 are the colour-mapped ones, raw and run-length.
    if (!idLength || !mapType || !imageType || !first || !length || !bits || *mapType != 1
        || (*imageType != 1 && *imageType != 9) || palette == nullptr || FreeImage_GetImageType(bitmap) != FIT_BITMAP
        || FreeImage_GetBPP(bitmap) != 8)
        return;
    const std::uint64_t entryBytes = ceilDiv(*bits, 8);
    if (*bits != 16 && *bits != 24 && *bits != 32)
        return;
    // Entries past index 255 are none an 8-bit pixel can name.
    const std::uint64_t count = *first < 256 ? std::min<std::uint64_t>(*length, 256 - *first) : 0;
    std::vector<unsigned char> entries(static_cast<std::size_t>(count * entryBytes));
    // The map follows the 18-byte header and the identification field.
    if (!file.read(18 + *idLength, entries.data(), entries.size()))
        return;
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* e = entries.data() + i * entryBytes;
        RGBQUAD& colour = palette[*first + i];
        if (entryBytes == 2) { // A RRRRRGG GGGBBBBB, little-endian
            const unsigned v = unsigned(e[0]) | unsigned(e[1]) << 8;
            // Five bits scale to eight with the fraction dropped: 31 gives 255, 16 gives 131.
            colour.rgbRed = BYTE(((v >> 10) & 0x1F) * 255 / 31);
            colour.rgbGreen = BYTE(((v >> 5) & 0x1F) * 255 / 31);
            colour.rgbBlue = BYTE((v & 0x1F) * 255 / 31);
        } else { // blue, green, red (, alpha, which an 8-bit texture has not)
            colour.rgbBlue = e[0];
            colour.rgbGreen = e[1];
            colour.rgbRed = e[2];
        }
    }
}

} // namespace KELMIRO::utils::detail
