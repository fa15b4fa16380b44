#include "utils/FreeImageWriting.h"

#include "utils/FreeImageBitmap.h"
#include "utils/ImageLibraryMessages.h"
#include "vk/base/Utf8.h"
#include "vk/filewriting/WholeFileWriting.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::utils {

namespace {

// The format named by the file's extension when FreeImage can write it.
FREE_IMAGE_FORMAT writableFormat(const std::wstring& widePath, std::string& path)
{
    try {
        path = vk::toUtf8(widePath);
    } catch (const std::range_error&) {
        return FIF_UNKNOWN; // no file can have this name
    }
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
    return format != FIF_UNKNOWN && FreeImage_FIFSupportsWriting(format) ? format : FIF_UNKNOWN;
}

void checkChannels(std::uint64_t channels)
{
    if (channels != 1 && channels != 3 && channels != 4)
        throw std::runtime_error("unsupported channel count for FreeImage");
}

// Width and the rows of all depth slices stacked, within FreeImage's int
// sizes; false for an empty image or one too large for FreeImage.
bool stackedSize(std::uint64_t width, std::uint64_t height, std::uint64_t depth, int& columns, int& rows)
{
    std::uint64_t stacked = 0;
    constexpr std::uint64_t limit = std::numeric_limits<int>::max();
    if (width == 0 || height == 0 || depth == 0 || __builtin_mul_overflow(height, depth, &stacked) || width > limit
        || stacked > limit)
        return false;
    columns = int(width);
    rows = int(stacked);
    return true;
}

// Texture row i is scan line rows - 1 - i: FreeImage stores rows bottom-up.
// FreeImage's PFM writer writes its top scan line first, where a PFM file
// holds the image's bottom row first (as other tools and our reader take
// it), so PFM rows go in the other way round.
BYTE* targetRow(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int rows, int i)
{
    return FreeImage_GetScanLine(bitmap, format == FIF_PFM ? i : rows - 1 - i);
}

int saveFlags(FREE_IMAGE_FORMAT format, bool pnmAscii, bool tiffUncompressed)
{
    int flags = 0;
    const bool pnm = format == FIF_PBM || format == FIF_PBMRAW || format == FIF_PGM || format == FIF_PGMRAW
                     || format == FIF_PPM || format == FIF_PPMRAW;
    if (pnmAscii && pnm)
        flags |= PNM_SAVE_ASCII;
    if (format == FIF_JPEG)
        flags |= JPEG_QUALITYSUPERB;
    if (format == FIF_TIFF && tiffUncompressed)
        flags |= TIFF_NONE;
    return flags;
}

// FreeImage's output callbacks over the stream of a whole-file write; the
// stream keeps the reason of a failed write.
class FreeImageStreamTarget
{
public:
    explicit FreeImageStreamTarget(std::ostream& stream) : stream(stream) {}

    FreeImageIO* io() noexcept { return &callbacks; }
    fi_handle handle() noexcept { return this; }

private:
    static std::ostream& out(fi_handle handle) { return static_cast<FreeImageStreamTarget*>(handle)->stream; }

    static unsigned DLL_CALLCONV read(void*, unsigned, unsigned, fi_handle) { return 0; }
    static unsigned DLL_CALLCONV write(void* buffer, unsigned size, unsigned count, fi_handle handle)
    {
        std::ostream& stream = out(handle);
        stream.write(static_cast<const char*>(buffer), std::streamsize(std::uint64_t(size) * count));
        return stream ? count : 0;
    }
    static int DLL_CALLCONV seek(fi_handle handle, long offset, int origin)
    {
        const std::ios::seekdir direction = origin == SEEK_SET ? std::ios::beg
                                            : origin == SEEK_CUR ? std::ios::cur
                                                                 : std::ios::end;
        std::ostream& stream = out(handle);
        stream.seekp(offset, direction);
        return stream ? 0 : -1;
    }
    static long DLL_CALLCONV tell(fi_handle handle) { return long(out(handle).tellp()); }

    std::ostream& stream;
    FreeImageIO callbacks{&read, &write, &seek, &tell};
};

// libtiff's output callbacks over the stream of a whole-file write. libtiff
// seeks back to patch the header and aligns the directory it appends by a
// seek past the end, which the file behind the stream takes.
class TiffStreamTarget
{
public:
    explicit TiffStreamTarget(std::ostream& stream) : stream(stream) {}

