#include "utils/detail/TiffPixels.h"

#include "utils/ImageLibraryMessages.h"
#include "utils/detail/TiffDeclaredImage.h"

#include <Imath/half.h>

#include <cstring>
#include <vector>

namespace KELMIRO::utils::detail {

namespace {

struct Layout
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t samples = 1;    // stored per pixel
    std::uint64_t channels = 1;   // in the texture
    bool halfFloat = false;
    bool minIsWhite = false;
    bool separatePlanes = false;
};

// Places the samples of one decoded strip or tile, `across` pixels wide, of
// `plane` (0 for interleaved samples), whose first pixel is (x0, y0) and
// which covers `rows` rows, into the texture.
template <class T, class Convert>
void place(const unsigned char* data, std::uint64_t across, std::uint64_t rows, std::uint64_t x0, std::uint64_t y0,
           std::uint64_t plane, const Layout& layout, Texture<T>& texture, Convert convert)
{
    const std::uint64_t width = std::min(across, layout.width - x0);
    const std::uint64_t height = std::min(rows, layout.height - y0);
    const std::uint64_t stride = layout.separatePlanes ? 1 : layout.samples;
    const std::uint64_t firstChannel = layout.separatePlanes ? plane : 0;
    const std::uint64_t channelCount = layout.separatePlanes ? 1 : layout.channels;
    T* out = texture.data();
    for (std::uint64_t y = 0; y < height; ++y) {
        const unsigned char* row = data + y * across * stride * 2;
        T* target = out + ((y0 + y) * layout.width + x0) * layout.channels + firstChannel;
        for (std::uint64_t x = 0; x < width; ++x, row += stride * 2, target += layout.channels)
            for (std::uint64_t c = 0; c < channelCount; ++c) {
                std::uint16_t sample = 0;
                std::memcpy(&sample, row + c * 2, 2); // libtiff hands over native byte order
                target[c] = convert(sample);
            }
    }
}

template <class T, class Convert>
bool readSamples(TIFF* tiff, const Layout& layout, Texture<T>& texture, Convert convert)
{
    const std::uint64_t planes = layout.separatePlanes ? layout.channels : 1;
    if (TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0;
        std::uint32_t tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileBytes = TIFFTileSize(tiff);
        if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0)
            return false;
        std::vector<unsigned char> tile(static_cast<std::size_t>(tileBytes));
        for (std::uint64_t plane = 0; plane < planes; ++plane)
            for (std::uint64_t y = 0; y < layout.height; y += tileHeight)
                for (std::uint64_t x = 0; x < layout.width; x += tileWidth) {
                    const std::uint32_t index = TIFFComputeTile(tiff, std::uint32_t(x), std::uint32_t(y), 0,
                                                                std::uint16_t(plane));
                    if (TIFFReadEncodedTile(tiff, index, tile.data(), tileBytes) != tileBytes)
                        return false;
                    place(tile.data(), tileWidth, tileHeight, x, y, plane, layout, texture, convert);
                }
        return true;
    }
    // Line by line: libtiff then holds a strip's stored bytes, not a whole
    // decoded strip beside the texture.
    const tmsize_t lineBytes = TIFFScanlineSize(tiff);
    if (lineBytes <= 0)
        return false;
    std::vector<unsigned char> line(static_cast<std::size_t>(lineBytes));
    for (std::uint64_t plane = 0; plane < planes; ++plane)
        for (std::uint64_t y = 0; y < layout.height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), std::uint32_t(y), std::uint16_t(plane)) != 1)
                return false;
            place(line.data(), layout.width, 1, 0, y, plane, layout, texture, convert);
        }
    return true;
}

std::string photometricText(std::uint16_t photometric)
{
    return "photometric interpretation " + std::to_string(photometric);
}

} // namespace

bool readTiffPixels(const FileBytes& file, TextureHolder& holder, bool dropAlpha, const TextureLimit& limit,
                    std::string& refusal)
{
    const TiffDecodeErrors errors;
    const TiffFile tiffFile(file);
    TIFF* tiff = tiffFile.get();
    if (tiff == nullptr)
        return false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 1;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1
        || width == 0 || height == 0)
        return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    Layout layout;
    layout.width = width;
    layout.height = height;
    layout.samples = samples;
    layout.halfFloat = sampleFormat == SAMPLEFORMAT_IEEEFP;
    layout.separatePlanes = planar == PLANARCONFIG_SEPARATE && samples > 1;
    if (bits != 16 || (sampleFormat != SAMPLEFORMAT_IEEEFP && sampleFormat != SAMPLEFORMAT_UINT))
        return false;
    const std::string declared = std::string("it declares 16-bit ") + (layout.halfFloat ? "floating-point" : "integer")
                                 + " samples";
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        layout.channels = 1;
        layout.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
        if (layout.minIsWhite && layout.halfFloat) {
            refusal = declared + " with white at zero, which have no texture values";
            return false;
        }
    } else if (photometric == PHOTOMETRIC_RGB && samples >= 3) {
        layout.channels = samples >= 4 && !dropAlpha ? 4 : 3;
    } else {
        refusal = declared + " of " + std::to_string(samples) + " per pixel in " + photometricText(photometric)
                  + ", which are read as grey or RGB only";
        return false;
    }

    boost::shared_ptr<Texture<unsigned short>> words;
    boost::shared_ptr<Texture<float>> floats;
    if (layout.halfFloat || !(words = getTexture<unsigned short>(holder)))
        floats = getTexture<float>(holder);
    if (!words && !floats)
        return false;
    const std::uint64_t elementBytes = words ? sizeof(unsigned short) : sizeof(float);
    refusal = limit(
        width, height,
        saturatingMultiply(saturatingMultiply(saturatingMultiply(width, height), layout.channels), elementBytes));
    if (!refusal.empty())
        return false;
    bool read = false;
    if (words) {
        words->resize(width, height, 1, layout.channels);
        const bool invert = layout.minIsWhite;
        read = readSamples(tiff, layout, *words,
                           [invert](std::uint16_t v) { return static_cast<unsigned short>(invert ? 65535 - v : v); });
    } else if (layout.halfFloat) {
        floats->resize(width, height, 1, layout.channels);
        read = readSamples(tiff, layout, *floats, [](std::uint16_t v) {
            Imath::half h;
            h.setBits(v);
            return float(h);
        });
    } else {
        floats->resize(width, height, 1, layout.channels);
        const bool invert = layout.minIsWhite;
        read = readSamples(tiff, layout, *floats,
                           [invert](std::uint16_t v) { return float(invert ? 65535 - v : v) / 65535.0f; });
    }
    if (!read || !errors.first().empty()) {
        refusal = "its pixel data cannot be decoded"
                  + (errors.first().empty() ? std::string() : " (" + errors.first() + ")");
        return false;
    }
    return true;
}

} // namespace KELMIRO::utils::detail
