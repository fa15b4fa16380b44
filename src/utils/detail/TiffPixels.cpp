/*
 * Decodes the pixels of a TIFF held in memory into a texture of bytes, unsigned shorts or floats,
 * or gives the reason for refusing it as text. Header tags are first reduced to a Layout, which
 * settles how samples are stored and which of them reach the texture. The element type is then
 * chosen from what the holder offers, the size is put to the caller's limit, and the texture is
 * resized before any pixel is decoded. Decoding runs through one tile or scanline loop, given a
 * small conversion function per sample kind, and place writes each decoded block to its position.
 * Errors gathered during decoding are consulted last and can refuse an image whose reads all
 * reported success.
 */
#include "utils/detail/TiffPixels.h"

#include "utils/ImageLibraryMessages.h"
#include "utils/detail/TiffDeclaredImage.h"

#include <Imath/half.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace KELMIRO::utils::detail {

namespace {

// How stored samples become texture values.
enum class Samples { unsigned8, unsigned16, half, float32, palette };

// The stored form and the texture form side by side, filled in by readTiffPixels before decoding.
// samples and channels differ when something is dropped or expanded: RGBA read without alpha has 4
// samples and 3 channels, a palette image 1 sample and 3 channels.
struct Layout
{
    // Held in 64 bits, though the tags are 32-bit, so that offsets computed from them in place do
    // not wrap.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t samples = 1;  // stored per pixel
    std::uint64_t channels = 1; // in the texture
    Samples kind = Samples::unsigned16;
    unsigned bits = 16;
    bool minIsWhite = false;
    // Set only when there is more than one sample per pixel; a single plane reads the same either
    // way.
    bool separatePlanes = false;
    // Palette images: the colours, as FreeImage makes bytes of them.
    std::vector<std::array<unsigned char, 3>> colours;
};

// Copies the bytes instead of casting the pointer, because a sample's address in a byte buffer
// need not suit the alignment of Stored.
template <class Stored>
Stored load(const unsigned char* at)
{
    Stored value;
    std::memcpy(&value, at, sizeof value); // libtiff hands over native byte order
    return value;
}

// Places one decoded strip or tile, `across` pixels wide and `rows` rows
// high, rows `rowBytes` apart, of `plane` (0 for interleaved samples), whose
// first pixel is (x0, y0), into the texture. `value(row, x, c)` is channel c
// (of the plane's channels) of pixel x of a decoded row.
template <class T, class Value>
void place(const unsigned char* data, std::uint64_t rowBytes, std::uint64_t across, std::uint64_t rows,
           std::uint64_t x0, std::uint64_t y0, std::uint64_t plane, const Layout& layout, Texture<T>& texture,
           Value value)
{
    // Tiles at the right and bottom edges are stored full size, so their padding is cut here. With
    // an image 100 pixels wide and tiles of 64, the second tile starts at 64 and gives 36 pixels.
    // The subtraction cannot wrap, because callers pass an x0 below the width and a y0 below the
    // height.
    const std::uint64_t width = std::min(across, layout.width - x0);
    const std::uint64_t height = std::min(rows, layout.height - y0);
    if (layout.separatePlanes && plane >= layout.channels)
        return; // a sample the texture leaves out
    const std::uint64_t firstChannel = layout.separatePlanes ? plane : 0;
    const std::uint64_t channelCount = layout.separatePlanes ? 1 : layout.channels;
    T* out = texture.data();
    for (std::uint64_t y = 0; y < height; ++y) {
        const unsigned char* row = data + y * rowBytes;
        // The texture interleaves its channels, so a separate plane starts at its own channel and
        // steps over the others. For width 100 and 3 channels, plane 1 of pixel (64, 2) lands at
        // (2 * 100 + 64) * 3 + 1 = 793.
        T* target = out + ((y0 + y) * layout.width + x0) * layout.channels + firstChannel;
        for (std::uint64_t x = 0; x < width; ++x, target += layout.channels)
            for (std::uint64_t c = 0; c < channelCount; ++c)
                target[c] = value(row, x, c);
    }
}

// Walks the image by tiles or by lines and hands each decoded block to place. It stops at the
// first failed read, which leaves the texture partly written, so a false result means its contents
// must not be used.
template <class T, class Value>
bool readSamples(TIFF* tiff, const Layout& layout, Texture<T>& texture, Value value)
{
    const std::uint64_t planes = layout.separatePlanes ? layout.samples : 1;
    if (TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0;
        std::uint32_t tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileBytes = TIFFTileSize(tiff);
        const tmsize_t rowBytes = TIFFTileRowSize(tiff);
        // Besides guarding the buffer size, this keeps the loops below finite: a tile extent of
        // zero would never advance x or y.
        if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0 || rowBytes <= 0)
            return false;
        std::vector<unsigned char> tile(static_cast<std::size_t>(tileBytes));
        // Interleaved files make one pass. Separate planes beyond the texture's channels, such as
        // an alpha that is dropped, are not decoded at all.
        for (std::uint64_t plane = 0; plane < std::min(planes, layout.channels); ++plane)
            for (std::uint64_t y = 0; y < layout.height; y += tileHeight)
                for (std::uint64_t x = 0; x < layout.width; x += tileWidth) {
                    const std::uint32_t index = TIFFComputeTile(tiff, std::uint32_t(x), std::uint32_t(y), 0,
                                                                std::uint16_t(plane));
                    // Anything but a full tile counts as failure, since the buffer is reused and a
                    // short read would leave the previous tile's bytes in the remainder.
                    if (TIFFReadEncodedTile(tiff, index, tile.data(), tileBytes) != tileBytes)
                        return false;
                    place(tile.data(), std::uint64_t(rowBytes), tileWidth, tileHeight, x, y, plane, layout, texture,
                          value);
                }
        return true;
    }
    // Line by line: libtiff then holds a strip's stored bytes, not a whole
    // decoded strip beside the texture.
    const tmsize_t lineBytes = TIFFScanlineSize(tiff);
    if (lineBytes <= 0)
        return false;
    std::vector<unsigned char> line(static_cast<std::size_t>(lineBytes));
    // Rows are asked for in ascending order within a plane, which suits compressed strips: libtiff
    // decodes them sequentially and would have to restart a strip to go back.
    for (std::uint64_t plane = 0; plane < std::min(planes, layout.channels); ++plane)
        for (std::uint64_t y = 0; y < layout.height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), std::uint32_t(y), std::uint16_t(plane)) != 1)
                return false;
            place(line.data(), std::uint64_t(lineBytes), layout.width, 1, 0, y, plane, layout, texture, value);
        }
    return true;
}

