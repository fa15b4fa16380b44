#include "utils/FreeImageReading.h"

#include "utils/testing/FreeImageTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::FreeImageFiles;
using KELMIRO::utils::testing::readsAsTexture;

void littleEndian(std::string& bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += char((value >> (8 * i)) & 0xFF);
}

// The 128 bytes before a DDS surface of a four-character code, as GIMP and
// ImageMagick write them (a mipmap chain where `levels` is above 1).
std::string ddsHeader(const char* fourCC, unsigned width, unsigned height, unsigned levels, unsigned linearSize)
{
    std::string b = "DDS ";
    littleEndian(b, 124, 4);
    littleEndian(b, 0x81007 | (levels > 1 ? 0x20000 : 0), 4); // caps, height, width, pixel format, linear size
    littleEndian(b, height, 4);
    littleEndian(b, width, 4);
    littleEndian(b, linearSize, 4);
    littleEndian(b, 0, 4);
    littleEndian(b, levels > 1 ? levels : 0, 4);
    b.append(44, '\0');
    littleEndian(b, 32, 4);
    littleEndian(b, 0x4, 4); // a four-character code
    b.append(fourCC, 4);
    b.append(20, '\0');
    littleEndian(b, 0x1000 | (levels > 1 ? 0x400008 : 0), 4);
    b.append(16, '\0');
    return b;
}

// A surface of 4 x 4 blocks whose endpoints make every interpolated colour
// and alpha an exact value, so the expected pixels need no rounding rule.
struct BlockSurface
{
    enum Code { dxt1, dxt3, dxt5 };
    Code code = dxt1;
    unsigned width = 0;
    unsigned height = 0;
    unsigned levels = 1;

    using Rgba = std::array<unsigned, 4>;

    unsigned blocksAcross() const { return (width + 3) / 4; }
    unsigned blockBytes() const { return code == dxt1 ? 8 : 16; }
    // Block kinds take turns: red and cyan, magenta and green (four colours
    // each), and blue and red, which DXT1 stores as three colours and
    // transparent black.
    static unsigned kind(unsigned block) { return block % 3; }
    bool threeColours(unsigned block) const { return code == dxt1 && kind(block) == 2; }
    Rgba colour(unsigned block, unsigned index) const
    {
        static const Rgba four[3][4] = {
            {{{255, 0, 0, 255}}, {{0, 255, 255, 255}}, {{170, 85, 85, 255}}, {{85, 170, 170, 255}}},
            {{{255, 0, 255, 255}}, {{0, 255, 0, 255}}, {{170, 85, 170, 255}}, {{85, 170, 85, 255}}},
            {{{0, 0, 255, 255}}, {{255, 0, 0, 255}}, {{85, 0, 170, 255}}, {{170, 0, 85, 255}}},
        };
        if (threeColours(block) && index == 3)
            return {0, 0, 0, 0};
        return four[kind(block)][index];
    }
    unsigned index(unsigned block, unsigned px, unsigned py) const
    {
        const unsigned i = (px + py + block) % 4;
        return threeColours(block) && i == 2 ? 3 : i; // the half-way colour is left out of the test
    }
    unsigned alpha(unsigned block, unsigned px, unsigned py) const
    {
        if (code == dxt3)
            return (px * 3 + py * 5 + block) % 16 * 17;
        static const unsigned eight[8] = {70, 0, 60, 50, 40, 30, 20, 10};
        static const unsigned six[8] = {0, 100, 20, 40, 60, 80, 0, 255};
        return (block % 2 == 0 ? eight : six)[(px + 2 * py + block) % 8];
    }
    Rgba expected(unsigned x, unsigned y) const
    {
        const unsigned block = (y / 4) * blocksAcross() + x / 4;
        Rgba c = colour(block, index(block, x % 4, y % 4));
        if (code != dxt1)
            c[3] = alpha(block, x % 4, y % 4);
        return c;
    }