    // Host byte order, classic TIFF: as FreeImage opens the files it writes.
    TIFF* open() { return TIFFClientOpen("image", "w", this, &read, &write, &seek, &close, &size, &map, &unmap); }

private:
    static std::ostream& out(thandle_t handle) { return static_cast<TiffStreamTarget*>(handle)->stream; }

    static tmsize_t read(thandle_t, void*, tmsize_t) { return 0; }
    static tmsize_t write(thandle_t handle, void* buffer, tmsize_t count)
    {
        std::ostream& stream = out(handle);
        stream.write(static_cast<const char*>(buffer), std::streamsize(count));
        return stream ? count : -1;
    }
    static toff_t seek(thandle_t handle, toff_t offset, int origin)
    {
        const std::ios::seekdir direction = origin == SEEK_SET ? std::ios::beg
                                            : origin == SEEK_CUR ? std::ios::cur
                                                                 : std::ios::end;
        std::ostream& stream = out(handle);
        stream.seekp(std::streamoff(std::int64_t(offset)), direction);
        return stream ? toff_t(stream.tellp()) : toff_t(-1);
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle)
    {
        std::ostream& stream = out(handle);
        const std::streampos here = stream.tellp();
        stream.seekp(0, std::ios::end);
        const std::streampos end = stream.tellp();
        stream.seekp(here);
        return end < 0 ? 0 : toff_t(end);
    }
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}

    std::ostream& stream;
};

// FreeImage's resolution tags: whole dots per inch, 72 where none is given.
float dotsPerInch(const unsigned* dotsPerMetre, int axis)
{
    constexpr unsigned freeImageDefault = 2835;
    return float(static_cast<unsigned long>(0.5 + 0.0254 * (dotsPerMetre ? dotsPerMetre[axis] : freeImageDefault)));
}

// A float TIFF written a row at a time from the caller's rows, with the tags,
// strips, compression and byte order FreeImage writes for FIT_FLOAT, FIT_RGBF
// and FIT_RGBAF, and the fourth channel marked as unassociated alpha, which
// FreeImage leaves out for float. FreeImage would take a bitmap as large as
// the texture first, and for RGBA the whole file in memory again to add that
// mark.
bool writeFloatTiff(std::ostream& stream, const float* data, std::uint32_t width, std::uint32_t rows,
                    std::uint16_t channels, const unsigned* dotsPerMetre, bool uncompressed)
{
    TiffStreamTarget target(stream);
    const std::unique_ptr<TIFF, decltype(&TIFFClose)> owner(target.open(), &TIFFClose);
    TIFF* const tiff = owner.get();
    if (tiff == nullptr)
        return false;
    const std::uint16_t unassociatedAlpha = EXTRASAMPLE_UNASSALPHA;
    const bool described
        = TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, std::uint32_t{0}) == 1
          && TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows) == 1
          && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32) == 1
          && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, int(channels)) == 1
          && TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) == 1
          && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) == 1
          && (channels != 4 || TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &unassociatedAlpha) == 1)
          && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1
          && TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) == 1
          && TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1
          && TIFFSetField(tiff, TIFFTAG_COMPRESSION, uncompressed ? COMPRESSION_NONE : COMPRESSION_LZW) == 1
          && (uncompressed || TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_NONE) == 1)
          && TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1
          && TIFFSetField(tiff, TIFFTAG_XRESOLUTION, double(dotsPerInch(dotsPerMetre, 0))) == 1
          && TIFFSetField(tiff, TIFFTAG_YRESOLUTION, double(dotsPerInch(dotsPerMetre, 1))) == 1
          && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, std::uint32_t(-1))) == 1;
    if (!described)
        return false;
    // libtiff may swap or difference the bytes it is given in place, and the
    // texture is the caller's.
    const std::size_t rowElements = std::size_t(width) * channels;
    std::vector<float> row(rowElements);
    for (std::uint32_t y = 0; y < rows; ++y) {
        const float* source = data + std::uint64_t(y) * rowElements;
        std::copy(source, source + rowElements, row.begin());
        if (TIFFWriteScanline(tiff, row.data(), y, 0) != 1)
            return false;
    }
    return TIFFWriteDirectory(tiff) == 1;
}

