#pragma once

#include "utils/FreeImageBitmap.h"
#include "utils/detail/FileBytes.h"

#include <FreeImage.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace KELMIRO::utils::detail {

// The BMP layouts read here instead of by FreeImage's loader, which refuses
// every info header but the 40-byte one (GIMP writes 124 bytes, ImageMagick
// and GraphicsMagick 108 or 124 for RGBA), reads 32-bit bit fields as blue,
// green, red, alpha whatever their masks say, and refuses 8-bit run-length
// data whose last row ends in an end-of-line (as ImageMagick and
// GraphicsMagick write them): every info header of 52 to 124 bytes, and bit
// fields and 8-bit run-length data under a 40-byte one; JPEG and PNG data,
// to refuse them saying so. Core headers and the 40-byte header's
// uncompressed and 4-bit run-length data stay FreeImage's.
struct BmpLayout
{
    bool readHere = false;
    // Why a file read here cannot be read, as the end of a sentence naming
    // the file; empty where it can.
    std::string refusal;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool topDown = false;
    unsigned bits = 0;
    // 0 uncompressed, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha.
    unsigned compression = 0;
    std::uint64_t pixelsAt = 0;
    // Red, green, blue and alpha of 16- and 32-bit pixels.
    std::array<std::uint32_t, 4> masks{};
    std::vector<RGBQUAD> palette;
    std::int32_t dotsPerMetreX = 0;
    std::int32_t dotsPerMetreY = 0;
};

// The layout of the BMP file; readHere is false for the files FreeImage reads.
BmpLayout bmpLayout(const FileBytes& file);

// The bitmap of a layout read here, in the form FreeImage's loader gives
// sound files: palette images at their bit count (its palette given), 16-bit
// and bit-field pixels as 24-bit (or 32-bit where a mask gives alpha), each
// field scaled to 8 bits, 24- and 32-bit pixels as stored. With shapeOnly it
// is one pixel of that form, which tells the texture's form before the
// image's pixels are allocated. Null, with `refusal` set, where the pixel
// data are cut off; throws std::bad_alloc when the bitmap cannot be
// allocated.
FreeImageBitmap bmpBitmap(const FileBytes& file, const BmpLayout& layout, bool shapeOnly, std::string& refusal);

} // namespace KELMIRO::utils::detail
