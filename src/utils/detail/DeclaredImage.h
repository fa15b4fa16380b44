#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <string>

namespace KELMIRO::utils::detail {

// What an image file's header declares, read without FreeImage: its loaders
// allocate what a header claims before they read a pixel, so a forged size
// must be caught before any of them runs.
struct DeclaredImage
{
    // The header is cut off or contradicts itself.
    bool broken = false;
    // Whether width and height are the extent FreeImage will allocate.
    bool extentKnown = false;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // Bits per pixel of what FreeImage (or the decoder under it) holds.
    std::uint64_t bitsPerPixel = 0;
    // Where the pixel data are stored uncompressed or at a bounded rate, the
    // least size of a file that holds them all; 0 where the format has no
    // such bound (the limit on decoded images covers those).
    std::uint64_t leastFileSize = 0;
    // The pixel data were walked and end within the file: a loader that
    // reads ahead past them is no sign of a file cut off.
    bool pixelDataInFile = false;
    // Where the loader decodes a tile whole before it copies its part of the
    // image (tiled TIFF), the tile's extent; tiles may be larger than the
    // image itself.
    std::uint64_t tileWidth = 0;
    std::uint64_t tileHeight = 0;
    // What the decoder holds beside the bitmap while it reads, such as
    // libjpeg's whole-image coefficient buffer for progressive and multi-scan
    // JPEGs.
    std::uint64_t decoderBytes = 0;
    // Where the header's own structure shows the file forged in a way the
    // sizes above do not express, why, as the end of a sentence naming the
    // file ("it declares ..."); empty where it does not.
    std::string refusal;
    // A TIFF whose samples FreeImage hands over in a form the conversion
    // would read as other values; readTiffPixels reads those.
    bool readThroughLibtiff = false;
};

// Reads the header of the file open as `descriptor`, `fileSize` bytes long,
// which FreeImage takes for `format`. Only positioned reads (pread) are used,
// so the descriptor's offset stays where it was.
DeclaredImage declaredImage(FREE_IMAGE_FORMAT format, int descriptor, std::uint64_t fileSize);

} // namespace KELMIRO::utils::detail
