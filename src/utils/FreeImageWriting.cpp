#include "utils/FreeImageWriting.h"

#include "utils/FreeImageBitmap.h"
#include "utils/ImageLibraryMessages.h"
#include "vk/base/Utf8.h"
#include "vk/filewriting/WholeFileWriting.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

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

// A file held in memory, written by FreeImage and updated by libtiff. Like a
// file, and unlike a string stream, it takes a seek past its end: libtiff
// aligns the directory it appends that way.
class MemoryFile
{
public:
    FreeImageIO* io() noexcept { return &callbacks; }
    fi_handle handle() noexcept { return this; }

    TIFF* openTiff(TIFFOpenOptions* options)
    {
        position = 0;
        return TIFFClientOpenExt("image", "r+", this, &readTiff, &writeTiff, &seekTiff, &closeTiff, &sizeTiff,
                                 &mapTiff, &unmapTiff, options);
    }

    const std::string& content() const noexcept { return bytes; }

private:
    static MemoryFile& self(void* handle) { return *static_cast<MemoryFile*>(handle); }

    std::uint64_t read(void* buffer, std::uint64_t count)
    {
        const std::uint64_t available = position < bytes.size() ? bytes.size() - position : 0;
        const std::uint64_t n = std::min(available, count);
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        return n;
    }
    bool write(const void* buffer, std::uint64_t count) noexcept
    {
        try {
            if (position + count > bytes.size())
                bytes.resize(position + count);
        } catch (const std::exception&) {
            return false; // nothing may unwind through the libraries' C code
        }
        std::memcpy(bytes.data() + position, buffer, count);
        position += count;
        return true;
    }
    void seek(std::int64_t offset, int origin)
    {
        const std::uint64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? position : bytes.size();
        position = base + std::uint64_t(offset);
    }

    static unsigned DLL_CALLCONV readImage(void* buffer, unsigned size, unsigned count, fi_handle handle)
    {
        return size == 0 ? 0 : unsigned(self(handle).read(buffer, std::uint64_t(size) * count) / size);
    }
    static unsigned DLL_CALLCONV writeImage(void* buffer, unsigned size, unsigned count, fi_handle handle)
    {
        return self(handle).write(buffer, std::uint64_t(size) * count) ? count : 0;
    }
    static int DLL_CALLCONV seekImage(fi_handle handle, long offset, int origin)
    {
        self(handle).seek(offset, origin);
        return 0;
    }
    static long DLL_CALLCONV tellImage(fi_handle handle) { return long(self(handle).position); }

    static tmsize_t readTiff(thandle_t handle, void* buffer, tmsize_t count)
    {
        return tmsize_t(self(handle).read(buffer, std::uint64_t(count)));
    }
    static tmsize_t writeTiff(thandle_t handle, void* buffer, tmsize_t count)
    {
        return self(handle).write(buffer, std::uint64_t(count)) ? count : -1;
    }
    static toff_t seekTiff(thandle_t handle, toff_t offset, int origin)
    {
        MemoryFile& file = self(handle);
        file.seek(std::int64_t(offset), origin);
        return file.position;
    }
    static int closeTiff(thandle_t) { return 0; }
    static toff_t sizeTiff(thandle_t handle) { return self(handle).bytes.size(); }
    static int mapTiff(thandle_t, void**, toff_t*) { return 0; }
    static void unmapTiff(thandle_t, void*, toff_t) {}

    std::string bytes;
    std::uint64_t position = 0;
    FreeImageIO callbacks{&readImage, &writeImage, &seekImage, &tellImage};
};

// Our own update reads a directory that lacks the tag it is about to add;
// libtiff's warning about that says nothing the log needs.
int ignoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// FreeImage marks the fourth channel of an 8- and 16-bit RGBA TIFF as
// unassociated alpha, but not that of float RGBA, which readers then take
// for an unspecified extra channel. libtiff writes the directory anew with
// ExtraSamples at the end of the file, which keeps FreeImage's pixels and
// other tags as they are.
bool markFourthChannelAsAlpha(MemoryFile& file)
{
    const std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                                 &TIFFOpenOptionsFree);
    if (!options)
        return false;
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &ignoreWarning, nullptr);
    const std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(file.openTiff(options.get()), &TIFFClose);
    const std::uint16_t unassociatedAlpha = EXTRASAMPLE_UNASSALPHA;
    return tiff && TIFFSetField(tiff.get(), TIFFTAG_EXTRASAMPLES, 1, &unassociatedAlpha) == 1
           && TIFFFlush(tiff.get()) == 1;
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
    // A float RGBA TIFF is made whole in memory, where libtiff marks its alpha.
    const bool marksAlpha = format == FIF_TIFF && FreeImage_GetImageType(bitmap) == FIT_RGBAF;
    return vk::writeWholeFile(path, [&](std::ostream& stream) {
        if (!marksAlpha) {
            FreeImageStreamTarget target(stream);
            return FreeImage_SaveToHandle(format, bitmap, target.io(), target.handle(), flags) != 0;
        }
        MemoryFile memory;
        if (FreeImage_SaveToHandle(format, bitmap, memory.io(), memory.handle(), flags) == 0
            || !markFourthChannelAsAlpha(memory))
            return false;
        stream.write(memory.content().data(), std::streamsize(memory.content().size()));
        return bool(stream);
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
