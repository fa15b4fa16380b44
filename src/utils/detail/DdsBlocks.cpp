#include "utils/detail/DdsBlocks.h"

#include "utils/detail/FileBytes.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace KELMIRO::utils::detail {

namespace {

constexpr std::uint64_t dataAt = 128; // magic and header

enum class Code { none, dxt1, dxt3, dxt5 };

struct Surface
{
    Code code = Code::none;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

Surface surface(const FileBytes& file)
{
    const auto height = file.little(12, 4);
    const auto width = file.little(16, 4);
    const auto formatFlags = file.little(80, 4);
    std::array<char, 4> fourCC{};
    if (!height || !width || !formatFlags || !file.read(84, fourCC.data(), 4))
        return {};
    // The loader takes the stated bit count wherever the RGB flag is set.
    if ((*formatFlags & 0x40) != 0 || (*formatFlags & 0x4) == 0)
        return {};
    Surface s;
    s.width = *width;
    s.height = *height;
    if (std::memcmp(fourCC.data(), "DXT1", 4) == 0)
        s.code = Code::dxt1;
    else if (std::memcmp(fourCC.data(), "DXT3", 4) == 0)
        s.code = Code::dxt3;
    else if (std::memcmp(fourCC.data(), "DXT5", 4) == 0)
        s.code = Code::dxt5;
    return s;
}

using Rgba = std::array<BYTE, 4>;

unsigned little16(const unsigned char* b)
{
    return unsigned(b[0]) | unsigned(b[1]) << 8;
}

// The four colours of a colour block, expanded from 5-6-5 by repeating the
// high bits and interpolated with FreeImage's loader's rounding, so that the
// surfaces it read right read the same. DXT1 blocks whose first colour is not
// the greater hold three colours and transparent black.
std::array<Rgba, 4> blockColours(const unsigned char* block, bool dxt1)
{
    std::array<Rgba, 4> c{};
    const unsigned stored[2] = {little16(block), little16(block + 2)};
    for (int i = 0; i < 2; ++i) {
        const unsigned red = (stored[i] >> 11) & 0x1F, green = (stored[i] >> 5) & 0x3F, blue = stored[i] & 0x1F;
        c[i][0] = BYTE(red << 3 | red >> 2);
        c[i][1] = BYTE(green << 2 | green >> 4);
        c[i][2] = BYTE(blue << 3 | blue >> 2);
        c[i][3] = 0xFF;
    }
    for (int k = 0; k < 3; ++k) {
        if (stored[0] > stored[1] || !dxt1) {
            c[2][k] = BYTE((2 * unsigned(c[0][k]) + c[1][k]) / 3);
            c[3][k] = BYTE((unsigned(c[0][k]) + 2 * unsigned(c[1][k])) / 3);
        } else {
            c[2][k] = BYTE((unsigned(c[0][k]) + c[1][k]) / 2);
            c[3][k] = 0;
        }
    }
    c[2][3] = 0xFF;
    c[3][3] = stored[0] > stored[1] || !dxt1 ? 0xFF : 0;
    return c;
}

// The sixteen alphas of a DXT3 (explicit, 4 bits each) or DXT5 (two
// endpoints and 3-bit indices) alpha block, row by row.
std::array<BYTE, 16> blockAlphas(const unsigned char* block, Code code)
{
    std::array<BYTE, 16> alpha{};
    if (code == Code::dxt3) {
        for (unsigned i = 0; i < 16; ++i)
            alpha[i] = BYTE(((block[i / 2] >> (4 * (i % 2))) & 0xF) * 0x11);
        return alpha;
    }
    std::array<unsigned, 8> values{block[0], block[1]};
    if (values[0] > values[1]) {
        for (unsigned i = 0; i < 6; ++i)
            values[i + 2] = ((6 - i) * values[0] + (1 + i) * values[1] + 3) / 7;
    } else {
        for (unsigned i = 0; i < 4; ++i)
            values[i + 2] = ((4 - i) * values[0] + (1 + i) * values[1] + 2) / 5;
        values[6] = 0;
        values[7] = 0xFF;
    }
    std::uint64_t indices = 0;
    for (int i = 5; i >= 0; --i)
        indices = indices << 8 | block[2 + i];
    for (unsigned i = 0; i < 16; ++i)
        alpha[i] = BYTE(values[(indices >> (3 * i)) & 7]);
    return alpha;
}

} // namespace

bool ddsBlockSurface(const FileBytes& file)
{
    const Surface s = surface(file);
    constexpr std::uint64_t largest = std::numeric_limits<int>::max();
    return s.code != Code::none && s.width > 0 && s.height > 0 && s.width <= largest && s.height <= largest;
}

FreeImageBitmap readDdsBlocks(const FileBytes& file)
{
    const Surface s = surface(file);
    FreeImageBitmap bitmap(FreeImage_Allocate(int(s.width), int(s.height), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                              FI_RGBA_BLUE_MASK));
    if (!bitmap)
        throw std::bad_alloc();
    const std::uint64_t blockBytes = s.code == Code::dxt1 ? 8 : 16;
    const std::uint64_t blocksAcross = ceilDiv(s.width, 4);
    std::vector<unsigned char> blockRow(static_cast<std::size_t>(blocksAcross * blockBytes));
    for (std::uint64_t by = 0; by < ceilDiv(s.height, 4); ++by) {
        if (!file.read(dataAt + by * blockRow.size(), blockRow.data(), blockRow.size()))
            return FreeImageBitmap(); // the file changed since its header was checked
        for (std::uint64_t bx = 0; bx < blocksAcross; ++bx) {
            const unsigned char* block = blockRow.data() + bx * blockBytes;
            const unsigned char* colourBlock = s.code == Code::dxt1 ? block : block + 8;
            const std::array<Rgba, 4> colours = blockColours(colourBlock, s.code == Code::dxt1);
            const std::array<BYTE, 16> alphas = s.code == Code::dxt1 ? std::array<BYTE, 16>{} : blockAlphas(block, s.code);
            for (std::uint64_t py = 0; py < 4 && by * 4 + py < s.height; ++py) {
                // Surfaces are stored top row first; FreeImage's rows run bottom-up.
                BYTE* line = FreeImage_GetScanLine(bitmap.get(), int(s.height - 1 - (by * 4 + py)));
                const unsigned indices = colourBlock[4 + py];
                for (std::uint64_t px = 0; px < 4 && bx * 4 + px < s.width; ++px) {
                    const Rgba& colour = colours[(indices >> (2 * px)) & 3];
                    BYTE* pixel = line + (bx * 4 + px) * 4;
                    pixel[FI_RGBA_RED] = colour[0];
                    pixel[FI_RGBA_GREEN] = colour[1];
                    pixel[FI_RGBA_BLUE] = colour[2];
                    pixel[FI_RGBA_ALPHA] = s.code == Code::dxt1 ? colour[3] : alphas[py * 4 + px];
                }
            }
        }
    }
    return bitmap;
}

} // namespace KELMIRO::utils::detail
