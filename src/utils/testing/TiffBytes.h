#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace KELMIRO::utils::testing {

// An uncompressed 8-bit greyscale little-endian TIFF of one value, built
// byte by byte: FreeImage's writer always stores a resolution, and a file
// without one is what some tests need. With `dotsPerInch` it carries
// XResolution, YResolution and ResolutionUnit (inch).
inline std::string greyTiff(std::uint32_t width, std::uint32_t height, unsigned char value,
                            std::optional<std::uint32_t> dotsPerInch = std::nullopt)
{
    std::string bytes("II*\0", 4);
    const auto u16 = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 2; ++i)
            bytes += char((v >> (8 * i)) & 0xFF);
    };
    const auto u32 = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += char((v >> (8 * i)) & 0xFF);
    };
    const std::uint32_t entries = dotsPerInch ? 12 : 9;
    const std::uint32_t directoryEnd = 8 + 2 + entries * 12 + 4;
    const std::uint32_t pixelsAt = directoryEnd + (dotsPerInch ? 16 : 0); // after the two rationals
    const std::uint32_t pixelBytes = width * height;
    const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        if (type == 3) { // SHORT, left-aligned in the value field
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    constexpr std::uint32_t shortType = 3, longType = 4, rationalType = 5;
    u32(8);
    u16(entries);
    entry(256, longType, width);
    entry(257, longType, height);
    entry(258, shortType, 8);       // bits per sample
    entry(259, shortType, 1);       // no compression
    entry(262, shortType, 1);       // min is black
    entry(273, longType, pixelsAt); // strip offset
    entry(277, shortType, 1);       // samples per pixel
    entry(278, longType, height);   // rows per strip
    entry(279, longType, pixelBytes);
    if (dotsPerInch) {
        entry(282, rationalType, directoryEnd);
        entry(283, rationalType, directoryEnd + 8);
        entry(296, shortType, 2); // inch
    }
    u32(0); // no further directory
    if (dotsPerInch) {
        for (int axis = 0; axis < 2; ++axis) {
            u32(*dotsPerInch);
            u32(1);
        }
    }
    bytes.append(pixelBytes, char(value));
    return bytes;
}

} // namespace KELMIRO::utils::testing
