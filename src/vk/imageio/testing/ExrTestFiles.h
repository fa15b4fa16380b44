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

} // namespace vk::testing