    std::string bytes() const
    {
        static const unsigned endpoints[3][2] = {{0xF800, 0x07FF}, {0xF81F, 0x07E0}, {0x001F, 0xF800}};
        const unsigned blocks = blocksAcross() * ((height + 3) / 4);
        const char* fourCC = code == dxt1 ? "DXT1" : code == dxt3 ? "DXT3" : "DXT5";
        std::string b = ddsHeader(fourCC, width, height, levels, blocks * blockBytes());
        for (unsigned block = 0; block < blocks; ++block) {
            if (code == dxt3) {
                std::uint64_t nibbles = 0;
                for (unsigned i = 16; i-- > 0;)
                    nibbles = nibbles << 4 | alpha(block, i % 4, i / 4) / 17;
                littleEndian(b, nibbles, 8);
            } else if (code == dxt5) {
                const bool eight = block % 2 == 0;
                b += char(eight ? 70 : 0);
                b += char(eight ? 0 : 100);
                std::uint64_t indices = 0;
                for (unsigned i = 16; i-- > 0;)
                    indices = indices << 3 | (i % 4 + 2 * (i / 4) + block) % 8;
                littleEndian(b, indices, 6);
            }
            littleEndian(b, endpoints[kind(block)][0], 2);
            littleEndian(b, endpoints[kind(block)][1], 2);
            for (unsigned py = 0; py < 4; ++py) {
                unsigned row = 0;
                for (unsigned px = 0; px < 4; ++px)
                    row |= index(block, px, py) << (2 * px);
                b += char(row);
            }
        }
        // The smaller levels, which a reader of the top surface passes by.
        for (unsigned level = 1, w = width, h = height; level < levels; ++level) {
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
            b.append(std::size_t((w + 3) / 4) * ((h + 3) / 4) * blockBytes(), '\x33');
        }
        return b;
    }
};

class FreeImageReadingDdsTest : public ::testing::Test
{
protected:
    FreeImageFiles files;
};

// Every row and column of a block-compressed surface reads, also where the
// last blocks cover the image in part; DXT3 and DXT5 colour blocks hold four
// colours whichever endpoint is the greater.
TEST_F(FreeImageReadingDdsTest, BlockCompressedSurfacesReadEveryRowAndColumn)
{
    using S = BlockSurface;
    const BlockSurface cases[] = {
        {S::dxt1, 1000, 777, 1},  // GIMP's BC1 of 1000 x 777
        {S::dxt5, 1000, 777, 10}, // ImageMagick's BC3, with its mipmaps
        {S::dxt3, 6, 5, 1},
        {S::dxt1, 5, 8, 1},
        {S::dxt5, 8, 6, 1},
        {S::dxt1, 1, 1, 1},
        {S::dxt1, 8, 8, 4},
        {S::dxt3, 8, 8, 1},
        {S::dxt5, 12, 4, 1},
    };
    for (const BlockSurface& c : cases) {
        const std::string name = std::to_string(c.code) + "-" + std::to_string(c.width) + "x"
                                 + std::to_string(c.height) + ".dds";
        vk::Image<float> image;
        ASSERT_TRUE(readsAsTexture(files.write(name, c.bytes()), image, c.width, c.height, 4)) << name;
        for (unsigned y = 0; y < c.height; ++y)
            for (unsigned x = 0; x < c.width; ++x) {
                const S::Rgba want = c.expected(x, y);
                for (unsigned ch = 0; ch < 4; ++ch)
                    ASSERT_EQ(image(x, y, 0, ch), float(want[ch]) / 255.0f) << name << " at " << x << "," << y
                                                                            << "," << ch;
            }
    }
}

