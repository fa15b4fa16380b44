#include "utils/FreeImageReading.h"

#include "utils/FreeImageBitmap.h"
#include "utils/ImageReadLimits.h"
#include "utils/ImageLibraryMessages.h"
#include "utils/OutOfMemoryError.h"
#include "utils/detail/BmpPixels.h"
#include "utils/detail/DdsBlocks.h"
#include "utils/detail/DeclaredImage.h"
#include "utils/detail/OpenExrTexture.h"
#include "utils/detail/PsdMerged.h"
#include "utils/detail/StatedResolution.h"
#include "utils/detail/TargaColourMap.h"
#include "utils/detail/TextureLimit.h"
#include "utils/detail/TiffPixels.h"
#include "utils/logging/Logger.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/SaturatingArithmetic.h"
#include "vk/base/Utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/log/sources/record_ostream.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace KELMIRO::utils {

namespace {

using vk::multiplyChecked;
using vk::saturatingAdd;
using vk::saturatingMultiply;

std::string mebibytes(std::uint64_t bytes)
{
    return std::to_string(bytes / (1024 * 1024) + (bytes % (1024 * 1024) != 0)) + " MiB";
}

// Empty when an image of this extent, whose decoding allocates `bytes`, may
// be read now; otherwise why not, as the end of a sentence naming the file.
// `of` names what is so large where it is not the image itself ("tiles of ").
std::string beyondLimits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes,
                         const ImageReadLimits& limits, const char* of = "")
{
    const std::string declared
        = "it declares " + std::string(of) + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (saturatingMultiply(width, height) > limits.maximumPixels)
        return declared + ", more than the limit of " + std::to_string(limits.maximumPixels) + " pixels ("
               + ImageReadLimits::maximumPixelsVariable + ")";
    const AvailableMemory available = availableMemory();
    if (bytes > available.bytes)
        return declared + ", which take " + mebibytes(bytes) + " to read, more than the " + mebibytes(available.bytes)
               + " of memory available" + (available.bound.empty() ? "" : " (bound by " + available.bound + ")");
    return {};
}

// How a bitmap's pixels become texture elements.
enum class PixelKind { unsupported, bilevel, grey8, colour, unsigned16, floating };

struct PixelLayout
{
    PixelKind kind = PixelKind::unsupported;
    std::uint64_t channels = 0;
};

PixelLayout pixelLayout(FIBITMAP* bitmap, bool dropAlpha)
{
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    switch (FreeImage_GetImageType(bitmap)) {
    case FIT_BITMAP: {
        const FREE_IMAGE_COLOR_TYPE colour = FreeImage_GetColorType(bitmap);
        const bool grey = colour == FIC_MINISBLACK || colour == FIC_MINISWHITE;
        if (grey && bpp == 1)
            return {PixelKind::bilevel, 1};
        if (grey && bpp == 8)
            return {PixelKind::grey8, 1};
        const bool palette = (bpp == 1 || bpp == 4 || bpp == 8) && FreeImage_GetPalette(bitmap) != nullptr;
        if (palette || bpp == 16 || bpp == 24)
            return {PixelKind::colour, 3};
        if (bpp == 32)
            return {PixelKind::colour, dropAlpha ? 3u : 4u};
        return {};
    }
    case FIT_UINT16: return {PixelKind::unsigned16, 1};
    case FIT_RGB16: return {PixelKind::unsigned16, 3};
    case FIT_RGBA16: return {PixelKind::unsigned16, dropAlpha ? 3u : 4u};
    case FIT_FLOAT: return {PixelKind::floating, 1};
    case FIT_RGBF: return {PixelKind::floating, 3};
    case FIT_RGBAF: return {PixelKind::floating, dropAlpha ? 3u : 4u};
    default: return {};
    }
}

template <class T>
bool holds(const TextureHolder& holder)
{
    return dynamic_cast<const Texture<T>*>(holder.get()) != nullptr;
}

// The element size of the texture that the conversion will fill: the held
// texture's, or for an empty holder the first choice for this kind of pixel;
// 0 when no texture of the holder's type takes these pixels.
std::uint64_t textureElementSize(PixelKind kind, const TextureHolder& holder)
{
    const bool empty = !holder;
    const bool isFloat = holds<float>(holder);
    switch (kind) {
    case PixelKind::bilevel: return empty || holds<bool>(holder) ? sizeof(bool) : isFloat ? sizeof(float) : 0;
    case PixelKind::grey8:
    case PixelKind::colour: return empty || holds<unsigned char>(holder) ? 1 : isFloat ? sizeof(float) : 0;
    case PixelKind::unsigned16:
        return empty || holds<unsigned short>(holder) ? sizeof(unsigned short) : isFloat ? sizeof(float) : 0;
    case PixelKind::floating: return empty || isFloat ? sizeof(float) : 0;
    case PixelKind::unsupported: return 0;
    }
    return 0;
}

