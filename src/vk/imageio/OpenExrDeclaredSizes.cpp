#include "vk/imageio/OpenExrDeclaredSizes.h"

#include "vk/base/SaturatingArithmetic.h"

#include <OpenEXR/ImfHeader.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vk {

namespace {

constexpr std::uint64_t unconditionalPixelBytes = std::uint64_t{16} << 20;

// The most bytes of pixels one byte of a chunk can decode to, by compression
// number, worked out from each codec's densest form; a ratio measured on
// real files would refuse sound flat images (a mask, a constant), which the
// wavelet and DCT codecs shrink far beyond deflate.
constexpr std::uint64_t largestDecodedPerByte[] = {
    1, // none
    // rle: a count byte and one value byte repeat that value at most 128 times.
    64,
    // zip (1 and 16 lines): deflate's densest code spends two bits (a 1-bit
    // length and a 1-bit distance code) on a 258-byte match.
    1032,
    1032,
    // piz: the Huffman run code (at least 1 bit) with its 8-bit count repeats
    // a 16-bit value 255 times: 510 bytes from 9 bits, after a wavelet that
    // keeps the size.
    454,
    // pxr24: deflate over floats cut to 24 bits, widened back to 32.
    1032 * 4 / 3,
    // b44 and b44a: a flat 4 x 4 block of halves (32 bytes) in 3 bytes;
    // other channels are stored as they are.
    11,
    11,
    // dwaa and dwab: an 8 x 8 DCT block of floats (256 bytes) needs one DC and
    // at least one AC value (4 bytes), each stream deflated or Huffman coded
    // (at most 1032 per byte); run-length channels decode 64 per byte of a
    // deflated stream; the rest is deflated alone.
    64 * 1032,
    64 * 1032,
};

// What OpenEXR builds from a header before it reads a pixel: each attribute
// is a map entry keyed by a fixed 256-byte name, beside the attribute object
// and its value; each part starts from a default header of eight attributes.
// Lower estimates, so that no file OpenEXR can hold in this memory is refused.
// A value's own bytes are left out: the file holds them. A channel is a
// list entry keyed by a fixed 256-byte name with its description, and a
// string of a string vector a string object, both from a few bytes of file.
constexpr std::uint64_t attributeMemory = 256 + 64;
constexpr std::uint64_t partMemory = 8 * attributeMemory;
constexpr std::uint64_t channelMemory = 256 + 64;
constexpr std::uint64_t vectorStringMemory = 32;

constexpr std::uint32_t tiledFlag = 0x200;
constexpr std::uint32_t longNamesFlag = 0x400;
constexpr std::uint32_t deepFlag = 0x800;
constexpr std::uint32_t multipartFlag = 0x1000;

[[noreturn]] void refuse(const std::string& what)
{
    throw std::runtime_error("OpenEXR header: " + what);
}

std::uint32_t littleEndian32(const char* bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

std::int32_t signed32(const char* bytes)
{
    const std::uint32_t value = littleEndian32(bytes);
    std::int32_t result = 0;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

using vk::multiplyChecked;

// The attributes of one part that size what OpenEXR allocates.
struct Part
{
    bool hasWindow = false;
    std::int32_t window[4] = {0, 0, 0, 0};
    int compression = 0;
    bool hasTiles = false;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    std::uint64_t bytesPerPixel = 0;
    std::string type;
    bool hasChunkCount = false;
    std::int32_t chunkCount = 0;
};

class HeaderWalk
{
public:
    HeaderWalk(const ExrByteReader& read, std::uint64_t streamBytes) : read(read), streamBytes(streamBytes) {}

    void run()
    {
        char start[8];
        if (!read(0, start, sizeof start))
            refuse("the file is too short");
        if (littleEndian32(start) != 20000630)
            refuse("not an OpenEXR file");
        const std::uint32_t flags = littleEndian32(start + 4);
        // Deep pixels are sample lists of any length per pixel, no image:
        // nothing here reads them, and OpenEXR sizes their tables from the
        // header before it looks for the data.
        if ((flags & deepFlag) != 0)
            refuse("the file holds deep pixels, which are no image");
        const std::size_t longestName = (flags & longNamesFlag) != 0 ? 255 : 31;
        position = sizeof start;
        for (;;) {
            build(partMemory);
            parts.emplace_back();
            walkHeader(parts.back(), longestName);
            if ((flags & multipartFlag) == 0)
                break;
            // A multi-part file ends its list of headers with an empty one.
            if (nextByte() == 0)
                break;
            --position;
        }
        std::uint64_t tableEntries = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string name = parts.size() == 1 ? std::string() : " of part " + std::to_string(i);
            if (parts[i].type == "deepscanline" || parts[i].type == "deeptile")
                refuse("part " + std::to_string(i) + " holds deep pixels, which are no image");
            const std::uint64_t entries
                = checkPart(parts[i], (flags & tiledFlag) != 0 || parts[i].type == "tiledimage", name);
            if (__builtin_add_overflow(tableEntries, entries, &tableEntries))
                refuse("the offset table is larger than the file");
        }
        // The offset tables of all parts are stored whole after the headers:
        // one 64-bit offset per scan-line block or tile.
        const std::uint64_t left = streamBytes - std::min(position, streamBytes);
        if (tableEntries > left / 8)
            refuse("the offset table is larger than the file");
    }

private:
    // The headers of a sound file are metadata beside its pixels: what
    // OpenEXR builds from them is held, as decoded pixels are, to what the
    // stream's bytes can back, with the allowance of a small image. A header
    // of millions of empty attributes or parts costs OpenEXR gigabytes.
    void build(std::uint64_t bytes)
    {
        headerMemory = vk::saturatingAdd(headerMemory, bytes);
        if (headerMemory > std::max(streamBytes, unconditionalPixelBytes))
            refuse("the headers hold more parts and attributes than a file of " + std::to_string(streamBytes)
                   + " bytes can back");
    }

    char nextByte()
    {
        char c = 0;
        if (!read(position, &c, 1))
            refuse("a header runs past the end of the file");
        ++position;
        return c;
    }

    std::string text(std::size_t longest)
    {
        std::string result;
        for (char c = nextByte(); c != 0; c = nextByte()) {
            if (result.size() == longest)
                refuse("an attribute name is too long");
            result.push_back(c);
        }
        return result;
    }

    void walkHeader(Part& part, std::size_t longestName)
    {
        for (;;) {
            const std::string name = text(longestName);
            if (name.empty())
                return;
            const std::string type = text(longestName);
            char sizeBytes[4];
            if (!read(position, sizeBytes, sizeof sizeBytes))
                refuse("a header runs past the end of the file");
            position += sizeof sizeBytes;
            const std::int32_t size = signed32(sizeBytes);
            if (size < 0 || static_cast<std::uint64_t>(size) > streamBytes - std::min(position, streamBytes))
                refuse("attribute '" + name + "' declares " + std::to_string(size) + " bytes the file does not hold");
            build(attributeMemory);
            checkValueSize(name, type, static_cast<std::uint32_t>(size));
            takeAttribute(part, name, type, static_cast<std::uint32_t>(size));
            position += static_cast<std::uint32_t>(size);
        }
    }

    // OpenEXR reads the values of these types by their own layout, not by
    // the declared size: a size that differs from the layout would take its
    // reading past the value, past the headers and, where the stream does not
    // report its end, into an endless loop.
    void checkValueSize(const std::string& name, const std::string& type, std::uint32_t size)
    {
        struct Layout
        {
            const char* type;
            std::uint32_t bytes;
        };
        static const Layout fixedLayouts[] = {
            {"box2i", 16}, {"box2f", 16}, {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1},
            {"double", 8}, {"envmap", 1}, {"float", 4}, {"int", 4}, {"keycode", 28}, {"lineOrder", 1},
            {"m33d", 72}, {"m33f", 36}, {"m44d", 128}, {"m44f", 64}, {"rational", 8}, {"tiledesc", 9},
            {"timecode", 8}, {"v2d", 16}, {"v2f", 8}, {"v2i", 8}, {"v3d", 24}, {"v3f", 12}, {"v3i", 12},
        };
        for (const Layout& layout : fixedLayouts)
            if (type == layout.type) {
                if (size != layout.bytes)
                    refuse("attribute '" + name + "' of type " + type + " declares " + std::to_string(size)
                           + " bytes instead of " + std::to_string(layout.bytes));
                return;
            }
        if (type == "chlist")
            checkChannelList(name, size);
        else if (type == "stringvector")
            countVectorStrings(name, size);
    }

    // A string vector is a run of 32-bit lengths, each followed by its
    // string; OpenEXR makes a string of each.
    void countVectorStrings(const std::string& name, std::uint32_t size)
    {
        std::uint64_t at = position;
        const std::uint64_t end = position + size;
        while (end - at >= 4) {
            char lengthBytes[4];
            if (!read(at, lengthBytes, sizeof lengthBytes))
                refuse("attribute '" + name + "' runs past the end of the file");
            const std::int32_t length = signed32(lengthBytes);
            if (length < 0 || std::uint64_t(length) > end - at - 4)
                return; // OpenEXR refuses it itself
            build(vectorStringMemory);
            at += 4 + std::uint64_t(length);
        }
    }

    // A channel list is read up to its empty name: each channel is a name
    // of at most 255 characters, its end, and 16 bytes; the empty name must
    // be the value's last byte.
    void checkChannelList(const std::string& name, std::uint32_t size)
    {
        std::vector<char> value(size);
        if (size != 0 && !read(position, value.data(), size))
            refuse("attribute '" + name + "' runs past the end of the file");
        std::size_t at = 0;
        while (at < value.size() && value[at] != 0) {
            const auto end = std::find(value.begin() + static_cast<std::ptrdiff_t>(at), value.end(), '\0');
            const std::size_t nameLength = static_cast<std::size_t>(end - value.begin()) - at;
            at += nameLength + 1 + 16;
            if (end == value.end() || nameLength > 255 || at >= value.size())
                break;
            build(channelMemory);
        }
        if (at + 1 != value.size() || value[at] != 0)
            refuse("attribute '" + name + "' is not a channel list that ends with its value");
    }

    void takeAttribute(Part& part, const std::string& name, const std::string& type, std::uint32_t size)
    {
        const bool wanted = (name == "dataWindow" && type == "box2i" && size == 16)
                            || (name == "compression" && type == "compression" && size == 1)
                            || (name == "tiles" && type == "tiledesc" && size == 9)
                            || (name == "channels" && type == "chlist")
                            || (name == "type" && type == "string" && size <= 64)
                            || (name == "chunkCount" && type == "int" && size == 4);
        if (!wanted)
            return;
        std::vector<char> value(size);
        if (size != 0 && !read(position, value.data(), size))
            refuse("attribute '" + name + "' runs past the end of the file");
        if (name == "type") {
            part.type.assign(value.begin(), value.end());
        } else if (name == "chunkCount") {
            part.hasChunkCount = true;
            part.chunkCount = signed32(value.data());
        } else if (name == "dataWindow") {
            part.hasWindow = true;
            for (int i = 0; i < 4; ++i)
                part.window[i] = signed32(value.data() + 4 * i);
        } else if (name == "compression") {
            part.compression = static_cast<unsigned char>(value[0]);
        } else if (name == "tiles") {
            part.hasTiles = true;
            part.tileWidth = littleEndian32(value.data());
            part.tileHeight = littleEndian32(value.data() + 4);
        } else {
            // Each channel: its name, then pixel type, linear flag, three
            // reserved bytes and two sampling rates (16 bytes).
            part.bytesPerPixel = 0;
            std::size_t at = 0;
            while (at < value.size() && value[at] != 0) {
                const auto end = std::find(value.begin() + static_cast<std::ptrdiff_t>(at), value.end(), '\0');
                at = static_cast<std::size_t>(end - value.begin()) + 1;
                if (value.size() < 16 || at > value.size() - 16)
                    return;
                const std::uint32_t pixelType = littleEndian32(value.data() + at);
                part.bytesPerPixel += pixelType == 1 ? 2 : 4;
                at += 16;
            }
        }
    }

    // The entries the part's offset table has at least.
    std::uint64_t checkPart(const Part& part, bool tiled, const std::string& ofPart) const
    {
        if (!part.hasWindow)
            return 0;
        const std::int64_t width = std::int64_t{part.window[2]} - part.window[0] + 1;
        const std::int64_t height = std::int64_t{part.window[3]} - part.window[1] + 1;
        if (width <= 0 || height <= 0)
            return 0;
        const std::uint64_t largest = largestExrPixelBytes(streamBytes, part.compression);
        const std::uint64_t bytesPerPixel = std::max<std::uint64_t>(part.bytesPerPixel, 1);
        std::uint64_t pixels = 0;
        std::uint64_t bytes = 0;
        if (!multiplyChecked(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), pixels)
            || !multiplyChecked(pixels, bytesPerPixel, bytes) || bytes > largest)
            refuse("the data window" + ofPart + " needs more memory than the file can fill");

        std::uint64_t blocks = 0;
        if (tiled) {
            if (!part.hasTiles || part.tileWidth == 0 || part.tileHeight == 0)
                return 0;
            std::uint64_t tileBytes = 0;
            if (!multiplyChecked(part.tileWidth, part.tileHeight, pixels)
                || !multiplyChecked(pixels, bytesPerPixel, tileBytes) || tileBytes > largest)
                refuse("a tile" + ofPart + " needs more memory than the file can fill");
            // The tiles of the first level; more levels only add to them.
            const std::uint64_t across = (static_cast<std::uint64_t>(width) + part.tileWidth - 1) / part.tileWidth;
            const std::uint64_t down = (static_cast<std::uint64_t>(height) + part.tileHeight - 1) / part.tileHeight;
            if (!multiplyChecked(across, down, blocks))
                refuse("too many tiles" + ofPart);
        } else {
            // Scan lines per block of each compression, by its number.
            static const std::uint64_t linesPerBlock[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
            const std::uint64_t lines = part.compression >= 0 && part.compression < 10
                                            ? linesPerBlock[part.compression]
                                            : 1;
            blocks = (static_cast<std::uint64_t>(height) + lines - 1) / lines;
        }
        // A multi-part file states its table's length.
        if (part.hasChunkCount && part.chunkCount > 0)
            blocks = std::max(blocks, static_cast<std::uint64_t>(part.chunkCount));
        return blocks;
    }

    const ExrByteReader& read;
    const std::uint64_t streamBytes;
    std::uint64_t position = 0;
    std::vector<Part> parts;
    std::uint64_t headerMemory = 0;
};

} // namespace

std::uint64_t largestExrPixelBytes(std::uint64_t streamBytes, int compression)
{
    const std::uint64_t ratio = compression >= 0 && compression < int(std::size(largestDecodedPerByte))
                                    ? largestDecodedPerByte[compression]
                                    : 1;
    std::uint64_t scaled = 0;
    if (!multiplyChecked(streamBytes, ratio, scaled))
        return std::numeric_limits<std::uint64_t>::max();
    return std::max(scaled, unconditionalPixelBytes);
}

void checkExrDeclaredSizes(const ExrByteReader& read, std::uint64_t streamBytes)
{
    HeaderWalk(read, streamBytes).run();
}

void checkExrDeclaredSizes(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    checkExrDeclaredSizes(
        [&](std::uint64_t offset, char* out, std::size_t n) {
            if (offset > size || n > size - offset)
                return false;
            std::memcpy(out, bytes + offset, n);
            return true;
        },
        size);
}

void checkExrDeclaredSizes(const PositionedFileReader& file)
{
    checkExrDeclaredSizes(
        [&file](std::uint64_t offset, char* out, std::size_t n) { return file.read(offset, out, n); }, file.size());
}

void limitExrExtents()
{
    // Far beyond any scanned or rendered image; the header walk above bounds
    // the memory, these keep OpenEXR's own extent arithmetic small.
    static std::once_flag once;
    std::call_once(once, [] {
        Imf::Header::setMaxImageSize(1 << 20, 1 << 20);
        Imf::Header::setMaxTileSize(1 << 16, 1 << 16);
    });
}

} // namespace vk