// A compression FreeImage does not decode is refused naming it; blocks cut
// off are refused before they are decoded.
TEST_F(FreeImageReadingDdsTest, SurfacesThatCannotBeReadAreRefusedSayingWhy)
{
    const std::string cut = BlockSurface{BlockSurface::dxt1, 1000, 777, 1}.bytes();
    std::string dx10 = ddsHeader("DX10", 8, 8, 1, 64);
    littleEndian(dx10, 83, 4); // BC5_UNORM
    littleEndian(dx10, 3, 4);  // a 2D texture
    dx10.append(12, '\0');
    struct Case { std::string bytes; const char* reason; };
    const Case cases[] = {
        {ddsHeader("ATI2", 8, 8, 1, 64) + std::string(64, '\x11'),
         "its DDS data are in the BC5 compression (four-character code ATI2), which is not read"},
        {ddsHeader("BC5U", 8, 8, 1, 64) + std::string(64, '\x11'),
         "its DDS data are in the BC5 compression (four-character code BC5U), which is not read"},
        {ddsHeader("ATI1", 8, 8, 1, 32) + std::string(32, '\x11'),
         "its DDS data are in the BC4 compression (four-character code ATI1), which is not read"},
        {dx10 + std::string(64, '\x11'),
         "its DDS data are in the BC5 compression of a DX10 header (DXGI format 83), which is not read"},
        {ddsHeader("DXT2", 8, 8, 1, 64) + std::string(64, '\x11'),
         "its DDS data are in the DXT2 compression (BC2 of premultiplied alpha), which is not read"},
        {ddsHeader("Q\x01!z", 8, 8, 1, 64) + std::string(64, '\x11'),
         "its DDS data are in the compression of four-character code \"Q\\x01!z\", which is not read"},
        {cut.substr(0, cut.size() - 8),
         "it declares 1000 x 777 pixels of 32 bits, which need a file of at least 390128 bytes, but it has 390120 "
         "bytes"},
    };
    for (const Case& c : cases) {
        vk::Image<float> image;
        std::string refusal;
        EXPECT_FALSE(readImageIntoImageBase(files.write("bc.dds", c.bytes), image, false, nullptr, &refusal))
            << c.reason;
        EXPECT_EQ(refusal, c.reason);
        EXPECT_TRUE(image.isEmpty()) << c.reason;
    }
}

// DXT1 surfaces of whole blocks with four colours each, which FreeImage's
// loader decodes right, read as it reads them: random endpoints and indices,
// so the widening of 5-6-5 endpoints and the interpolation are both compared.
TEST_F(FreeImageReadingDdsTest, WholeBlockDxt1SurfacesReadAsFreeImagesLoaderReadsThem)
{
    constexpr unsigned side = 16;
    std::string bytes = ddsHeader("DXT1", side, side, 1, (side / 4) * (side / 4) * 8);
    std::uint32_t state = 12345;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (unsigned block = 0; block < (side / 4) * (side / 4); ++block) {
        unsigned first = next() >> 16, second = next() >> 16;
        if (first == second)
            first ^= 1;
        if (first < second)
            std::swap(first, second); // four colours
        littleEndian(bytes, first, 2);
        littleEndian(bytes, second, 2);
        littleEndian(bytes, next(), 4);
    }
    const std::wstring path = files.write("random.dds", bytes);
    const FreeImageBitmap reference = files.load("random.dds");
    ASSERT_TRUE(reference);
    ASSERT_EQ(FreeImage_GetBPP(reference.get()), 32u);
    vk::Image<float> image;
    ASSERT_TRUE(readsAsTexture(path, image, side, side, 4));
    std::size_t wrong = 0;
    for (unsigned y = 0; y < side; ++y) {
        const BYTE* line = FreeImage_GetScanLine(reference.get(), int(side - 1 - y));
        for (unsigned x = 0; x < side; ++x) {
            const BYTE* p = line + 4 * x;
            const unsigned expected[4] = {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE], p[FI_RGBA_ALPHA]};
            for (unsigned c = 0; c < 4; ++c)
                if (image(x, y, 0, c) != float(expected[c]) / 255.0f && wrong++ == 0)
                    ADD_FAILURE() << "at " << x << "," << y << "," << c << ": " << image(x, y, 0, c) * 255.0f
                                  << " for " << expected[c];
        }
    }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
