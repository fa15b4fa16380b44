/*
 * Turns a BMP file into a FreeImage bitmap in two steps. bmpLayout runs first and collects sizes,
 * masks, palette and data offset in a BmpLayout, or puts the reason for turning the file down in
 * its refusal text. bmpBitmap then allocates a bitmap from that layout and fills it: run-length
 * data go to decodeBmpRunLength, other data through readPixels, which copies rows as they are or
 * unpacks bit fields with Field. It relies on the checks made for the layout and does not repeat
 * them.
 */
#include "utils/detail/BmpPixels.h"

#include "utils/detail/BmpRunLength.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace KELMIRO::utils::detail {

namespace {

constexpr std::uint64_t fileHeaderBytes = 14;

// Writes eight digits, highest first, so 0x7C00 reads "0x00007C00".
std::string hex(std::uint32_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += digits[(value >> shift) & 0xF];
    return text;
}

// Compressions 1 and 2 go to the run-length decoder, with 8 and 4 bits only; 3 and 6 describe
// pixels by masks and need 16 or 32 bits.
bool supported(unsigned compression, unsigned bits)
{
    switch (compression) {
    case 0: return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case 1: return bits == 8;
    case 2: return bits == 4;
    case 3:
    case 6: return bits == 16 || bits == 32;
    default: return false;
    }
}

// A mask is one run of bits within the pixel; masks do not share a bit.
std::string maskRefusal(const std::array<std::uint32_t, 4>& masks, unsigned bits)
{
    std::uint32_t seen = 0;
    for (const std::uint32_t mask : masks) {
        // Moves the mask down to bit 0. Zero is kept apart because it has 32 trailing zeros, and
        // shifting a 32-bit value by 32 is undefined.
        const std::uint32_t run = mask == 0 ? 0 : mask >> std::countr_zero(mask);
        // A solid run plus one has no bit in common with it: 0x7C00 gives 0x1F, and 0x1F & 0x20 is
        // 0. With a gap, as in 5, 5 & 6 is 4 and the mask is refused.
        const bool contiguous = (run & (run + 1)) == 0;
        // The test for 32 bits comes first to avoid the undefined shift by 32.
        const bool inPixel = bits == 32 || mask >> bits == 0;
        if (!contiguous || !inPixel || (seen & mask) != 0)
            return "its BMP bit fields (red " + hex(masks[0]) + ", green " + hex(masks[1]) + ", blue " + hex(masks[2])
                   + ", alpha " + hex(masks[3]) + ") are not runs of bits that lie apart within its "
                   + std::to_string(bits) + "-bit pixels";
        seen |= mask;
    }
    return {};
}

// One field of a pixel, scaled to 0 to 255 as FreeImage's converters scale
// the 16-bit pixels it reads itself: value * 255 / largest, truncated.
class Field
{
public:
    // Fields of up to 16 bits get a table, so a pixel costs a lookup instead of a division. For
    // the mask 0x7C00 it has 32 entries, and value 16 maps to 16 * 255 / 31 = 131.
    explicit Field(std::uint32_t mask)
        : shift(mask == 0 ? 0 : unsigned(std::countr_zero(mask))), mask(mask),
          largest(mask == 0 ? 0 : std::uint64_t{mask >> shift})
    {
        if (largest != 0 && largest <= 0xFFFF) {
            table.resize(std::size_t(largest) + 1);
            for (std::uint64_t v = 0; v <= largest; ++v)
                table[std::size_t(v)] = scaled(v);
        }
    }

    BYTE operator()(std::uint32_t pixel) const
    {
        // An empty table means either a zero mask, which gives 0 without dividing by largest, or a
        // field wider than 16 bits, which is scaled on the spot.
        const std::uint32_t value = (pixel & mask) >> shift;
        return table.empty() ? (largest == 0 ? BYTE(0) : scaled(value)) : table[value];
    }

private:
    // The 64-bit product matters for wide fields, since a 32-bit value times 255 would overflow 32
    // bits.
    BYTE scaled(std::uint64_t value) const { return BYTE(value * 255 / largest); }

    // Has to stay declared before largest, whose initialiser reads it.
    unsigned shift;
    std::uint32_t mask;
    std::uint64_t largest;
    std::vector<BYTE> table;
};

// The pixel data's rows in the file's order, read in blocks of about 1 MiB.
template <class Row>
bool forEachStoredRow(const FileBytes& file, const BmpLayout& layout, Row row)
{
    const std::uint64_t stride = rowBytes(layout.width, layout.bits, 4);
    // A stride of 4000 bytes gives 262 rows per block. The lower bound of 1 covers rows longer
    // than 1 MiB, for which the division yields 0 and the loop would not advance.
    const std::uint64_t rowsPerBlock = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / stride);
    std::vector<unsigned char> block;
    for (std::uint64_t first = 0; first < layout.height; first += rowsPerBlock) {
        const std::uint64_t rows = std::min(rowsPerBlock, layout.height - first);
        block.resize(std::size_t(rows * stride));
        // Rows of earlier blocks have already been handed on when this fails, so the caller has to
        // discard the partly filled bitmap.
        if (!file.read(layout.pixelsAt + first * stride, block.data(), block.size()))
            return false;
        for (std::uint64_t r = 0; r < rows; ++r)
            row(first + r, block.data() + r * stride);
    }
    return true;
}