// Channel c of pixel x of a decoded row of `Stored` samples, converted.
template <class T, class Stored, class Convert>
bool readConverted(TIFF* tiff, const Layout& layout, Texture<T>& texture, Convert convert)
{
    // Distance in samples between neighbouring pixels of a row. Interleaved rows step over every
    // stored sample, including those the texture omits; a row of a separate plane holds one sample
    // per pixel, and c is then 0.
    const std::uint64_t stride = layout.separatePlanes ? 1 : layout.samples;
    return readSamples(tiff, layout, texture, [stride, convert](const unsigned char* row, std::uint64_t x,
                                                                std::uint64_t c) {
        // For interleaved 16-bit RGBA, channel 1 of pixel 2 is sample 2 * 4 + 1 = 9, at byte 18.
        return convert(load<Stored>(row + (x * stride + c) * sizeof(Stored)));
    });
}

// Palette indices of `bits` bits, the first pixel in the high bits.
template <class T, class Convert>
bool readPalette(TIFF* tiff, const Layout& layout, Texture<T>& texture, Convert convert)
{
    const unsigned bits = layout.bits;
    const unsigned mask = (1u << bits) - 1;
    // Here c picks a component of the looked-up colour, not a stored sample: the one index per
    // pixel is unpacked again for each of the three channels.
    return readSamples(tiff, layout, texture, [&](const unsigned char* row, std::uint64_t x, std::uint64_t c) {
        const std::uint64_t bit = x * bits;
        // With 4 bits, pixel 2 starts at bit 8 and takes the high half of byte 1 (shift 4), and
        // pixel 3 starts at bit 12 and takes the low half (shift 0). The mask keeps the index
        // below the number of colours that readColours stored.
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
        return convert(layout.colours[index][c]);
    });
}

// The colour map as FreeImage's TIFF loader makes bytes of it: a map whose
// entries all lie below 256 was written with 8-bit values, as libtiff's own
// RGBA reader assumes too.
bool readColours(TIFF* tiff, Layout& layout)
{
    // These will point into arrays that libtiff owns, valid while the file is open and not to be
    // freed here; the colours are therefore copied into the layout.
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr || green == nullptr
        || blue == nullptr)
        return false;
    const std::size_t entries = std::size_t{1} << layout.bits;
    bool sixteenBits = false;
    // One entry of 256 or more in any of the three arrays makes the whole map 16-bit, so all
    // components are scaled alike.
    for (std::size_t i = 0; i < entries; ++i)
        sixteenBits = sixteenBits || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
    const auto byte = [sixteenBits](std::uint16_t v) {
        // The division truncates: 65535 becomes 255, and 32768 becomes 127.
        return static_cast<unsigned char>(sixteenBits ? std::uint32_t(v) * 255 / 65535 : v);
    };
    layout.colours.resize(entries);
    for (std::size_t i = 0; i < entries; ++i)
        layout.colours[i] = {byte(red[i]), byte(green[i]), byte(blue[i])};
    return true;
}

