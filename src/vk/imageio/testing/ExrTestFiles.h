#pragma once

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfPixelType.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace vk::testing {

// A flat image written by OpenEXR: every channel holds `value` in every
// pixel. Flat images are what the codecs shrink the most.
inline void writeFlatExr(const std::filesystem::path& path, int width, int height, Imf::PixelType type,
                         Imf::Compression compression, const std::vector<std::string>& channels, float value)
{
    Imf::Header header(width, height);
    header.compression() = compression;
    const std::size_t size = type == Imf::HALF ? 2 : 4;
    // One row serves every row (a y stride of 0).
    std::vector<char> row(std::size_t(width) * size);
    const half halfValue(value);
    const std::uint32_t uintValue = std::uint32_t(value);
    const void* one = type == Imf::HALF ? static_cast<const void*>(&halfValue)
        : type == Imf::FLOAT            ? static_cast<const void*>(&value)
                                        : static_cast<const void*>(&uintValue);
    for (std::size_t x = 0; x < std::size_t(width); ++x)
        std::memcpy(row.data() + x * size, one, size);
    Imf::FrameBuffer frame;
    for (const std::string& name : channels) {
        header.channels().insert(name, Imf::Channel(type));
        frame.insert(name, Imf::Slice(type, row.data(), size, 0));
    }
    Imf::OutputFile out(path.c_str(), header);
    out.setFrameBuffer(frame);
    out.writePixels(height);
}

// One part of a file built byte by byte.
struct ExrPartBytes
{
    std::string type; // "scanlineimage", "deepscanline", ...
    int width = 1;
    int height = 1;
    std::vector<std::string> floatChannels;
};

// A multi-part file that holds the parts' headers and their offset tables,
// the offsets pointing past its end, and no chunks: what OpenEXR will not
// write, as a forger would. Uncompressed, one scan line per chunk, all
// parts sharing the display window of the first.
inline std::string multiPartExrWithoutData(const std::vector<ExrPartBytes>& parts)
{
    std::string bytes;
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(char((v >> (8 * i)) & 0xff));
    };
    const auto attribute = [&](const std::string& name, const std::string& type, const std::string& value) {
        bytes += name + '\0' + type + '\0';
        put32(std::uint32_t(value.size()));
        bytes += value;
    };
    const auto little32 = [](std::initializer_list<std::uint32_t> values) {
        std::string out;
        for (std::uint32_t v : values)
            for (int i = 0; i < 4; ++i)
                out.push_back(char((v >> (8 * i)) & 0xff));
        return out;
    };
    put32(20000630);
    put32(2 | 0x1000);
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const ExrPartBytes& part = parts[p];
        std::string channels;
        for (const std::string& name : part.floatChannels)
            channels += name + '\0' + little32({2, 0, 1, 1});
        channels += '\0';
        const std::uint32_t one = 0x3f800000; // 1.0f
        attribute("channels", "chlist", channels);
        attribute("chunkCount", "int", little32({std::uint32_t(part.height)}));
        attribute("compression", "compression", std::string(1, '\0'));
        attribute("dataWindow", "box2i",
                  little32({0, 0, std::uint32_t(part.width - 1), std::uint32_t(part.height - 1)}));
        attribute("displayWindow", "box2i",
                  little32({0, 0, std::uint32_t(parts[0].width - 1), std::uint32_t(parts[0].height - 1)}));
        attribute("lineOrder", "lineOrder", std::string(1, '\0'));
        attribute("name", "string", "part" + std::to_string(p));
        attribute("pixelAspectRatio", "float", little32({one}));
        attribute("screenWindowCenter", "v2f", little32({0, 0}));
        attribute("screenWindowWidth", "float", little32({one}));
        attribute("type", "string", part.type);
        bytes += '\0';
    }
    bytes += '\0';
    std::uint64_t entries = 0;
    for (const ExrPartBytes& part : parts)
        entries += std::uint64_t(part.height);
    const std::uint64_t end = bytes.size() + 8 * entries;
    for (std::uint64_t i = 0; i < entries; ++i)
        for (int b = 0; b < 8; ++b)
            bytes.push_back(char(((end + 16 * i) >> (8 * b)) & 0xff));
    return bytes;
}

// Little-endian 32-bit values, as OpenEXR stores them.
inline std::string exrLittle32(std::initializer_list<std::uint32_t> values)
{
    std::string out;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(char((v >> (8 * i)) & 0xff));
    return out;
}

// A name of the attribute or part number `i`, unique for every i.
inline std::string exrNumberedName(std::size_t i)
{
    std::string name = "x";
    for (int digit = 0; digit < 6; ++digit, i /= 10)
        name.push_back(char('0' + i % 10));
    return name;
}

// A multi-part file of `parts` headers that each hold one empty attribute
// of an unknown type and no data window, and no offset table: a few bytes
// a part, for each of which OpenEXR builds a whole default header.
inline std::string exrOfEmptyParts(std::size_t parts)
{
    std::string bytes = exrLittle32({20000630, 2 | 0x1000});
    // Name "a", type "b", no value, the end of the header.
    const std::string part("a\0b\0\0\0\0\0\0", 9);
    for (std::size_t p = 0; p < parts; ++p)
        bytes.append(part);
    bytes.push_back('\0');
    return bytes;
}

// A sound 1 x 1 scan-line file of one float channel R holding 0.5, whose
// header holds `extra` empty attributes of an unknown type (a few bytes
// each, a map entry each for OpenEXR) beside the ones every file has.
inline std::string exrWithEmptyAttributes(std::size_t extra)
{
    std::string bytes = exrLittle32({20000630, 2});
    const auto attribute = [&](const std::string& name, const std::string& type, const std::string& value) {
        bytes += name + '\0' + type + '\0' + exrLittle32({std::uint32_t(value.size())}) + value;
    };
    const std::uint32_t one = 0x3f800000; // 1.0f
    attribute("channels", "chlist", std::string("R\0", 2).append(exrLittle32({2, 0, 1, 1})).append(1, '\0'));
    attribute("compression", "compression", std::string(1, '\0'));
    attribute("dataWindow", "box2i", exrLittle32({0, 0, 0, 0}));
    attribute("displayWindow", "box2i", exrLittle32({0, 0, 0, 0}));
    attribute("lineOrder", "lineOrder", std::string(1, '\0'));
    attribute("pixelAspectRatio", "float", exrLittle32({one}));
    attribute("screenWindowCenter", "v2f", exrLittle32({0, 0}));
    attribute("screenWindowWidth", "float", exrLittle32({one}));
    for (std::size_t i = 0; i < extra; ++i)
        attribute(exrNumberedName(i), "t", "");
    bytes += '\0';
    const std::uint64_t chunk = bytes.size() + 8;
    bytes += exrLittle32({std::uint32_t(chunk), std::uint32_t(chunk >> 32)});
    bytes += exrLittle32({0, 4, 0x3f000000}); // line 0, 4 bytes, 0.5f
    return bytes;
}

} // namespace vk::testing