// Why a bitmap's pixels make no texture of the holder's element type.
std::string layoutNotRead(FIBITMAP* bitmap, const PixelLayout& layout)
{
    const std::string pixels = std::to_string(FreeImage_GetBPP(bitmap)) + "-bit pixels";
    if (layout.kind == PixelKind::unsupported)
        return "it holds " + pixels + " of a layout that is not read";
    return "it holds " + pixels + ", which a texture of the element type asked for does not take";
}

// Sizes come from the file, so the bitmap and the texture made from it are
// checked in 64 bits against the limits before either is allocated: both
// for a header-only bitmap, the texture alone once the bitmap is `loaded`.
// A refusal by the limits says why in `refusal`.
// `bitmap` gives the pixels' form; the extent and pitch are the bitmap's own,
// or those of one to be allocated in its form.
bool convertible(FIBITMAP* bitmap, std::uint64_t width, std::uint64_t height, std::uint64_t pitch,
                 const PixelLayout& layout, const TextureHolder& holder, bool loaded, const ImageReadLimits& limits,
                 std::string& refusal)
{
    const std::uint64_t elementSize = textureElementSize(layout.kind, holder);
    if (elementSize == 0) {
        refusal = layoutNotRead(bitmap, layout);
        return false;
    }
    if (width == 0 || height == 0) {
        refusal = "it declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels, no image";
        return false;
    }
    std::uint64_t bitmapBytes = 0;
    std::uint64_t elements = 0;
    std::uint64_t textureBytes = 0;
    if (!multiplyChecked(pitch, height, bitmapBytes) || !multiplyChecked(width, height, elements)
        || !multiplyChecked(elements, layout.channels, elements)
        || !multiplyChecked(elements, elementSize, textureBytes))
        bitmapBytes = textureBytes = std::numeric_limits<std::uint64_t>::max() / 2;
    refusal = beyondLimits(width, height, loaded ? textureBytes : bitmapBytes + textureBytes, limits);
    if (refusal.empty() && (width > std::uint64_t(std::numeric_limits<int>::max())
                            || height > std::uint64_t(std::numeric_limits<int>::max())))
        refusal = "it declares " + std::to_string(width) + " x " + std::to_string(height)
                  + " pixels, more than a texture holds in a row or column";
    return refusal.empty();
}

bool convertible(FIBITMAP* bitmap, const PixelLayout& layout, const TextureHolder& holder, bool loaded,
                 const ImageReadLimits& limits, std::string& refusal)
{
    return convertible(bitmap, FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap), FreeImage_GetPitch(bitmap),
                       layout, holder, loaded, limits, refusal);
}

void clearTexture(TextureHolder& holder) noexcept
{
    if (auto* t = dynamic_cast<Texture<float>*>(holder.get()))
        t->clear();
    else if (auto* t = dynamic_cast<Texture<unsigned char>*>(holder.get()))
        t->clear();
    else if (auto* t = dynamic_cast<Texture<unsigned short>*>(holder.get()))
        t->clear();
    else if (auto* t = dynamic_cast<Texture<bool>*>(holder.get()))
        t->clear();
}

// FreeImage stores rows bottom-up; texture row y is scan line height - 1 - y.
const BYTE* sourceRow(FIBITMAP* bitmap, std::uint64_t y)
{
    return FreeImage_GetScanLine(bitmap, int(FreeImage_GetHeight(bitmap) - 1 - y));
}

template <class T, class Convert>
void fillFromBytes(FIBITMAP* bitmap, Texture<T>& texture, Convert convert)
{
    const std::uint64_t width = texture.width();
    const bool minIsWhite = FreeImage_GetColorType(bitmap) == FIC_MINISWHITE;
    const bool bilevel = FreeImage_GetBPP(bitmap) == 1;
    std::vector<BYTE> line(width);
    T* out = texture.data();
    for (std::uint64_t y = 0; y < texture.height(); ++y) {
        const BYTE* row = sourceRow(bitmap, y);
        if (bilevel)
            FreeImage_ConvertLine1To8(line.data(), const_cast<BYTE*>(row), int(width));
        else
            std::memcpy(line.data(), row, width);
        for (std::uint64_t x = 0; x < width; ++x)
            *out++ = convert(line[x], minIsWhite);
    }
}