bool readPixels(const FileBytes& file, const BmpLayout& layout, FIBITMAP* bitmap)
{
    const std::uint64_t width = layout.width;
    const std::uint64_t height = layout.height;
    const auto scanLine = [&](std::uint64_t fileRow) {
        return FreeImage_GetScanLine(bitmap, int(layout.topDown ? height - 1 - fileRow : fileRow));
    };
    // Must match the same condition in bmpBitmap, which allocates 24 or 32 bits per pixel for
    // these layouts; copying their rows unconverted would not fit that format.
    const bool fields = layout.bits == 16 || layout.compression == 3 || layout.compression == 6;
    if (!fields) {
        // Palette indices, 24-bit and 32-bit pixels are stored as FreeImage holds them.
        const std::size_t bytes = std::size_t(ceilDiv(width * layout.bits, 8));
        // Copies the bytes that hold pixels and leaves out the row padding: 10 pixels of 1 bit
        // take 2 bytes of a 4-byte row.
        return forEachStoredRow(file, layout, [&](std::uint64_t r, const unsigned char* stored) {
            std::memcpy(scanLine(r), stored, bytes);
        });
    }
    const Field red(layout.masks[0]);
    const Field green(layout.masks[1]);
    const Field blue(layout.masks[2]);
    const Field alpha(layout.masks[3]);
    const bool withAlpha = layout.masks[3] != 0;
    const unsigned outBytes = withAlpha ? 4 : 3;
    const unsigned inBytes = layout.bits / 8;
    return forEachStoredRow(file, layout, [&](std::uint64_t r, const unsigned char* stored) {
        BYTE* out = scanLine(r);
        for (std::uint64_t x = 0; x < width; ++x, stored += inBytes, out += outBytes) {
            std::uint32_t pixel = 0;
            // The file stores the low byte first, so bytes are joined from the last to the first:
            // 0x00, 0x7C becomes 0x7C00.
            for (unsigned i = inBytes; i-- > 0;)
                pixel = pixel << 8 | stored[i];
            out[FI_RGBA_RED] = red(pixel);
            out[FI_RGBA_GREEN] = green(pixel);
            out[FI_RGBA_BLUE] = blue(pixel);
            if (withAlpha)
                out[FI_RGBA_ALPHA] = alpha(pixel);
        }
    });
}

} // namespace