std::string photometricText(std::uint16_t photometric)
{
    return "photometric interpretation " + std::to_string(photometric);
}

// "16-bit signed integer samples", for refusals.
std::string samplesText(unsigned bits, std::uint16_t sampleFormat)
{
    const char* type = sampleFormat == SAMPLEFORMAT_IEEEFP ? "floating-point"
                       : sampleFormat == SAMPLEFORMAT_INT  ? "signed integer"
                       : sampleFormat == SAMPLEFORMAT_UINT ? "integer"
                                                           : "untyped";
    return std::to_string(bits) + "-bit " + type + " samples";
}

// The kind of samples read, or none for a type that is not.
std::optional<Samples> sampleKind(unsigned bits, std::uint16_t sampleFormat, std::uint16_t photometric)
{
    // Palette samples are indices, so they are settled before the numeric types: an 8-bit index
    // must not be taken for an 8-bit intensity.
    if (photometric == PHOTOMETRIC_PALETTE)
        return bits <= 8 && sampleFormat == SAMPLEFORMAT_UINT ? std::optional(Samples::palette) : std::nullopt;
    switch (sampleFormat) {
    case SAMPLEFORMAT_UINT:
        return bits == 8 ? std::optional(Samples::unsigned8)
               : bits == 16 ? std::optional(Samples::unsigned16)
                            : std::nullopt;
    case SAMPLEFORMAT_IEEEFP:
        return bits == 16 ? std::optional(Samples::half)
               : bits == 32 ? std::optional(Samples::float32)
                            : std::nullopt;
    default: return std::nullopt;
    }
}

} // namespace