// Palette, 16-, 24- and 32-bit bitmaps: blue, green, red (, alpha) in memory,
// red, green, blue (, alpha) in the texture.
template <class T, class Convert>
void fillFromColour(FIBITMAP* bitmap, Texture<T>& texture, Convert convert)
{
    const std::uint64_t width = texture.width();
    const std::uint64_t channels = texture.channels();
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    const bool is555 = bpp == 16 && FreeImage_GetRedMask(bitmap) == FI16_555_RED_MASK
                       && FreeImage_GetGreenMask(bitmap) == FI16_555_GREEN_MASK
                       && FreeImage_GetBlueMask(bitmap) == FI16_555_BLUE_MASK;
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    const std::uint64_t pixelBytes = bpp == 32 ? 4 : 3;
    std::vector<BYTE> line(width * 3);
    T* out = texture.data();
    for (std::uint64_t y = 0; y < texture.height(); ++y) {
        BYTE* row = const_cast<BYTE*>(sourceRow(bitmap, y));
        const BYTE* pixels = line.data();
        switch (bpp) {
        case 1: FreeImage_ConvertLine1To24(line.data(), row, int(width), palette); break;
        case 4: FreeImage_ConvertLine4To24(line.data(), row, int(width), palette); break;
        case 8: FreeImage_ConvertLine8To24(line.data(), row, int(width), palette); break;
        case 16:
            if (is555)
                FreeImage_ConvertLine16To24_555(line.data(), row, int(width));
            else
                FreeImage_ConvertLine16To24_565(line.data(), row, int(width));
            break;
        default: pixels = row; break;
        }
        for (std::uint64_t x = 0; x < width; ++x, pixels += pixelBytes) {
            *out++ = convert(pixels[FI_RGBA_RED]);
            *out++ = convert(pixels[FI_RGBA_GREEN]);
            *out++ = convert(pixels[FI_RGBA_BLUE]);
            if (channels == 4)
                *out++ = convert(pixels[FI_RGBA_ALPHA]);
        }
    }
}

// 16-bit and float types: red, green, blue (, alpha) in memory, channels of
// one element type; `stored` is the bitmap's channel count.
template <class Stored, class T, class Convert>
void fillFromTyped(FIBITMAP* bitmap, Texture<T>& texture, std::uint64_t stored, Convert convert)
{
    const std::uint64_t width = texture.width();
    const std::uint64_t channels = texture.channels();
    T* out = texture.data();
    for (std::uint64_t y = 0; y < texture.height(); ++y) {
        const auto* pixels = reinterpret_cast<const Stored*>(sourceRow(bitmap, y));
        for (std::uint64_t x = 0; x < width; ++x, pixels += stored)
            for (std::uint64_t c = 0; c < channels; ++c)
                *out++ = convert(pixels[c]);
    }
}

std::uint64_t storedChannels(FIBITMAP* bitmap)
{
    switch (FreeImage_GetImageType(bitmap)) {
    case FIT_RGB16:
    case FIT_RGBF: return 3;
    case FIT_RGBA16:
    case FIT_RGBAF: return 4;
    default: return 1;
    }
}

template <class T>
boost::shared_ptr<Texture<T>> sized(TextureHolder& holder, FIBITMAP* bitmap, std::uint64_t channels)
{
    auto texture = getTexture<T>(holder);
    if (texture)
        texture->resize(FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap), 1, channels);
    return texture;
}

