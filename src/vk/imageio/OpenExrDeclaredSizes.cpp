#include "vk/imageio/OpenExrDeclaredSizes.h"

#include "vk/base/RegularFileReading.h"

#include <OpenEXR/ImfHeader.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vk {

namespace {

constexpr std::uint64_t unconditionalPixelBytes = std::uint64_t{16} << 20;
// Well above what deflate (1032) or the wavelet codec reach on real images.
constexpr std::uint64_t largestPixelRatio = 4096;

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

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& product)
{
    return !__builtin_mul_overflow(a, b, &product);
}

// The attributes of the first part that size what OpenEXR allocates.
struct FirstPart
{
    bool hasWindow = false;
    std::int32_t window[4] = {0, 0, 0, 0};
    int compression = 0;
    bool hasTiles = false;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    std::uint64_t bytesPerPixel = 0;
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
        const std::size_t longestName = (flags & longNamesFlag) != 0 ? 255 : 31;
        position = sizeof start;
        for (int part = 0;; ++part) {
            walkHeader(part == 0, longestName);
            if ((flags & multipartFlag) == 0)
                break;
            // A multi-part file ends its list of headers with an empty one.
            if (nextByte() == 0)
                break;
            --position;
        }
        if ((flags & (deepFlag | multipartFlag)) == 0)
            checkFirstPart((flags & tiledFlag) != 0);
    }

private:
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

    void walkHeader(bool first, std::size_t longestName)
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
            checkValueSize(name, type, static_cast<std::uint32_t>(size));
            if (first)
                takeAttribute(name, type, static_cast<std::uint32_t>(size));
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
        }
        if (at + 1 != value.size() || value[at] != 0)
            refuse("attribute '" + name + "' is not a channel list that ends with its value");
    }

    void takeAttribute(const std::string& name, const std::string& type, std::uint32_t size)
    {
        const bool wanted = (name == "dataWindow" && type == "box2i" && size == 16)
                            || (name == "compression" && type == "compression" && size == 1)
                            || (name == "tiles" && type == "tiledesc" && size == 9)
                            || (name == "channels" && type == "chlist");
        if (!wanted)
            return;
        std::vector<char> value(size);
        if (size != 0 && !read(position, value.data(), size))
            refuse("attribute '" + name + "' runs past the end of the file");
        if (name == "dataWindow") {
            first.hasWindow = true;
            for (int i = 0; i < 4; ++i)
                first.window[i] = signed32(value.data() + 4 * i);
        } else if (name == "compression") {
            first.compression = static_cast<unsigned char>(value[0]);
        } else if (name == "tiles") {
            first.hasTiles = true;
            first.tileWidth = littleEndian32(value.data());
            first.tileHeight = littleEndian32(value.data() + 4);
        } else {
            // Each channel: its name, then pixel type, linear flag, three
            // reserved bytes and two sampling rates (16 bytes).
            first.bytesPerPixel = 0;
            std::size_t at = 0;
            while (at < value.size() && value[at] != 0) {
                const auto end = std::find(value.begin() + static_cast<std::ptrdiff_t>(at), value.end(), '\0');
                at = static_cast<std::size_t>(end - value.begin()) + 1;
                if (value.size() < 16 || at > value.size() - 16)
                    return;
                const std::uint32_t pixelType = littleEndian32(value.data() + at);
                first.bytesPerPixel += pixelType == 1 ? 2 : 4;
                at += 16;
            }
        }
    }

    void checkFirstPart(bool tiled) const
    {
        if (!first.hasWindow)
            return;
        const std::int64_t width = std::int64_t{first.window[2]} - first.window[0] + 1;
        const std::int64_t height = std::int64_t{first.window[3]} - first.window[1] + 1;
        if (width <= 0 || height <= 0)
            return;
        const std::uint64_t largest = largestExrPixelBytes(streamBytes);
        const std::uint64_t bytesPerPixel = std::max<std::uint64_t>(first.bytesPerPixel, 1);
        std::uint64_t pixels = 0;
        std::uint64_t bytes = 0;
        if (!multiply(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), pixels)
            || !multiply(pixels, bytesPerPixel, bytes) || bytes > largest)
            refuse("the data window needs more memory than the file can fill");

        // The offset table is stored whole after the headers: one 64-bit
        // offset per scan-line block or per tile of the first level.
        std::uint64_t blocks = 0;
        if (tiled) {
            if (!first.hasTiles || first.tileWidth == 0 || first.tileHeight == 0)
                return;
            std::uint64_t tileBytes = 0;
            if (!multiply(first.tileWidth, first.tileHeight, pixels) || !multiply(pixels, bytesPerPixel, tileBytes)
                || tileBytes > largest)
                refuse("a tile needs more memory than the file can fill");
            const std::uint64_t across = (static_cast<std::uint64_t>(width) + first.tileWidth - 1) / first.tileWidth;
            const std::uint64_t down = (static_cast<std::uint64_t>(height) + first.tileHeight - 1) / first.tileHeight;
            if (!multiply(across, down, blocks))
                refuse("too many tiles");
        } else {
            // Scan lines per block of each compression, by its number.
            static const std::uint64_t linesPerBlock[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
            const std::uint64_t lines
                = first.compression < 10 ? linesPerBlock[first.compression] : 1;
            blocks = (static_cast<std::uint64_t>(height) + lines - 1) / lines;
        }
        const std::uint64_t left = streamBytes - std::min(position, streamBytes);
        if (blocks > left / 8)
            refuse("the offset table is larger than the file");
    }

    const ExrByteReader& read;
    const std::uint64_t streamBytes;
    std::uint64_t position = 0;
    FirstPart first;
};

} // namespace

std::uint64_t largestExrPixelBytes(std::uint64_t streamBytes)
{
    std::uint64_t scaled = 0;
    if (!multiply(streamBytes, largestPixelRatio, scaled))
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

void checkExrDeclaredSizes(std::istream& in)
{
    in.clear();
    const std::streamoff end = in.seekg(0, std::ios::end).tellg();
    if (!in || end < 0)
        refuse("the file cannot be read");
    const auto size = static_cast<std::uint64_t>(end);
    checkExrDeclaredSizes(
        [&](std::uint64_t offset, char* out, std::size_t n) {
            if (offset > size || n > size - offset)
                return false;
            in.clear();
            in.seekg(static_cast<std::streamoff>(offset));
            in.read(out, static_cast<std::streamsize>(n));
            return static_cast<std::size_t>(in.gcount()) == n;
        },
        size);
    in.clear();
    in.seekg(0);
}

void checkExrDeclaredSizes(const std::filesystem::path& path)
{
    InputFileStream in(path);
    if (!in.is_open())
        throw FileReadError(path, in.openError());
    checkExrDeclaredSizes(in);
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
