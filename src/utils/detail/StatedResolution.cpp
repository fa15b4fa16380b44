#include "utils/detail/StatedResolution.h"

#include "vk/base/RegularFileReading.h"

#include <tiffio.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace KELMIRO::utils::detail {

namespace {

std::uint32_t bigEndian(const unsigned char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

bool readBytes(std::istream& in, unsigned char* bytes, std::size_t count)
{
    return bool(in.read(reinterpret_cast<char*>(bytes), std::streamsize(count)));
}

bool skip(std::istream& in, std::uint32_t count)
{
    return bool(in.seekg(std::streamoff(count), std::ios::cur));
}

struct TiffCloser
{
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};

// Both resolution tags of the first directory, the one FreeImage reads.
bool tiffStatesResolution(const std::string& path)
{
    std::error_code error;
    // Read by name again after the image: the path may name a FIFO by now.
    vk::FileDescriptor file = vk::openFileForReading(path, error);
    if (!file)
        return false;
    // libtiff closes the descriptor with the file.
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFFdOpen(file.get(), path.c_str(), "rm"));
    if (tiff)
        file.release();
    float x = 0.0f;
    float y = 0.0f;
    return tiff && TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x) == 1
           && TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y) == 1;
}

// A pHYs chunk in pixels per metre before the image data; libpng's other
// unit only gives the aspect ratio, and FreeImage ignores it.
bool pngStatesResolution(std::istream& in)
{
    if (!skip(in, 8)) // signature
        return false;
    std::array<unsigned char, 8> header{};
    while (readBytes(in, header.data(), header.size())) {
        const std::uint32_t length = bigEndian(header.data(), 4);
        const char* type = reinterpret_cast<const char*>(header.data() + 4);
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
            return false;
        if (std::memcmp(type, "pHYs", 4) == 0) {
            std::array<unsigned char, 9> data{};
            return length == data.size() && readBytes(in, data.data(), data.size()) && data[8] == 1;
        }
        if (length > 0x7FFFFFFFu || !skip(in, length + 4)) // data and CRC
            return false;
    }
    return false;
}

// A JFIF segment whose density unit is dots per inch or per centimetre;
// unit 0 gives the aspect ratio only. libjpeg takes the last JFIF segment
// before the scan.
bool jpegStatesResolution(std::istream& in)
{
    std::array<unsigned char, 2> marker{};
    if (!readBytes(in, marker.data(), 2) || marker[0] != 0xFF || marker[1] != 0xD8)
        return false;
    bool stated = false;
    for (;;) {
        if (!readBytes(in, marker.data(), 1) || marker[0] != 0xFF)
            return stated;
        do {
            if (!readBytes(in, marker.data() + 1, 1))
                return stated;
        } while (marker[1] == 0xFF); // fill bytes
        const unsigned code = marker[1];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) // markers without a segment
            continue;
        if (code == 0xD9 || code == 0xDA) // end of image, start of scan
            return stated;
        std::array<unsigned char, 2> lengthBytes{};
        if (!readBytes(in, lengthBytes.data(), 2))
            return stated;
        const std::uint32_t length = bigEndian(lengthBytes.data(), 2);
        if (length < 2)
            return stated;
        std::uint32_t rest = length - 2;
        constexpr std::size_t jfifLength = 14; // "JFIF\0", version, unit, densities, thumbnail size
        if (code == 0xE0 && rest >= jfifLength) {
            std::array<unsigned char, jfifLength> jfif{};
            if (!readBytes(in, jfif.data(), jfif.size()))
                return stated;
            if (std::memcmp(jfif.data(), "JFIF\0", 5) == 0)
                stated = jfif[7] == 1 || jfif[7] == 2;
            rest -= jfifLength;
        }
        if (!skip(in, rest))
            return stated;
    }
}

// A ResolutionInfo block among the image resources.
bool psdStatesResolution(std::istream& in)
{
    std::array<unsigned char, 26> header{};
    std::array<unsigned char, 4> length{};
    if (!readBytes(in, header.data(), header.size()) || std::memcmp(header.data(), "8BPS", 4) != 0
        || !readBytes(in, length.data(), 4) || !skip(in, bigEndian(length.data(), 4)) // colour mode data
        || !readBytes(in, length.data(), 4))
        return false;
    std::uint64_t remaining = bigEndian(length.data(), 4);
    constexpr std::uint32_t resolutionInfo = 0x03ED;
    std::array<unsigned char, 7> block{}; // signature, identifier, name length
    while (remaining >= block.size() && readBytes(in, block.data(), block.size())
           && std::memcmp(block.data(), "8BIM", 4) == 0) {
        if (bigEndian(block.data() + 4, 2) == resolutionInfo)
            return true;
        // The name with its length byte is padded to an even size, so is the data.
        const std::uint32_t nameRest = block[6] + (block[6] + 1u) % 2;
        if (!skip(in, nameRest) || !readBytes(in, length.data(), 4))
            return false;
        const std::uint32_t size = bigEndian(length.data(), 4);
        const std::uint64_t dataSize = std::uint64_t(size) + size % 2;
        const std::uint64_t blockSize = block.size() + nameRest + 4 + dataSize;
        if (blockSize > remaining || !skip(in, std::uint32_t(dataSize)))
            return false;
        remaining -= blockSize;
    }
    return false;
}

} // namespace

bool statesResolution(FREE_IMAGE_FORMAT format, const std::string& path)
{
    switch (format) {
    // Headers with a resolution field, which FreeImage reports as stored
    // (0 where the file leaves it empty).
    case FIF_BMP:
    case FIF_PCX:
    // The JPEG XR loader takes the codec's resolution; not checked further.
    case FIF_JXR: return true;
    case FIF_TIFF: return tiffStatesResolution(path);
    case FIF_PNG:
    case FIF_JPEG:
    case FIF_PSD: {
        vk::InputFileStream in(path);
        return format == FIF_PNG ? pngStatesResolution(in)
               : format == FIF_JPEG ? jpegStatesResolution(in)
                                    : psdStatesResolution(in);
    }
    // The other loaders read no resolution from their files.
    default: return false;
    }
}

} // namespace KELMIRO::utils::detail