bool convertPixels(FIBITMAP* bitmap, TextureHolder& holder, const PixelLayout& layout)
{
    const std::uint64_t channels = layout.channels;
    const auto toFloat = [](BYTE b) { return float(b) / 255.0f; };
    const auto toByte = [](BYTE b) { return b; };
    switch (layout.kind) {
    case PixelKind::bilevel:
        // Expanded bytes are 0 or 255; true and 1.0 stand for white.
        if (auto t = sized<bool>(holder, bitmap, 1))
            fillFromBytes(bitmap, *t, [](BYTE b, bool minIsWhite) { return minIsWhite ? b != 255 : b != 0; });
        else if (auto f = sized<float>(holder, bitmap, 1))
            fillFromBytes(bitmap, *f, [](BYTE b, bool minIsWhite) { return float(minIsWhite ? 255 - b : b) / 255.0f; });
        else
            return false;
        return true;
    case PixelKind::grey8:
        if (auto t = sized<unsigned char>(holder, bitmap, 1))
            fillFromBytes(bitmap, *t, [](BYTE b, bool minIsWhite) { return BYTE(minIsWhite ? 255 - b : b); });
        else if (auto f = sized<float>(holder, bitmap, 1))
            fillFromBytes(bitmap, *f, [](BYTE b, bool minIsWhite) { return float(minIsWhite ? 255 - b : b) / 255.0f; });
        else
            return false;
        return true;
    case PixelKind::colour:
        if (auto t = sized<unsigned char>(holder, bitmap, channels))
            fillFromColour(bitmap, *t, toByte);
        else if (auto f = sized<float>(holder, bitmap, channels))
            fillFromColour(bitmap, *f, toFloat);
        else
            return false;
        return true;
    case PixelKind::unsigned16:
        if (auto t = sized<unsigned short>(holder, bitmap, channels))
            fillFromTyped<WORD>(bitmap, *t, storedChannels(bitmap), [](WORD v) { return v; });
        else if (auto f = sized<float>(holder, bitmap, channels))
            fillFromTyped<WORD>(bitmap, *f, storedChannels(bitmap), [](WORD v) { return float(v) / 65535.0f; });
        else
            return false;
        return true;
    case PixelKind::floating:
        if (auto f = sized<float>(holder, bitmap, channels))
            fillFromTyped<float>(bitmap, *f, storedChannels(bitmap), [](float v) { return v; });
        else
            return false;
        return true;
    case PixelKind::unsupported: return false;
    }
    return false;
}

// EXIF XResolution or YResolution as dots per metre; the tag counts dots per
// inch. No value for a missing or non-rational tag, a zero denominator or a
// result outside int.
bool exifDotsPerMetre(FIBITMAP* bitmap, const char* key, int& dotsPerMetre)
{
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, key, &tag) || tag == nullptr
        || FreeImage_GetTagType(tag) != FIDT_RATIONAL || FreeImage_GetTagLength(tag) < 8
        || FreeImage_GetTagValue(tag) == nullptr)
        return false;
    std::int32_t fraction[2];
    std::memcpy(fraction, FreeImage_GetTagValue(tag), sizeof fraction);
    if (fraction[1] == 0)
        return false;
    const double value = double(fraction[0]) / double(fraction[1]) * 39.37007874015748 + 0.5;
    constexpr double lowest = double(std::numeric_limits<int>::min()) - 1.0;
    constexpr double highest = double(std::numeric_limits<int>::max()) + 1.0;
    if (!(value > lowest && value < highest))
        return false;
    dotsPerMetre = int(value);
    return true;
}

// `stated`: whether the bitmap's dots per metre are the file's own and not
// the loader's stand-in for a file that states none.
void reportResolution(FIBITMAP* bitmap, bool stated, int* resolution)
{
    resolution[0] = stated ? int(FreeImage_GetDotsPerMeterX(bitmap)) : 0;
    resolution[1] = stated ? int(FreeImage_GetDotsPerMeterY(bitmap)) : 0;
    int x = 0;
    int y = 0;
    if (exifDotsPerMetre(bitmap, "XResolution", x) && exifDotsPerMetre(bitmap, "YResolution", y)) {
        resolution[0] = x;
        resolution[1] = y;
    }
}

struct FileCloser
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// A file that FreeImage reads through callbacks, so that a loader asking for
// bytes past the end is noticed: most loaders fill what is missing with zeros
// and report success.
class FileSource
{
public:
    // Opened without waiting: a FIFO, a device or a folder in the file's
    // place is refused at once, and the log says what it is.
    explicit FileSource(const std::string& path)
    {
        vk::FileDescriptor opened = vk::openFileForReading(path, openError);
        if (opened && (file = std::unique_ptr<std::FILE, FileCloser>(::fdopen(opened.get(), "rb"))))
            opened.release();
        else if (!opened)
            BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::error)
                << L"Cannot read the image file: " << vk::fromUtf8Replacing(vk::openFailureText(path, openError));
    }

    bool isOpen() const noexcept { return file != nullptr; }
    // Why the open failed; empty where it did not.
    const std::error_code& failedOpen() const noexcept { return openError; }
    int descriptor() const noexcept { return ::fileno(file.get()); }
    FreeImageIO* io() noexcept { return &callbacks; }
    fi_handle handle() noexcept { return this; }

    bool rewind() noexcept
    {
        shortRead = false;
        emptyRead = false;
        return std::fseek(file.get(), 0, SEEK_SET) == 0;
    }
    // A read that got less than it asked for.
    bool hadShortRead() const noexcept { return shortRead; }
    // A read that got nothing at all.
    bool hadEmptyRead() const noexcept { return emptyRead; }