// FreeImage's plugins do not all check what they are handed: the WebP writer
// frees a pointer it never allocated when given 8-bit grey. So a pixel type or
// bit depth the format does not export never reaches its writer.
bool formatExports(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    return FreeImage_FIFSupportsExportType(format, type) != 0
           && (type != FIT_BITMAP || FreeImage_FIFSupportsExportBPP(format, int(FreeImage_GetBPP(bitmap))) != 0);
}

// Saves through a new file renamed over the target when whole. False when
// the format does not export these pixels or FreeImage refuses; a file that
// cannot be written throws vk::FileWriteError.
bool saveWhole(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, const std::string& path, int flags)
{
    if (!formatExports(format, bitmap))
        return false;
    return vk::writeWholeFile(path, [&](std::ostream& stream) {
        FreeImageStreamTarget target(stream);
        return FreeImage_SaveToHandle(format, bitmap, target.io(), target.handle(), flags) != 0;
    });
}

// NaN counts as 0, so that no NaN reaches an integer conversion.
float clamp01(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

enum class Depth { eight, sixteen, floating };

struct Output
{
    Depth depth = Depth::eight;
    FREE_IMAGE_TYPE type = FIT_BITMAP;
    unsigned channels = 0;
};

// The richest pixel type the format exports for this channel count.
bool chooseOutput(FREE_IMAGE_FORMAT format, std::uint64_t channels, bool force8Bit, Output& out)
{
    const auto exports = [format](FREE_IMAGE_TYPE type) { return FreeImage_FIFSupportsExportType(format, type) != 0; };
    // FreeImage announces 32 bits for JPEG but saves only CMYK that way, so
    // RGBA goes out as RGB.
    const bool exportsOwnBpp = FreeImage_FIFSupportsExportBPP(format, int(8 * channels)) != 0
                               && !(format == FIF_JPEG && channels == 4);
    const bool eight = exports(FIT_BITMAP) && (FreeImage_FIFSupportsExportBPP(format, 24) != 0 || exportsOwnBpp);
    const bool sixteen =
        exports(FIT_RGB16) || (channels == 1 && exports(FIT_UINT16)) || (channels == 4 && exports(FIT_RGBA16));
    const bool floating =
        exports(FIT_RGBF) || (channels == 1 && exports(FIT_FLOAT)) || (channels == 4 && exports(FIT_RGBAF));

    if (force8Bit && eight)
        out.depth = Depth::eight;
    else if (floating)
        out.depth = Depth::floating;
    else if (sixteen)
        out.depth = Depth::sixteen;
    else if (eight)
        out.depth = Depth::eight;
    else
        return false;

    switch (out.depth) {
    case Depth::eight:
        out.type = FIT_BITMAP;
        out.channels = exportsOwnBpp ? unsigned(channels) : 3u;
        break;
    case Depth::sixteen:
        if (channels == 1 && exports(FIT_UINT16))
            out = {Depth::sixteen, FIT_UINT16, 1};
        else if (channels == 4 && exports(FIT_RGBA16))
            out = {Depth::sixteen, FIT_RGBA16, 4};
        else
            out = {Depth::sixteen, FIT_RGB16, 3};
        break;
    case Depth::floating:
        if (channels == 1 && exports(FIT_FLOAT))
            out = {Depth::floating, FIT_FLOAT, 1};
        else if (channels == 4 && exports(FIT_RGBAF))
            out = {Depth::floating, FIT_RGBAF, 4};
        else
            out = {Depth::floating, FIT_RGBF, 3};
        break;
    }
    return true;
}

// Fills the output pixels of one row: grey spreads over RGB, alpha is left
// out when the output has three channels. 8-bit outputs are blue, green, red
// (, alpha) in memory; 16-bit and float outputs red, green, blue (, alpha).
template <class Out, class Convert>
void fillRow(Out* target, const float* source, int width, std::uint64_t channels, unsigned outChannels, bool bgr,
             Convert convert)
{
    static const unsigned byteOffsets[4] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
    for (int x = 0; x < width; ++x, source += channels, target += outChannels)
        for (unsigned c = 0; c < outChannels; ++c) {
            const float value = source[channels == 1 ? 0 : c];
            target[bgr && outChannels > 1 ? byteOffsets[c] : c] = convert(value);
        }
}

} // namespace

