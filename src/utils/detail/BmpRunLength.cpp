#include "utils/detail/BmpRunLength.h"

#include <algorithm>
#include <cstring>

namespace KELMIRO::utils::detail {

bool decodeBmpRunLength(const FileBytes& file, std::uint64_t at, bool topDown, FIBITMAP* bitmap,
                        std::string& refusal)
{
    const std::uint64_t width = FreeImage_GetWidth(bitmap);
    const std::uint64_t height = FreeImage_GetHeight(bitmap);
    const bool nibbles = FreeImage_GetBPP(bitmap) == 4;
    std::memset(FreeImage_GetBits(bitmap), 0, std::size_t{FreeImage_GetPitch(bitmap)} * height);

    // A run-length image is walked a byte at a time: FileBytes serves such
    // small reads from a block it keeps.
    const auto next = [&](unsigned char& byte) { return file.read(at++, &byte, 1); };
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    BYTE* row = nullptr;
    std::uint64_t rowOf = height; // the row `row` points at
    // Pixel `x` of row `y`, where both lie in the bitmap.
    const auto put = [&](unsigned char index) {
        if (x < width && y < height) {
            if (rowOf != y) {
                row = FreeImage_GetScanLine(bitmap, int(topDown ? height - 1 - y : y));
                rowOf = y;
            }
            if (nibbles)
                row[x / 2] = BYTE(x % 2 == 0 ? (row[x / 2] & 0x0F) | (index << 4) : (row[x / 2] & 0xF0) | index);
            else
                row[x] = index;
        }
        ++x;
    };
    const auto cutOff = [&] {
        // A last row filled to its end needs no end-of-line or end-of-bitmap.
        if (y + 1 == height && x >= width)
            return true;
        refusal = "it is cut off: the file ends before its run-length data do";
        return false;
    };

    while (y < height) {
        unsigned char count = 0;
        unsigned char value = 0;
        if (!next(count) || !next(value))
            return cutOff();
        if (count > 0) {
            // Past the row's end nothing is written; the run only moves on.
            const std::uint64_t shown = x < width ? std::min<std::uint64_t>(count, width - x) : 0;
            for (std::uint64_t i = 0; i < shown; ++i)
                put(nibbles ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            x += count - shown;
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return true;
        case 2: { // delta: right and up (down for topDown), in pixels
            unsigned char right = 0;
            unsigned char up = 0;
            if (!next(right) || !next(up))
                return cutOff();
            x += right;
            y += up;
            break;
        }
        default: { // absolute: `value` pixels as stored, padded to 16 bits
            const unsigned bytes = nibbles ? (value + 1u) / 2 : value;
            unsigned pixels = value;
            for (unsigned i = 0; i < bytes + bytes % 2; ++i) {
                unsigned char stored = 0;
                if (!next(stored))
                    return cutOff();
                if (i >= bytes)
                    continue;
                if (!nibbles) {
                    put(stored);
                    continue;
                }
                put(stored >> 4);
                if (--pixels > 0) {
                    put(stored & 0x0F);
                    --pixels;
                }
            }
            break;
        }
        }
    }
    return true;
}

} // namespace KELMIRO::utils::detail