private:
    static FileSource& self(fi_handle handle) { return *static_cast<FileSource*>(handle); }

    static unsigned DLL_CALLCONV read(void* buffer, unsigned size, unsigned count, fi_handle handle)
    {
        FileSource& source = self(handle);
        const std::size_t got = std::fread(buffer, size, count, source.file.get());
        if (size != 0 && got < count) {
            source.shortRead = true;
            source.emptyRead = source.emptyRead || got == 0;
        }
        return unsigned(got);
    }
    static unsigned DLL_CALLCONV write(void*, unsigned, unsigned, fi_handle) { return 0; }
    static int DLL_CALLCONV seek(fi_handle handle, long offset, int origin)
    {
        return std::fseek(self(handle).file.get(), offset, origin);
    }
    static long DLL_CALLCONV tell(fi_handle handle) { return std::ftell(self(handle).file.get()); }

    std::error_code openError;
    std::unique_ptr<std::FILE, FileCloser> file;
    FreeImageIO callbacks{&read, &write, &seek, &tell};
    bool shortRead = false;
    bool emptyRead = false;
};

// Whether the loader ran out of file. Loaders that read exactly what the
// header promises ran out on any short read; libjpeg reads ahead in blocks, so
// a short last block is normal there and only a read that finds nothing left
// means the data ended early. Other loaders are left to report it themselves.
bool ranOutOfFile(FREE_IMAGE_FORMAT format, const FileSource& source)
{
    switch (format) {
    case FIF_BMP:
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
    case FIF_TARGA:
    case FIF_PFM:
    case FIF_HDR:
    case FIF_PNG:
    case FIF_TIFF:
    case FIF_GIF:
    case FIF_XPM:
    case FIF_WEBP: return source.hadShortRead();
    case FIF_JPEG: return source.hadEmptyRead();
    default: return false;
    }
}

// FreeImage's loaders answer a failed allocation with null, as they answer a
// broken file; the allocator's ENOMEM tells the two apart, and a file that
// does not fit into memory is no unreadable one.
FIBITMAP* loadFromSource(FREE_IMAGE_FORMAT format, FileSource& source, int flags)
{
    errno = 0;
    FIBITMAP* bitmap = FreeImage_LoadFromHandle(format, source.io(), source.handle(), flags);
    if (bitmap == nullptr && errno == ENOMEM)
        throw std::bad_alloc();
    return bitmap;
}

// "PNG", for refusals.
std::string formatName(FREE_IMAGE_FORMAT format)
{
    const char* name = FreeImage_GetFormatFromFIF(format);
    return name != nullptr ? name : "image";
}

bool convert(FIBITMAP* bitmap, TextureHolder& holder, bool dropAlpha, bool stated, int* resolution,
             const ImageReadLimits& limits, std::string& refusal)
{
    if (bitmap == nullptr || !FreeImage_HasPixels(bitmap)) {
        refusal = "it holds no pixels that can be read";
        return false;
    }
    const PixelLayout layout = pixelLayout(bitmap, dropAlpha);
    try {
        if (!convertible(bitmap, layout, holder, true, limits, refusal)) {
            clearTexture(holder);
            return false;
        }
        if (!convertPixels(bitmap, holder, layout)) {
            refusal = layoutNotRead(bitmap, layout);
            clearTexture(holder);
            return false;
        }
    } catch (const std::bad_alloc&) {
        clearTexture(holder);
        throw;
    }
    if (resolution != nullptr)
        reportResolution(bitmap, stated, resolution);
    return true;
}