// Returns true with the texture filled, or false with the reason in refusal. Checks that need only
// the header come before the holder is asked for a texture, and the limit comes before the resize.
// A failure while decoding leaves the texture already resized and perhaps partly filled.
bool readTiffPixels(const FileBytes& file, TextureHolder& holder, bool dropAlpha, const TextureLimit& limit,
                    std::string& refusal)
{
    // Constructed before the file is opened and destroyed after it is closed, as locals are
    // destroyed in reverse order.
    const TiffDecodeErrors errors;
    const TiffFile tiffFile(file);
    TIFF* tiff = tiffFile.get();
    if (tiff == nullptr) {
        refusal = "its TIFF header cannot be read";
        return false;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;
    std::uint16_t bits = 1;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1
        || width == 0 || height == 0) {
        refusal = "its TIFF header declares no extent";
        return false;
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    // Without this tag the variable keeps its initial value, and the image is read as grey with
    // black at zero.
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    Layout layout;
    layout.width = width;
    layout.height = height;
    layout.samples = samples;
    layout.bits = bits;
    layout.separatePlanes = planar == PLANARCONFIG_SEPARATE && samples > 1;
    const std::string declared = "it declares " + samplesText(bits, sampleFormat);
    const std::optional<Samples> kind = sampleKind(bits, sampleFormat, photometric);
    if (!kind) {
        // Textures hold unsigned 8- and 16-bit integers and floats; signed
        // and 32-bit integers have no normalisation a texture's user knows.
        const bool integers = sampleFormat == SAMPLEFORMAT_INT || (sampleFormat == SAMPLEFORMAT_UINT && bits > 16);
        refusal = declared + (integers ? ", which no texture holds" : ", which are not read");
        return false;
    }
    layout.kind = *kind;
    const bool floating = layout.kind == Samples::half || layout.kind == Samples::float32;
    // Grey images give one channel whatever the sample count; further samples, such as an alpha,
    // are stepped over by the stride or left as undecoded planes.
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        layout.channels = 1;
        layout.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
        // Inverting subtracts from the largest value of the type, and floating-point samples have
        // no such fixed white to subtract from.
        if (layout.minIsWhite && floating) {
            refusal = declared + " with white at zero, which have no texture values";
            return false;
        }
    } else if (photometric == PHOTOMETRIC_RGB && samples >= 3) {
        // Samples past the fourth are left out: 5 samples give 4 channels, or 3 when alpha is
        // dropped.
        layout.channels = samples >= 4 && !dropAlpha ? 4 : 3;
    } else if (photometric == PHOTOMETRIC_PALETTE && samples == 1) {
        layout.channels = 3;
        if (!readColours(tiff, layout)) {
            refusal = declared + " of a palette, but it holds no colour map";
            return false;
        }
    } else {
        refusal = declared + " of " + std::to_string(samples) + " per pixel in " + photometricText(photometric)
                  + ", which are read as grey, RGB or palette colours only";
        return false;
    }

    // The element types as for FreeImage's bitmaps: 8-bit and palette
    // samples in bytes or floats, 16-bit integers in unsigned shorts or
    // floats, all others in floats alone.
    const bool bytes = layout.kind == Samples::unsigned8 || layout.kind == Samples::palette;
    boost::shared_ptr<Texture<unsigned char>> byteTexture;
    boost::shared_ptr<Texture<unsigned short>> words;
    boost::shared_ptr<Texture<float>> floats;
    if (bytes)
        byteTexture = getTexture<unsigned char>(holder);
    else if (layout.kind == Samples::unsigned16)
        words = getTexture<unsigned short>(holder);
    // Floats are the fallback for 8-bit, palette and 16-bit samples when the holder gave no
    // integer texture, and the first choice for half and 32-bit float samples.
    if (!byteTexture && !words)
        floats = getTexture<float>(holder);
    if (!byteTexture && !words && !floats) {
        refusal = "it holds " + samplesText(bits, sampleFormat)
                  + ", which a texture of the element type asked for does not take";
        return false;
    }
    const std::uint64_t elementBytes = byteTexture ? 1 : words ? sizeof(unsigned short) : sizeof(float);
    // Asked before any resize, so a header declaring a huge extent costs no texture memory. A 1000
    // by 1000 RGB image in unsigned shorts is put forward as 6,000,000 bytes. Two 32-bit extents
    // times channels and element size can exceed 64 bits, hence the saturating products. An empty
    // answer means the size is accepted, and it also leaves refusal empty on success.
    refusal = limit(
        width, height,
        saturatingMultiply(saturatingMultiply(saturatingMultiply(width, height), layout.channels), elementBytes));
    if (!refusal.empty())
        return false;
    const bool invert = layout.minIsWhite;
    bool read = false;
    if (byteTexture) {
        byteTexture->resize(width, height, 1, layout.channels);
        if (layout.kind == Samples::palette)
            read = readPalette(tiff, layout, *byteTexture, [](unsigned char v) { return v; });
        else
            read = readConverted<unsigned char, std::uint8_t>(tiff, layout, *byteTexture, [invert](std::uint8_t v) {
                // With white at zero, a stored 0 becomes 255 and 255 becomes 0, so the texture has
                // black at zero in either case.
                return static_cast<unsigned char>(invert ? 255 - v : v);
            });
    } else if (words) {
        words->resize(width, height, 1, layout.channels);
        read = readConverted<unsigned short, std::uint16_t>(tiff, layout, *words, [invert](std::uint16_t v) {
            return static_cast<unsigned short>(invert ? 65535 - v : v);
        });
    } else {
        floats->resize(width, height, 1, layout.channels);
        Texture<float>& f = *floats;
        switch (layout.kind) {
        case Samples::palette:
            // Integer samples are scaled to the range 0 to 1 in a float texture: a colour byte of
            // 51 becomes 0.2.
            read = readPalette(tiff, layout, f, [](unsigned char v) { return float(v) / 255.0f; });
            break;
        case Samples::unsigned8:
            read = readConverted<float, std::uint8_t>(
                tiff, layout, f, [invert](std::uint8_t v) { return float(invert ? 255 - v : v) / 255.0f; });
            break;
        case Samples::unsigned16:
            read = readConverted<float, std::uint16_t>(
                tiff, layout, f, [invert](std::uint16_t v) { return float(invert ? 65535 - v : v) / 65535.0f; });
            break;
        case Samples::half:
            // The sample is loaded as its 16-bit pattern and reinterpreted as a half, not
            // converted as a number. Floating-point values are not rescaled, so those above 1 or
            // below 0 are kept.
            read = readConverted<float, std::uint16_t>(tiff, layout, f, [](std::uint16_t v) {
                Imath::half h;
                h.setBits(v);
                return float(h);
            });
            break;
        case Samples::float32:
            read = readConverted<float, float>(tiff, layout, f, [](float v) { return v; });
            break;
        }
    }
    // Tested whatever read says, and before the general refusal, so that truncated data gets the
    // more specific message. If another error was recorded as well, that one is reported instead.
    if (errors.first().empty() && !errors.endedEarly().empty()) {
        refusal = "it is cut off: a strip or tile of its pixel data ends before its rows do (" + errors.endedEarly()
                  + ")";
        return false;
    }
    // A recorded error refuses the image even when each read returned success.
    if (!read || !errors.first().empty()) {
        refusal = "its pixel data cannot be decoded"
                  + (errors.first().empty() ? std::string() : " (" + errors.first() + ")");
        return false;
    }
    return true;
}

} // namespace KELMIRO::utils::detail