bool writeFreeImage8(const std::wstring& widePath, const unsigned char* data, std::uint64_t width, std::uint64_t height,
                     std::uint64_t depth, std::uint64_t channels)
{
    routeImageLibraryMessages();
    std::string path;
    const FREE_IMAGE_FORMAT format = writableFormat(widePath, path);
    if (format == FIF_UNKNOWN)
        return false;
    int columns = 0;
    int rows = 0;
    if (channels == 0 || !stackedSize(width, height, depth, columns, rows))
        return false;
    checkChannels(channels);

    const FreeImageBitmap bitmap(FreeImage_Allocate(columns, rows, int(8 * channels)));
    if (!bitmap)
        return false;
    const std::uint64_t rowElements = width * channels;
    for (int i = 0; i < rows; ++i) {
        const unsigned char* source = data + std::uint64_t(i) * rowElements;
        BYTE* target = targetRow(bitmap.get(), format, rows, i);
        if (channels == 1) {
            std::copy(source, source + width, target);
            continue;
        }
        for (int x = 0; x < columns; ++x, source += channels, target += channels) {
            target[FI_RGBA_RED] = source[0];
            target[FI_RGBA_GREEN] = source[1];
            target[FI_RGBA_BLUE] = source[2];
            if (channels == 4)
                target[FI_RGBA_ALPHA] = source[3];
        }
    }
    return saveWhole(format, bitmap.get(), path, saveFlags(format, false, false));
}

bool saveTexture8(const std::wstring& path, const Texture<unsigned char>& texture)
{
    return writeFreeImage8(path, texture.data(), texture.width(), texture.height(), texture.depth(),
                           texture.channels());
}

bool writeFreeImage(const std::wstring& widePath, const float* data, std::uint64_t width, std::uint64_t height,
                    std::uint64_t depth, std::uint64_t channels, bool force8Bit, bool pnmAscii,
                    const unsigned* dotsPerMetre, bool tiffUncompressed)
{
    routeImageLibraryMessages();
    std::string path;
    const FREE_IMAGE_FORMAT format = writableFormat(widePath, path);
    if (format == FIF_UNKNOWN)
        return false;
    int columns = 0;
    int rows = 0;
    if (channels == 0 || !stackedSize(width, height, depth, columns, rows))
        return false;
    checkChannels(channels);

    Output output;
    if (!chooseOutput(format, channels, force8Bit, output))
        return false;
    if (format == FIF_TIFF && output.depth == Depth::floating && output.channels == channels)
        return vk::writeWholeFile(path, [&](std::ostream& stream) {
            return writeFloatTiff(stream, data, std::uint32_t(columns), std::uint32_t(rows),
                                  std::uint16_t(channels), dotsPerMetre, tiffUncompressed);
        });
    const int bpp = output.depth == Depth::eight ? int(8 * output.channels) : 0;
    const FreeImageBitmap bitmap(output.type == FIT_BITMAP ? FreeImage_Allocate(columns, rows, bpp)
                                                           : FreeImage_AllocateT(output.type, columns, rows));
    if (!bitmap)
        return false;

    const std::uint64_t rowElements = width * channels;
    for (int i = 0; i < rows; ++i) {
        const float* source = data + std::uint64_t(i) * rowElements;
        BYTE* target = targetRow(bitmap.get(), format, rows, i);
        switch (output.depth) {
        case Depth::eight:
            fillRow(target, source, columns, channels, output.channels, true,
                    [](float v) { return BYTE(clamp01(v) * 255.0f + 0.5f); });
            break;
        case Depth::sixteen:
            fillRow(reinterpret_cast<WORD*>(target), source, columns, channels, output.channels, false,
                    [](float v) { return WORD(clamp01(v) * 65535.0f); });
            break;
        case Depth::floating:
            fillRow(reinterpret_cast<float*>(target), source, columns, channels, output.channels, false,
                    [](float v) { return v; });
            break;
        }
    }
    if (dotsPerMetre != nullptr) {
        FreeImage_SetDotsPerMeterX(bitmap.get(), dotsPerMetre[0]);
        FreeImage_SetDotsPerMeterY(bitmap.get(), dotsPerMetre[1]);
    }
    return saveWhole(format, bitmap.get(), path, saveFlags(format, pnmAscii, tiffUncompressed));
}

bool saveTexture(const std::wstring& path, const Texture<float>& texture, bool force8Bit, bool pnmAscii,
                 const unsigned* dotsPerMetre, bool tiffUncompressed)
{
    return writeFreeImage(path, texture.data(), texture.width(), texture.height(), texture.depth(),
                          texture.channels(), force8Bit, pnmAscii, dotsPerMetre, tiffUncompressed);
}

} // namespace KELMIRO::utils