// What the file's own header declares, checked before FreeImage allocates
// anything of that size: pixel data the file is too short to hold, and an
// extent beyond the limits (for formats whose header FreeImage cannot read
// alone, the only look before the loader allocates).
// `declaredPixels` receives the pixel count the header declares, 0 when it
// does not tell; `pixelDataInFile` whether the header check found all pixel
// data within the file; `throughLibtiff` whether readTiffPixels reads it.
bool declaredSizeFits(FREE_IMAGE_FORMAT format, const FileSource& source, std::uint64_t fileSize,
                      const ImageReadLimits& limits, bool headerOnlyLoad, std::uint64_t& declaredPixels,
                      bool& pixelDataInFile, bool& throughLibtiff, std::string& refusal)
{
    declaredPixels = 0;
    pixelDataInFile = false;
    throughLibtiff = false;
    const detail::DeclaredImage declared = detail::declaredImage(format, source.descriptor(), fileSize);
    if (declared.broken) {
        refusal = "its " + formatName(format) + " header is cut off or contradicts itself";
        return false;
    }
    pixelDataInFile = declared.pixelDataInFile;
    if (!declared.extentKnown) {
        if (!headerOnlyLoad)
            refusal = "it is in the " + formatName(format)
                      + " format, whose size cannot be checked before it is decoded";
        return headerOnlyLoad;
    }
    declaredPixels = saturatingMultiply(declared.width, declared.height);
    // What the file cannot hold says more than what memory cannot.
    if (!declared.refusal.empty()) {
        refusal = declared.refusal;
        return false;
    }
    if (declared.leastFileSize > fileSize) {
        refusal = "it declares " + std::to_string(declared.width) + " x " + std::to_string(declared.height)
                  + " pixels of " + std::to_string(declared.bitsPerPixel) + " bits, which need a file of at least "
                  + std::to_string(declared.leastFileSize) + " bytes, but it has " + std::to_string(fileSize)
                  + " bytes";
        return false;
    }
    const std::uint64_t row = (saturatingMultiply(declared.width, declared.bitsPerPixel) / 8 + 4) / 4 * 4;
    const std::uint64_t bitmapBytes = saturatingMultiply(row, declared.height);
    const std::uint64_t decodingBytes = saturatingAdd(bitmapBytes, declared.decoderBytes);
    refusal = beyondLimits(declared.width, declared.height, decodingBytes, limits);
    if (refusal.empty() && declared.tileWidth != 0) {
        // The loader holds a whole tile beside the image.
        const std::uint64_t tilePixels = saturatingMultiply(declared.tileWidth, declared.tileHeight);
        const std::uint64_t tileBytes = saturatingMultiply(tilePixels, declared.bitsPerPixel) / 8;
        refusal = beyondLimits(declared.tileWidth, declared.tileHeight, tileBytes, limits, "tiles of ");
    }
    throughLibtiff = declared.readThroughLibtiff;
    return refusal.empty();
}

// The limits as the readers outside FreeImage ask them.
detail::TextureLimit limitOf(const ImageReadLimits& limits)
{
    return [&limits](std::uint64_t width, std::uint64_t height, std::uint64_t bytes) {
        return beyondLimits(width, height, bytes, limits);
    };
}

constexpr const char* cannotRewind = "it cannot be read again from its start";
constexpr const char* tiffCutOff = "it is cut off: a strip or tile of its pixel data ends before its rows do";

// The TIFF layouts that FreeImage hands over as other values: the pixels
// through libtiff, the resolution from FreeImage's look at the header.
bool loadThroughLibtiff(FileSource& source, std::uint64_t fileSize, const std::string& path, TextureHolder& holder,
                        bool dropAlpha, int* resolution, const ImageReadLimits& limits, std::string& refusal)
{
    const detail::FileBytes file(source.descriptor(), fileSize);
    // readFreeImage empties the texture after a refusal.
    if (!detail::readTiffPixels(file, holder, dropAlpha, limitOf(limits), refusal))
        return false;
    if (resolution != nullptr) {
        if (!source.rewind()) {
            refusal = cannotRewind;
            return false;
        }
        const FreeImageBitmap header(loadFromSource(FIF_TIFF, source, FIF_LOAD_NOPIXELS));
        if (header)
            reportResolution(header.get(), detail::statesResolution(FIF_TIFF, path), resolution);
        else
            resolution[0] = resolution[1] = 0;
    }
    return true;
}

// The BMP layouts that FreeImage's loader refuses are read by our own walk
// into the bitmap the loader would have made, checked against the limits
// before its pixels are allocated.
bool loadBmp(const detail::FileBytes& file, const detail::BmpLayout& layout, bool stated, TextureHolder& holder,
             bool dropAlpha, int* resolution, const ImageReadLimits& limits, std::string& refusal)
{
    if (!layout.refusal.empty()) {
        refusal = layout.refusal;
        return false;
    }
    const FreeImageBitmap shape = detail::bmpBitmap(file, layout, true, refusal);
    const std::uint64_t pitch = detail::rowBytes(layout.width, FreeImage_GetBPP(shape.get()), 4);
    if (!convertible(shape.get(), layout.width, layout.height, pitch, pixelLayout(shape.get(), dropAlpha), holder,
                     false, limits, refusal))
        return false;
    const FreeImageBitmap bitmap = detail::bmpBitmap(file, layout, false, refusal);
    return bitmap && convert(bitmap.get(), holder, dropAlpha, stated, resolution, limits, refusal);
}

