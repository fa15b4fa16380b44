/*
 * Writes test TIFFs through libtiff from a layout and a callback that gives each sample's bits.
 * The layout first becomes tags, which must be in place before any pixels since they fix the size
 * of a segment. The image is then cut into tiles or strips, and one reused buffer is filled from
 * the callback and written for each, plane by plane where channels are stored apart.
 */
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KELMIRO::utils::testing {

// How a test TIFF is laid out, as libtiff's tools and tifffile write them.
struct TiffLayout
{
    // Whole bytes, 8 to 32 bits: the writer takes bits / 8 bytes from a 32-bit value.
    std::uint16_t bits = 8;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t predictor = PREDICTOR_NONE;
    std::uint32_t tile = 0; // square tiles of this side; 0 for strips
    // Must not be 0 when strips are used, as the loop over the rows advances by it.
    std::uint32_t rowsPerStrip = 64;
    bool bigEndian = false;
};

// The stored sample of channel c at (x, y), row 0 at the top, as raw bits
// of the sample's width (a half's bits for 16-bit floats).
using SampleBits = std::function<std::uint32_t(std::uint32_t x, std::uint32_t y, std::uint32_t c)>;

// Writes a TIFF through libtiff; false where libtiff refuses.
inline bool writeTiff(const std::string& path, std::uint32_t width, std::uint32_t height, const TiffLayout& layout,
                      const SampleBits& sample)
{
    TIFF* tiff = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
    if (tiff == nullptr)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    // The predictor tag belongs to the codec, so libtiff knows it only once the compression is
    // set.
    if (layout.predictor != PREDICTOR_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
    // The sample beyond the colour channels, the fourth of RGB or the second of the others, is
    // declared as unassociated alpha.
    const bool withAlpha = (layout.photometric == PHOTOMETRIC_RGB && layout.samples == 4)
                           || (layout.photometric != PHOTOMETRIC_RGB && layout.samples == 2);
    if (withAlpha) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const std::uint32_t across = layout.tile != 0 ? layout.tile : width;
    const std::uint32_t down = layout.tile != 0 ? layout.tile : layout.rowsPerStrip;
    if (layout.tile != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    }
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE;
    const std::uint32_t planes = separate ? layout.samples : 1;
    const std::uint32_t perPixel = separate ? 1 : layout.samples;
    const std::uint32_t bytes = layout.bits / 8;
    std::vector<unsigned char> segment(std::size_t(across) * down * perPixel * bytes);
    bool written = true;
    for (std::uint32_t plane = 0; plane < planes; ++plane)
        for (std::uint32_t y0 = 0; y0 < height; y0 += down)
            for (std::uint32_t x0 = 0; x0 < width; x0 += across) {
                // Clears what the previous segment left, so the part of an edge tile outside the
                // image is zero.
                std::fill(segment.begin(), segment.end(), 0);
                // The last strip is cut short: with height 100 and 64 rows per strip, the second
                // holds 36. Tiles keep their full size.
                const std::uint32_t rows = layout.tile != 0 ? down : std::min(down, height - y0);
                for (std::uint32_t y = 0; y < rows && y0 + y < height; ++y)
                    for (std::uint32_t x = 0; x < across && x0 + x < width; ++x)
                        for (std::uint32_t c = 0; c < perPixel; ++c) {
                            // With separate planes c stays 0 and the plane number is the channel.
                            const std::uint32_t value = sample(x0 + x, y0 + y, separate ? plane : c);
                            unsigned char* at = &segment[((std::size_t(y) * across + x) * perPixel + c) * bytes];
                            // Low byte first: a 16-bit 0x3C00 becomes 00 3C.
                            for (std::uint32_t b = 0; b < bytes; ++b) // native order: libtiff swaps for "wb"
                                at[b] = static_cast<unsigned char>(value >> (8 * b));
                        }
                const tmsize_t size = tmsize_t(std::size_t(across) * rows * perPixel * bytes);
                // After one failure the && skips all further writes, though the loops run on.
                if (layout.tile != 0)
                    written = written && TIFFWriteTile(tiff, segment.data(), x0, y0, 0, std::uint16_t(plane)) >= 0;
                else
                    written = written
                              && TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, std::uint16_t(plane)),
                                                       segment.data(), size) >= 0;
            }
    // Reached after a failed write too, so the handle is released.
    TIFFClose(tiff);
    return written;
}

} // namespace KELMIRO::utils::testing
