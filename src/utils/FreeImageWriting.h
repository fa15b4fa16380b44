#pragma once

#include "utils/Texture.h"

#include <cstdint>
#include <string>

namespace KELMIRO::utils {

// Image files other than OpenEXR, through FreeImage; the format comes from
// the file name's extension. Texture row 0 becomes the top row; the depth
// slices of a texture are stacked into one image, first slice at the top.
//
// Both writers return false for an unknown or unwritable format, pixels the
// format does not store (saveTexture8: 8-bit grey into WebP, any 8-bit data
// into a float-only format), an image FreeImage cannot allocate or a save
// FreeImage refuses, and throw
// std::runtime_error "unsupported channel count for FreeImage" for channel
// counts other than 1, 3 and 4. The file is written whole
// (vk::writeWholeFile): a failure leaves an existing file as it was (but
// for the final copy in place that function describes), and a
// file that cannot be written throws vk::FileWriteError naming it and the
// system's reason.

// 8-bit data as it is: 1 channel grey, 3 RGB, 4 RGBA. JPEG is saved at the
// best quality.
bool saveTexture8(const std::wstring& path, const Texture<unsigned char>& texture);
bool writeFreeImage8(const std::wstring& path, const unsigned char* data, std::uint64_t width, std::uint64_t height,
                     std::uint64_t depth, std::uint64_t channels);

// Float data in the richest pixel type the format stores: float, else 16
// bits, else 8 bits (force8Bit prefers 8 bits). Integer outputs clamp to
// [0, 1] (NaN as 0); 16 bits truncate, 8 bits round. When the format cannot
// store the channel count, grey is spread over RGB and alpha is dropped.
// `dotsPerMetre` (x, y) is written when given; pnmAscii writes PBM, PGM and
// PPM as text; tiffUncompressed turns TIFF compression off. The fourth
// channel of a TIFF is marked as unassociated alpha. A float TIFF is written
// from the texture a row at a time, without a copy of the image.
bool saveTexture(const std::wstring& path, const Texture<float>& texture, bool force8Bit, bool pnmAscii,
                 const unsigned* dotsPerMetre, bool tiffUncompressed);
bool writeFreeImage(const std::wstring& path, const float* data, std::uint64_t width, std::uint64_t height,
                    std::uint64_t depth, std::uint64_t channels, bool force8Bit, bool pnmAscii,
                    const unsigned* dotsPerMetre, bool tiffUncompressed);

} // namespace KELMIRO::utils