// OpenEXR files go to OpenEXR itself, from the descriptor the header check
// reads: FreeImage's loader ends the process on a data window that starts
// above the display window and reads a single channel other than Y, or two
// channels, as zeros. OpenEXR states no resolution.
bool loadOpenExr(const FileSource& source, std::uint64_t fileSize, const std::string& path, TextureHolder& holder,
                 bool dropAlpha, int* resolution, std::string& refusal)
{
    const ImageReadLimits limits = ImageReadLimits::fromEnvironment();
    const detail::FileBytes file(source.descriptor(), fileSize);
    const std::string name = std::filesystem::path(path).filename().string();
    if (!detail::readOpenExrTexture(file, name, holder, dropAlpha, limitOf(limits), refusal))
        return false;
    if (resolution != nullptr)
        resolution[0] = resolution[1] = 0;
    return true;
}

bool load(const std::wstring& widePath, TextureHolder& holder, bool dropAlpha, int* resolution,
          std::string& refusal)
{
    std::string path;
    try {
        path = vk::toUtf8(widePath);
    } catch (const std::range_error&) {
        refusal = "its name is not valid Unicode, which no file's name can be";
        return false;
    }
    FileSource source(path);
    if (!source.isOpen()) {
        // What stands in the file's place is no image, and says so.
        if (source.failedOpen().category() == vk::notARegularFileCategory()) {
            refusal = "it " + source.failedOpen().message();
            refusal[3] = static_cast<char>(std::tolower(static_cast<unsigned char>(refusal[3])));
        } else {
            refusal = "it cannot be opened (" + source.failedOpen().message() + ")";
        }
        return false;
    }

    struct stat status = {};
    if (::fstat(source.descriptor(), &status) != 0) {
        refusal = std::string("its size cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    const std::uint64_t fileSize = std::uint64_t(status.st_size);
    if (fileSize == 0) {
        refusal = "it is empty";
        return false;
    }

    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(source.io(), source.handle(), 0);
    if (format == FIF_UNKNOWN)
        format = FreeImage_GetFIFFromFilename(path.c_str());
    if (format == FIF_UNKNOWN) {
        refusal = "it is in no image format that is read";
        return false;
    }
    if (!FreeImage_FIFSupportsReading(format)) {
        refusal = "it is in the " + formatName(format) + " format, which is not read";
        return false;
    }
    if (format == FIF_EXR)
        return loadOpenExr(source, fileSize, path, holder, dropAlpha, resolution, refusal);
    // A loader's reason for a file it returns no bitmap for reaches
    // FreeImage's messages only.
    const FreeImageMessageCapture messages;
    const auto loaderRefused = [&](std::string what) {
        if (!refusal.empty())
            return false;
        if (!messages.lastMessage().empty())
            refusal = std::move(what) + " (" + messages.lastMessage() + ")";
        else
            refusal = std::move(what);
        return false;
    };

    const ImageReadLimits limits = ImageReadLimits::fromEnvironment();
    // libjpeg's start of a progressive decompression decodes every scan, so
    // a JPEG's header is read by our own walk alone.
    const bool headerOnlyLoad = FreeImage_FIFSupportsNoPixels(format) && format != FIF_JPEG;
    std::uint64_t declaredPixels = 0;
    bool pixelDataInFile = false;
    bool throughLibtiff = false;
    if (!declaredSizeFits(format, source, fileSize, limits, headerOnlyLoad, declaredPixels, pixelDataInFile, throughLibtiff,
                          refusal))
        return false;
    if (throughLibtiff)
        return loadThroughLibtiff(source, fileSize, path, holder, dropAlpha, resolution, limits, refusal);
    if (format == FIF_BMP) {
        const detail::FileBytes file(source.descriptor(), fileSize);
        const detail::BmpLayout bmp = detail::bmpLayout(file);
        if (bmp.readHere)
            return loadBmp(file, bmp, resolution != nullptr && detail::statesResolution(format, path), holder,
                           dropAlpha, resolution, limits, refusal);
    }
    // Where the loader can read the header alone, the size it will allocate
    // is checked before it allocates pixels for it. A loader that reads more
    // pixels out of the header than the check above did would escape that
    // check's bound on the file's bytes: such a file is taken as broken.
    if (headerOnlyLoad) {
        if (!source.rewind()) {
            refusal = cannotRewind;
            return false;
        }
        const FreeImageBitmap header(loadFromSource(format, source, FIF_LOAD_NOPIXELS));
        if (!header)
            return loaderRefused("its " + formatName(format) + " header cannot be read");
        if (!convertible(header.get(), pixelLayout(header.get(), dropAlpha), holder, false, limits, refusal))
            return false;
        const std::uint64_t loaderPixels
            = saturatingMultiply(FreeImage_GetWidth(header.get()), FreeImage_GetHeight(header.get()));
        if (declaredPixels != 0 && loaderPixels > declaredPixels) {
            refusal = "its header declares " + std::to_string(declaredPixels) + " pixels, but the image library reads "
                      + std::to_string(loaderPixels) + " from it";
            return false;
        }
    }

    if (!source.rewind()) {
        refusal = cannotRewind;
        return false;
    }
    // FreeImage's TIFF loader leaves a strip or tile that libtiff cannot
    // decode as zeros and reports success.
    const TiffDecodeErrors decodeErrors;
    // FreeImage's DDS loader drops a last row or column of blocks that the
    // image covers in part, and misreads some blocks of DXT3 and DXT5.
    const detail::FileBytes file(source.descriptor(), fileSize);
    const FreeImageBitmap bitmap = format == FIF_DDS && detail::ddsBlockSurface(file)
                                       ? detail::readDdsBlocks(file)
                                       : FreeImageBitmap(loadFromSource(format, source, 0));
    if (!decodeErrors.first().empty()) {
        refusal = "its pixel data cannot be decoded (" + decodeErrors.first() + ")";
        return false;
    }
    if (format == FIF_TIFF && !decodeErrors.endedEarly().empty()) {
        refusal = std::string(tiffCutOff) + " (" + decodeErrors.endedEarly() + ")";
        return false;
    }
    // The loader's word for a strip libtiff failed to decode without an
    // error: the fax decoders' data ran out.
    if (format == FIF_TIFF && bitmap && messages.lastMessage().starts_with("Warning: parsing error")) {
        refusal = tiffCutOff;
        return false;
    }
    if (!bitmap)
        return loaderRefused("its " + formatName(format) + " data cannot be decoded");
    // Where the header check walked the pixel data, a loader that read ahead
    // past their end read no pixel that is missing.
    if (!pixelDataInFile && ranOutOfFile(format, source))
        return loaderRefused("it is cut off: the file ends before its pixel data do");
    // FreeImage's PFM loader takes the file's first row for the top one; the
    // format stores the bottom row first.
    if (format == FIF_PFM && !FreeImage_FlipVertical(bitmap.get())) {
        refusal = "its rows cannot be put in the order the format stores them";
        return false;
    }
    if (format == FIF_PSD)
        detail::mendPsdBitmap(file, bitmap.get());
    if (format == FIF_TARGA)
        detail::mendTargaColourMap(file, bitmap.get());
    return convert(bitmap.get(), holder, dropAlpha, resolution != nullptr && detail::statesResolution(format, path),
                   resolution, limits, refusal);
}

} // namespace

bool convertFreeImageBitmap(FIBITMAP* bitmap, TextureHolder& holder, bool dropAlpha, int* resolution)
{
    std::string refusal;
    return convert(bitmap, holder, dropAlpha, true, resolution, ImageReadLimits::fromEnvironment(), refusal);
}

bool readFreeImage(const std::wstring& path, TextureHolder& holder, bool dropAlpha, int* resolution,
                   std::string* refusal)
{
    routeImageLibraryMessages();
    std::string why;
    try {
        if (load(path, holder, dropAlpha, resolution, why))
            return true;
    } catch (const std::bad_alloc&) {
        clearTexture(holder);
        throw OutOfMemoryError("Memory ran out while reading the texture file \"" + vk::toUtf8Replacing(path) + "\".");
    }
    clearTexture(holder);
    if (refusal != nullptr)
        *refusal = std::move(why);
    return false;
}

bool readImageIntoImageBase(const std::wstring& path, vk::Image<float>& target, bool dropAlpha, int* resolution,
                            std::string* refusal)
{
    TextureHolder holder;
    const auto texture = getTexture<float>(holder);
    bool read = false;
    try {
        read = readFreeImage(path, holder, dropAlpha, resolution, refusal);
    } catch (...) {
        target.swap(*texture); // empty
        throw;
    }
    target.swap(*texture);
    return read;
}

} // namespace KELMIRO::utils