// Offsets count from the start of the file, whose first 14 bytes precede the info header. Each
// problem returns at once, leaving later fields unset, so a layout is fit for bmpBitmap only with
// readHere set and refusal empty.
BmpLayout bmpLayout(const FileBytes& file)
{
    BmpLayout layout;
    const auto pixelsAt = file.little(10, 4);
    const auto infoSize = file.little(14, 4);
    if (!pixelsAt || !infoSize)
        return layout;
    const auto compression = file.little(30, 4);
    const bool laterHeader = *infoSize == 52 || *infoSize == 56 || *infoSize == 108 || *infoSize == 124;
    // JPEG and PNG data (4, 5) only to refuse them saying so.
    const bool ours = *compression == 1 || *compression == 3 || *compression == 4 || *compression == 5
                      || *compression == 6;
    if (!compression || !(laterHeader || (*infoSize == 40 && ours)))
        return layout;
    // Set before the remaining checks, so a layout that comes back with a refusal is still marked
    // as handled here.
    layout.readHere = true;
    const auto width = file.little(18, 4);
    const auto height = file.little(22, 4);
    const auto bits = file.little(28, 2);
    const auto colours = file.little(46, 4);
    const auto dotsX = file.little(38, 4);
    const auto dotsY = file.little(42, 4);
    if (!width || !height || !bits || !colours || !dotsX || !dotsY || std::int32_t(*width) <= 0) {
        layout.refusal = "its BMP header is cut off or contradicts itself";
        return layout;
    }
    layout.width = *width;
    // The absolute value is taken in 64 bits because -2^31 has no positive 32-bit counterpart. It
    // becomes 2^31 here and is refused by the range check below.
    layout.height = std::uint64_t(std::abs(std::int64_t(std::int32_t(*height))));
    layout.topDown = std::int32_t(*height) < 0;
    layout.bits = unsigned(*bits);
    layout.compression = unsigned(*compression);
    layout.pixelsAt = *pixelsAt;
    layout.dotsPerMetreX = std::int32_t(*dotsX);
    layout.dotsPerMetreY = std::int32_t(*dotsY);
    if (layout.height == 0 || layout.height > std::uint64_t(std::numeric_limits<int>::max())) {
        layout.refusal = "it declares " + std::to_string(layout.width) + " x " + std::to_string(layout.height)
                         + " pixels, which no bitmap holds";
        return layout;
    }
    if (layout.compression == 4 || layout.compression == 5) {
        layout.refusal = std::string("its BMP data are a ") + (layout.compression == 4 ? "JPEG" : "PNG")
                         + " image, which is not read inside a BMP";
        return layout;
    }
    if (!supported(layout.compression, layout.bits)) {
        layout.refusal = "its BMP data are " + std::to_string(layout.bits) + "-bit pixels in compression "
                         + std::to_string(layout.compression) + ", a layout that is not read";
        return layout;
    }

    // A 40-byte header is followed by its masks; later headers hold them.
    std::uint64_t tableAt = fileHeaderBytes + *infoSize;
    if (layout.compression == 3 || layout.compression == 6) {
        // Without this condition only red, green and blue are read: in a 52-byte header the bytes
        // after the third mask are no longer part of the header.
        const bool alphaMask = layout.compression == 6 || *infoSize >= 56;
        // Byte 54 suits both cases, directly after a 40-byte header or inside a longer one.
        // tableAt need not skip the masks, since these compressions have 16 or 32 bits and so no
        // palette is read.
        const std::uint64_t masksAt = fileHeaderBytes + 40;
        for (unsigned i = 0; i < (alphaMask ? 4u : 3u); ++i) {
            const auto mask = file.little(masksAt + 4 * i, 4);
            if (!mask) {
                layout.refusal = "its BMP header is cut off or contradicts itself";
                return layout;
            }
            layout.masks[i] = std::uint32_t(*mask);
        }
    }
    // Uncompressed 16-bit pixels are 5-5-5; bit fields that give no colour
    // mean the same.
    if (layout.bits == 16 && (layout.compression == 0 || (layout.masks[0] | layout.masks[1] | layout.masks[2]) == 0))
        layout.masks = {0x7C00, 0x03E0, 0x001F, layout.masks[3]};
    // The same fallback for 32 bits, with 8 bits per colour. Uncompressed pixels are left out
    // because their rows are copied without using masks.
    if (layout.bits == 32 && (layout.masks[0] | layout.masks[1] | layout.masks[2]) == 0 && layout.compression != 0)
        layout.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, layout.masks[3]};
    if (layout.bits == 16 || layout.compression == 3 || layout.compression == 6) {
        layout.refusal = maskRefusal(layout.masks, layout.bits);
        if (!layout.refusal.empty())
            return layout;
    }

    // A colour count of 0 stands for a full palette, 16 entries at 4 bits; a declared 300 at 8
    // bits is cut to 256.
    if (layout.bits <= 8) {
        // Entries beyond what the bit count can index are never used.
        const std::uint64_t entries = *colours == 0 ? std::uint64_t{1} << layout.bits
                                                    : std::min<std::uint64_t>(*colours, std::uint64_t{1} << layout.bits);
        layout.palette.resize(std::size_t(entries));
        if (!file.read(tableAt, layout.palette.data(), layout.palette.size() * sizeof(RGBQUAD))) {
            layout.refusal = "it is cut off: the file ends before its colour palette does";
            return layout;
        }
    }
    return layout;
}

// With shapeOnly the result is a single pixel that carries the depth, palette and resolution of
// the image, and the pixel data are not read. Null comes back only with refusal filled in; a
// failed allocation throws instead.
FreeImageBitmap bmpBitmap(const FileBytes& file, const BmpLayout& layout, bool shapeOnly, std::string& refusal)
{
    const bool fields = layout.bits == 16 || layout.compression == 3 || layout.compression == 6;
    // Unpacked pixels get a fourth byte only when there is an alpha mask, as readPixels assumes
    // when it steps through the output.
    const unsigned bpp = fields ? (layout.masks[3] != 0 ? 32 : 24) : layout.bits;
    FreeImageBitmap bitmap(FreeImage_Allocate(shapeOnly ? 1 : int(layout.width), shapeOnly ? 1 : int(layout.height),
                                              int(bpp), FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (!bitmap)
        throw std::bad_alloc();
    // A palette is present only for at most 8 bits, where the bitmap has the file's own depth and
    // thus room for the 2^bits entries bmpLayout allows.
    if (!layout.palette.empty())
        std::memcpy(FreeImage_GetPalette(bitmap.get()), layout.palette.data(), layout.palette.size() * sizeof(RGBQUAD));
    FreeImage_SetDotsPerMeterX(bitmap.get(), unsigned(layout.dotsPerMetreX));
    FreeImage_SetDotsPerMeterY(bitmap.get(), unsigned(layout.dotsPerMetreY));
    if (shapeOnly)
        return bitmap;
    if (layout.compression == 1 || layout.compression == 2) {
        if (!decodeBmpRunLength(file, layout.pixelsAt, layout.topDown, bitmap.get(), refusal))
            return nullptr;
    } else if (!readPixels(file, layout, bitmap.get())) {
        refusal = "it is cut off: the file ends before its pixel data do";
        return nullptr;
    }
    return bitmap;
}

} // namespace KELMIRO::utils::detail
