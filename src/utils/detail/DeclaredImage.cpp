#include "utils/detail/DeclaredImage.h"

#include "utils/detail/FileBytes.h"
#include "utils/detail/JpegDeclaredImage.h"
#include "utils/detail/TargaRunLength.h"
#include "utils/detail/TiffDeclaredImage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KELMIRO::utils::detail {

namespace {

// Text headers larger than this are taken as broken.
constexpr std::size_t textHeaderWindow = 64 * 1024;

DeclaredImage broken()
{
    DeclaredImage image;
    image.broken = true;
    return image;
}

DeclaredImage extent(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel,
                     std::uint64_t leastFileSize = 0)
{
    DeclaredImage image;
    image.extentKnown = true;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bitsPerPixel;
    image.leastFileSize = leastFileSize;
    return image;
}

// Windows bitmaps. Uncompressed and bit-field data lie at the offset the
// file header gives, rows padded to four bytes. Run-length data could leave
// any extent blank with one end of line or end of bitmap, but encoders paint
// every pixel with runs of at most 255 in two bytes: a file shorter than
// that rate is forged, and would cost gigabytes from a few hundred bytes.
DeclaredImage bmp(const FileBytes& file)
{
    const auto pixelsAt = file.little(10, 4);
    const auto infoSize = file.little(14, 4);
    if (!pixelsAt || !infoSize)
        return broken();
    std::optional<std::uint64_t> width, height, bits, compression;
    if (*infoSize == 12) { // OS/2 1.x core header
        width = file.little(18, 2);
        height = file.little(20, 2);
        bits = file.little(24, 2);
        compression = 0;
    } else {
        width = file.little(18, 4);
        height = file.little(22, 4);
        bits = file.little(28, 2);
        compression = file.little(30, 4);
    }
    if (!width || !height || !bits || !compression || std::int32_t(*width) <= 0)
        return broken();
    // A negative height stores the rows top-down.
    const std::uint64_t rows = std::uint64_t(std::abs(std::int64_t(std::int32_t(*height))));
    const bool stored = *compression == 0 || *compression == 3 || *compression == 6;
    const bool runLength = *compression == 1 || *compression == 2;
    const std::uint64_t row = rowBytes(*width, std::max<std::uint64_t>(*bits, 1), 4);
    if (runLength)
        return extent(*width, rows, *bits,
                      saturatingAdd(*pixelsAt, saturatingMultiply(2, ceilDiv(saturatingMultiply(*width, rows), 255))));
    return extent(*width, rows, *bits, stored ? saturatingAdd(*pixelsAt, saturatingMultiply(row, rows)) : 0);
}

// Icons and cursors: FreeImage reads the first entry, a bitmap without its
// file header (twice the height: colour and mask) or a whole PNG file.
DeclaredImage ico(const FileBytes& file)
{
    const auto reserved = file.little(0, 2);
    const auto type = file.little(2, 2);
    const auto count = file.little(4, 2);
    if (!reserved || !type || !count || *reserved != 0 || (*type != 1 && *type != 2) || *count == 0)
        return broken();
    const std::uint64_t directoryEnd = 6 + 16 * *count;
    const auto bytesInEntry = file.little(6 + 8, 4);
    const auto entryAt = file.little(6 + 12, 4);
    if (!bytesInEntry || !entryAt || directoryEnd > file.size())
        return broken();
    if (file.startsWith(*entryAt, "\x89PNG\r\n\x1a\n")) {
        // The loader reads the entry's stated size into memory first.
        const auto width = file.big(*entryAt + 16, 4);
        const auto height = file.big(*entryAt + 20, 4);
        if (!width || !height)
            return broken();
        return extent(*width, *height, 32, std::max(directoryEnd, saturatingAdd(*entryAt, *bytesInEntry)));
    }
    const auto width = file.little(*entryAt + 4, 4);
    const auto doubleHeight = file.little(*entryAt + 8, 4);
    const auto bits = file.little(*entryAt + 14, 2);
    if (!width || !doubleHeight || !bits || std::int32_t(*width) <= 0 || std::int32_t(*doubleHeight) <= 0)
        return broken();
    // Of any other bit count FreeImage's loader reads rows longer than the
    // bitmap it made for them.
    if (*bits != 0 && *bits != 1 && *bits != 4 && *bits != 8 && *bits != 16 && *bits != 24 && *bits != 32)
        return broken();
    const std::uint64_t height = *doubleHeight / 2;
    // The colour rows follow the 40-byte header (and the palette, left out
    // here); the mask is not needed for the bound. Whatever the bit count
    // (FreeImage reads an entry of 0 bits too), a row takes 4 bytes at least.
    const std::uint64_t row = rowBytes(*width, std::max<std::uint64_t>(*bits, 1), 4);
    return extent(*width, height, *bits,
                  std::max(directoryEnd, saturatingAdd(*entryAt + 40, saturatingMultiply(row, height))));
}

// Tokens of text headers, separated by white space.
class TextTokens
{
public:
    explicit TextTokens(std::string text) : text(std::move(text)) {}

    std::optional<std::string_view> next()
    {
        while (at < text.size() && isSpace(text[at]))
            ++at;
        const std::size_t begin = at;
        while (at < text.size() && !isSpace(text[at]))
            ++at;
        if (begin == at || at == text.size())
            return std::nullopt; // a token must end before the window does
        return std::string_view(text).substr(begin, at - begin);
    }
    std::optional<std::uint64_t> number()
    {
        const auto token = next();
        if (!token || token->size() > 12)
            return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : *token) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + std::uint64_t(c - '0');
        }
        return value;
    }
private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    std::string text;
    std::size_t at = 0;
};

// Numbers of Netpbm and PFM headers as FreeImage reads them, which is not
// quite the format's rule: anything but a digit before a number is skipped,
// a comment runs from '#' to the end of its line, and the character after
// the number is taken with it. A number must end before the window does.
class FreeImageNumbers
{
public:
    explicit FreeImageNumbers(std::string text) : text(std::move(text)) {}

    std::optional<std::uint64_t> next()
    {
        while (at < text.size() && (text[at] < '0' || text[at] > '9')) {
            if (text[at] == '#')
                at = text.find('\n', at);
            if (at == std::string::npos)
                return std::nullopt;
            ++at;
        }
        std::uint64_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + std::uint64_t(text[at++] - '0');
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        if (at >= text.size())
            return std::nullopt;
        ++at; // the character that ended the number
        return value;
    }
    // Past the end of the current line.
    bool skipLine()
    {
        at = text.find('\n', at);
        if (at == std::string::npos)
            return false;
        ++at;
        return true;
    }
    std::uint64_t offset() const noexcept { return at; }

private:
    std::string text;
    std::size_t at = 2; // after the two-character magic
};

// P1 to P6. Plain (text) samples need at least a character each.
DeclaredImage netpbm(const FileBytes& file)
{
    const std::string text = file.head(textHeaderWindow);
    if (text.size() < 2 || text[0] != 'P' || text[1] < '1' || text[1] > '6')
        return broken();
    const int kind = text[1] - '0';
    FreeImageNumbers numbers(text);
    const auto width = numbers.next();
    const auto height = numbers.next();
    if (!width || !height)
        return broken();
    std::uint64_t sampleBytes = 1;
    if (kind != 1 && kind != 4) {
        const auto maximum = numbers.next();
        if (!maximum || *maximum == 0 || *maximum > 65535)
            return broken();
        sampleBytes = *maximum > 255 ? 2 : 1;
    }
    const std::uint64_t pixels = saturatingMultiply(*width, *height);
    const std::uint64_t channels = kind == 3 || kind == 6 ? 3 : 1;
    std::uint64_t data = 0;
    switch (kind) {
    case 1:
    case 2:
    case 3:
        data = saturatingMultiply(pixels, channels);
        break;
    case 4:
        data = saturatingMultiply(ceilDiv(*width, 8), *height);
        break;
    default:
        data = saturatingMultiply(saturatingMultiply(pixels, channels), sampleBytes);
        break;
    }
    const std::uint64_t bits = kind == 1 || kind == 4 ? 1 : channels * sampleBytes * 8;
    return extent(*width, *height, bits, saturatingAdd(numbers.offset(), data));
}

// "PF" (colour) or "Pf" (grey), width and height, then a line with the scale.
DeclaredImage pfm(const FileBytes& file)
{
    const std::string text = file.head(textHeaderWindow);
    if (text.size() < 2 || text[0] != 'P' || (text[1] != 'F' && text[1] != 'f'))
        return broken();
    FreeImageNumbers numbers(text);
    const auto width = numbers.next();
    const auto height = numbers.next();
    if (!width || !height || !numbers.skipLine())
        return broken();
    const std::uint64_t channels = text[1] == 'F' ? 3 : 1;
    return extent(
        *width, *height, 32 * channels,
        saturatingAdd(numbers.offset(), saturatingMultiply(saturatingMultiply(*width, *height), 4 * channels)));
}

// FreeImage's run-length loader reads ahead of the packets in blocks, past
// the end of a sound file, and fills what a cut-off file lacks with what its
// buffer held: so the packets are walked here. Where they cover every pixel
// the data are known to lie in the file; where the file ends first, the
// least size is what the rest needs at 128 pixels a packet.
DeclaredImage targaRunLength(const FileBytes& file, std::uint64_t dataAt, std::uint64_t pixelBytes,
                             DeclaredImage image)
{
    const std::uint64_t pixels = saturatingMultiply(image.width, image.height);
    const TargaRunLength walk = walkTargaRunLength(file, dataAt, pixelBytes, pixels);
    if (walk.complete) {
        image.leastFileSize = walk.end;
        image.pixelDataInFile = true;
    } else {
        const std::uint64_t rest
            = saturatingMultiply(ceilDiv(pixels - walk.pixels, 128), 1 + std::max<std::uint64_t>(pixelBytes, 1));
        image.leastFileSize = std::max(saturatingAdd(walk.end, rest), saturatingAdd(file.size(), 1));
    }
    return image;
}

DeclaredImage targa(const FileBytes& file)
{
    const auto idLength = file.little(0, 1);
    const auto mapType = file.little(1, 1);
    const auto imageType = file.little(2, 1);
    const auto mapLength = file.little(5, 2);
    const auto mapBits = file.little(7, 1);
    const auto width = file.little(12, 2);
    const auto height = file.little(14, 2);
    const auto depth = file.little(16, 1);
    if (!idLength || !mapType || !imageType || !mapLength || !mapBits || !width || !height || !depth)
        return broken();
    // A file that ends in the signature of the 26-byte footer must hold the
    // header and the whole footer: FreeImage reads the footer from 26 bytes
    // before the end, and before the start of a shorter file.
    const char signature[] = "TRUEVISION-XFILE.";
    if (file.size() < 18 + 26 && file.size() >= sizeof signature
        && file.startsWith(file.size() - sizeof signature, std::string(signature, sizeof signature)))
        return broken();
    const std::uint64_t pixelBytes = ceilDiv(*depth, 8);
    const std::uint64_t header = 18 + *idLength + (*mapType == 1 ? *mapLength * ceilDiv(*mapBits, 8) : 0);
    const std::uint64_t pixels = *width * *height;
    DeclaredImage image;
    if (*imageType >= 9 && *imageType <= 11) {
        image = targaRunLength(file, header, pixelBytes, extent(*width, *height, *depth));
    } else {
        std::uint64_t data = 0;
        if (*imageType >= 1 && *imageType <= 3)
            data = pixels * pixelBytes;
        image = extent(*width, *height, *depth, data == 0 ? 0 : header + data);
    }
    // FreeImage's loader takes 15-bit map entries as packed in 15 bits where
    // they take 16, and so reads the pixels from within the map.
    if ((*imageType == 1 || *imageType == 9) && *mapType == 1 && *mapBits == 15 && *mapLength != 0)
        image.refusal = "its colour map holds 15-bit entries, which are not read";
    return image;
}

// Sun raster: rows padded to 16 bits; a run of up to 256 bytes takes three.
DeclaredImage sunRaster(const FileBytes& file)
{
    const auto width = file.big(4, 4);
    const auto height = file.big(8, 4);
    const auto depth = file.big(12, 4);
    const auto type = file.big(20, 4);
    const auto mapLength = file.big(28, 4);
    if (!width || !height || !depth || !type || !mapLength)
        return broken();
    const std::uint64_t data = saturatingMultiply(rowBytes(*width, *depth, 2), *height);
    const std::uint64_t header = 32 + *mapLength;
    if (*type == 2)
        return extent(*width, *height, *depth, saturatingAdd(header, saturatingMultiply(ceilDiv(data, 256), 3)));
    return extent(*width, *height, *depth, saturatingAdd(header, data));
}

// Photoshop: the image data follow three sections of stated lengths. Raw
// data hold every channel's plane; PackBits data begin with a byte count
// per row and channel, and each row of n bytes takes at least 2 per 128.
DeclaredImage psd(const FileBytes& file)
{
    const auto version = file.big(4, 2);
    const auto channels = file.big(12, 2);
    const auto height = file.big(14, 4);
    const auto width = file.big(18, 4);
    const auto depth = file.big(22, 2);
    if (!version || !channels || !height || !width || !depth || (*version != 1 && *version != 2))
        return broken();
    // The format knows no other depth; FreeImage would make pixels of none.
    if (*depth != 1 && *depth != 8 && *depth != 16 && *depth != 32)
        return broken();
    const bool large = *version == 2;
    std::uint64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        const std::size_t lengthBytes = section == 2 && large ? 8 : 4;
        const auto length = file.big(at, lengthBytes);
        if (!length)
            return broken();
        at = saturatingAdd(saturatingAdd(at, lengthBytes), *length);
    }
    const auto compression = file.big(at, 2);
    if (!compression)
        return broken();
    // FreeImage makes a bitmap of one plane at least, even where the header
    // states no channel.
    const std::uint64_t stored = std::max<std::uint64_t>(*channels, 1);
    const std::uint64_t planes = saturatingMultiply(stored, *height);
    const std::uint64_t row = ceilDiv(saturatingMultiply(*width, *depth), 8);
    const std::uint64_t bits = std::min<std::uint64_t>(stored, 4) * *depth;
    at += 2;
    if (*compression == 0)
        return extent(*width, *height, bits, saturatingAdd(at, saturatingMultiply(planes, row)));
    if (*compression == 1) {
        const std::size_t countBytes = large ? 4 : 2;
        const std::uint64_t table = saturatingMultiply(planes, countBytes);
        const std::uint64_t least
            = saturatingAdd(at, saturatingAdd(table, saturatingMultiply(planes, saturatingMultiply(ceilDiv(row, 128), 2))));
        if (least > file.size())
            return extent(*width, *height, bits, least);
        // FreeImage's loader copies with a negative length where a row's
        // data end early or decode past the row: each row must lie in the
        // file, and its packets decode to the row at most.
        std::vector<std::uint64_t> counts(std::size_t(planes), 0);
        std::uint64_t data = 0;
        for (std::uint64_t i = 0; i < planes; ++i) {
            const auto count = file.big(at + i * countBytes, countBytes);
            if (!count)
                return broken();
            counts[std::size_t(i)] = *count;
            data = saturatingAdd(data, *count);
        }
        std::uint64_t rowAt = saturatingAdd(at, table);
        if (saturatingAdd(rowAt, data) > file.size())
            return extent(*width, *height, bits, saturatingAdd(rowAt, data));
        std::vector<unsigned char> bytes;
        for (const std::uint64_t count : counts) {
            bytes.resize(std::size_t(count));
            if (!file.read(rowAt, bytes.data(), bytes.size()))
                return broken();
            std::uint64_t decoded = 0;
            for (std::size_t k = 0; k < bytes.size();) {
                const int header = static_cast<signed char>(bytes[k++]);
                if (header >= 0) {
                    decoded += std::uint64_t(header) + 1;
                    k += std::size_t(header) + 1;
                    if (k > bytes.size())
                        return broken();
                } else if (header != -128) {
                    decoded += std::uint64_t(1 - header);
                    if (++k > bytes.size())
                        return broken();
                }
                if (decoded > row)
                    return broken();
            }
            rowAt += count;
        }
        return extent(*width, *height, bits, rowAt);
    }
    return extent(*width, *height, bits);
}

// SGI: a 512-byte header; verbatim planes, or two tables of a 4-byte entry
// per row and channel before run-length data.
DeclaredImage sgi(const FileBytes& file)
{
    const auto storage = file.big(2, 1);
    const auto bytesPerChannel = file.big(3, 1);
    const auto dimension = file.big(4, 2);
    auto width = file.big(6, 2);
    auto height = file.big(8, 2);
    auto channels = file.big(10, 2);
    if (!storage || !bytesPerChannel || !dimension || !width || !height || !channels)
        return broken();
    if (*dimension == 1)
        height = 1;
    if (*dimension <= 2)
        channels = 1;
    const std::uint64_t planes = *height * *channels;
    const std::uint64_t data = *storage == 0 ? planes * *width * *bytesPerChannel : planes * 8;
    return extent(*width, *height, std::max<std::uint64_t>(*channels * *bytesPerChannel * 8, 8), 512 + data);
}

// Wireless bitmap: multi-byte integers of 7 bits per byte, 1 bit per pixel.
DeclaredImage wbmp(const FileBytes& file)
{
    std::uint64_t at = 0;
    const auto integer = [&file, &at]() -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        for (int i = 0; i < 5; ++i) {
            const auto byte = file.little(at++, 1);
            if (!byte)
                return std::nullopt;
            value = value << 7 | (*byte & 0x7F);
            if ((*byte & 0x80) == 0)
                return value;
        }
        return std::nullopt;
    };
    const auto type = integer();
    const auto fixedHeader = file.little(at++, 1);
    if (!type || !fixedHeader || *type != 0)
        return broken();
    if (*fixedHeader & 0x80) { // extension headers: bytes whose top bit continues them
        for (;;) {
            const auto byte = file.little(at++, 1);
            if (!byte)
                return broken();
            if ((*byte & 0x80) == 0)
                break;
        }
    }
    const auto width = integer();
    const auto height = integer();
    if (!width || !height)
        return broken();
    return extent(*width, *height, 1, saturatingAdd(at, saturatingMultiply(ceilDiv(*width, 8), *height)));
}

// The compression of a DDS surface FreeImage does not decode, as a user
// knows it: "BC5 compression (four-character code ATI2)".
std::string ddsCompression(const FileBytes& file, std::string_view code)
{
    const auto quoted = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            if (c >= ' ' && c <= '~') {
                out += c;
            } else {
                const char digits[] = "0123456789ABCDEF";
                out += std::string("\\x") + digits[(unsigned char)c >> 4] + digits[c & 0xF];
            }
        }
        return out;
    };
    if (code == "DXT2" || code == "DXT4")
        return std::string(code) + " compression (" + (code == "DXT2" ? "BC2" : "BC3") + " of premultiplied alpha)";
    if (code == "ATI1" || code == "BC4U" || code == "BC4S" || code == "ATI2" || code == "BC5U" || code == "BC5S")
        return std::string(code == "ATI1" || code[2] == '4' ? "BC4" : "BC5") + " compression (four-character code "
               + std::string(code) + ")";
    if (code == "DX10") {
        const auto dxgi = file.little(128, 4);
        if (!dxgi)
            return "DX10 header's compression";
        struct Range { std::uint64_t first, last; const char* name; };
        const Range ranges[] = {{70, 72, "BC1"}, {73, 75, "BC2"}, {76, 78, "BC3"}, {79, 81, "BC4"},
                                {82, 84, "BC5"}, {94, 96, "BC6H"}, {97, 99, "BC7"}};
        for (const Range& r : ranges)
            if (*dxgi >= r.first && *dxgi <= r.last)
                return std::string(r.name) + " compression of a DX10 header (DXGI format " + std::to_string(*dxgi) + ")";
        return "DXGI format " + std::to_string(*dxgi) + " of a DX10 header";
    }
    return "compression of four-character code \"" + quoted(code) + "\"";
}

// DirectDraw surfaces: DXT blocks of 4 x 4 pixels at 8 or 16 bytes, or rows
// of the stated bit count; FreeImage makes 32-bit bitmaps of DXT data, and
// decodes DXT1, DXT3 and DXT5 only.
DeclaredImage dds(const FileBytes& file)
{
    const auto height = file.little(12, 4);
    const auto width = file.little(16, 4);
    const auto formatFlags = file.little(80, 4);
    const auto bitCount = file.little(88, 4);
    std::array<char, 4> fourCC{};
    if (!height || !width || !formatFlags || !bitCount || !file.read(84, fourCC.data(), 4))
        return broken();
    // FreeImage reads stated bit counts where the RGB flag is set, whatever
    // the four-character code says.
    const bool rgb = (*formatFlags & 0x40) != 0;
    if (!rgb && (*formatFlags & 0x4)) { // four-character code
        const std::uint64_t blocks = saturatingMultiply(ceilDiv(*width, 4), ceilDiv(*height, 4));
        const std::string_view code(fourCC.data(), 4);
        if (code == "DXT1")
            return extent(*width, *height, 32, saturatingAdd(128, saturatingMultiply(blocks, 8)));
        if (code == "DXT3" || code == "DXT5")
            return extent(*width, *height, 32, saturatingAdd(128, saturatingMultiply(blocks, 16)));
        DeclaredImage image = extent(*width, *height, 32);
        image.refusal = "its DDS data are in the " + ddsCompression(file, code) + ", which is not read";
        return image;
    }
    // FreeImage makes an 8-bit bitmap of any other bit count: a surface of 0
    // bits is read from no bytes at all, a wider one into pixels that cannot
    // hold it.
    if (*bitCount != 8 && *bitCount != 16 && *bitCount != 24 && *bitCount != 32)
        return broken();
    return extent(*width, *height, *bitCount,
                  saturatingAdd(128, saturatingMultiply(rowBytes(*width, *bitCount, 1), *height)));
}

// ZSoft PCX: 128-byte header; a run of up to 63 bytes takes two.
DeclaredImage pcx(const FileBytes& file)
{
    const auto encoding = file.little(2, 1);
    const auto bits = file.little(3, 1);
    const auto xMin = file.little(4, 2);
    const auto yMin = file.little(6, 2);
    const auto xMax = file.little(8, 2);
    const auto yMax = file.little(10, 2);
    const auto planes = file.little(65, 1);
    const auto lineBytes = file.little(66, 2);
    if (!encoding || !bits || !xMin || !yMin || !xMax || !yMax || !planes || !lineBytes || *xMax < *xMin
        || *yMax < *yMin)
        return broken();
    const std::uint64_t height = *yMax - *yMin + 1;
    const std::uint64_t data = *lineBytes * *planes * height;
    return extent(*xMax - *xMin + 1, height, *bits * *planes, 128 + (*encoding == 0 ? data : ceilDiv(data * 2, 63)));
}

// Radiance RGBE: text lines up to an empty one, then "-Y height +X width".
// A run-length scan line (widths 8 to 32767) starts with four bytes, then
// each of four channels takes at least two bytes per 127 pixels; other
// widths, and whatever follows a line that is not run-length, are flat
// four-byte pixels.
DeclaredImage radiance(const FileBytes& file)
{
    const std::string text = file.head(textHeaderWindow);
    const std::size_t blank = text.find("\n\n");
    if (blank == std::string::npos)
        return broken();
    const std::size_t lineEnd = text.find('\n', blank + 2);
    if (lineEnd == std::string::npos)
        return broken();
    TextTokens tokens(text.substr(blank + 2, lineEnd - blank - 2) + "\n");
    const auto y = tokens.next();
    const auto height = tokens.number();
    const auto x = tokens.next();
    const auto width = tokens.number();
    if (!y || *y != "-Y" || !height || !x || *x != "+X" || !width)
        return broken();
    const std::uint64_t perLine
        = *width >= 8 && *width <= 32767 ? 4 + 8 * ceilDiv(*width, 127) : saturatingMultiply(*width, 4);
    return extent(*width, *height, 96, saturatingAdd(lineEnd + 1, saturatingMultiply(perLine, *height)));
}

// X bitmaps: "#define <name>_width <n>" and "_height"; a byte of data (8
// pixels) takes at least one character.
DeclaredImage xbm(const FileBytes& file)
{
    const std::string text = file.head(textHeaderWindow);
    // The largest of all values stated, so that no reading of the lines
    // gives a larger image than the bound.
    const auto value = [&text](const char* suffix) -> std::optional<std::uint64_t> {
        std::optional<std::uint64_t> largest;
        for (std::size_t at = text.find(suffix); at != std::string::npos; at = text.find(suffix, at + 1)) {
            TextTokens tokens(text.substr(at + std::strlen(suffix), 32));
            if (const auto number = tokens.number())
                largest = std::max(largest.value_or(0), *number);
        }
        return largest;
    };
    const auto width = value("_width");
    const auto height = value("_height");
    if (!width || !height)
        return broken();
    return extent(*width, *height, 8, saturatingMultiply(ceilDiv(*width, 8), *height));
}

// X pixmaps: the first string holds width, height, colour count and
// characters per pixel; each pixel takes that many characters.
// What an XPM colour line may hold after the pixel's characters.
constexpr std::size_t xpmLongestKeys = 200;

// Whether an XPM colour line is what the format allows: the pixel's `perPixel`
// characters, then a key (c, m, g, g4, s) and its colour, and maybe more of
// them; a colour name may take several words, a hexadecimal colour 1 to 4
// digits a channel. FreeImage's loader parses the line without looking at its
// length: it overruns a buffer on its stack where the line holds no colour or
// a colour of about 240 characters, hands a colour it does not know on as the
// format of its message (a '%' in it reads or writes where the colour says),
// and on a hexadecimal colour of other digits fails and leaks what it read.
// No colour name, with the other keys of its line, takes more than a fraction
// of the 200 characters allowed here, nor any but printable ASCII.
bool soundXpmColour(std::string_view line, std::uint64_t perPixel)
{
    if (line.size() <= perPixel || line.size() - perPixel > xpmLongestKeys)
        return false;
    const auto isKey = [](std::string_view word) {
        return word == "c" || word == "m" || word == "g" || word == "g4" || word == "s";
    };
    const std::string_view keys = line.substr(perPixel);
    if (std::any_of(keys.begin(), keys.end(), [](char c) { return c == '%' || ((c < ' ' || c > '~') && c != '\t'); }))
        return false;
    TextTokens tokens(std::string(keys) + " ");
    bool colourDue = false;
    std::size_t words = 0;
    while (const auto word = tokens.next()) {
        if (words++ == 0 && !isKey(*word))
            return false;
        const bool key = isKey(*word) && !colourDue;
        if (!key && (*word)[0] == '#') {
            const std::string_view digits = word->substr(1);
            if (digits.empty() || digits.size() > 12 || digits.size() % 3 != 0
                || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
                return false;
        }
        colourDue = key;
    }
    return words >= 2 && !colourDue;
}

DeclaredImage xpm(const FileBytes& file)
{
    std::string text = file.head(textHeaderWindow);
    const std::size_t quote = text.find('"');
    if (quote == std::string::npos)
        return broken();
    std::size_t end = text.find('"', quote + 1);
    if (end == std::string::npos)
        return broken();
    TextTokens tokens(text.substr(quote + 1, end - quote - 1) + " ");
    const auto width = tokens.number();
    const auto height = tokens.number();
    const auto colours = tokens.number();
    const auto perPixel = tokens.number();
    if (!width || !height || !colours || !perPixel || *colours == 0)
        return broken();
    // The colour table follows the values: each line of at most the pixel's
    // characters and the longest keys, with room for quotes, commas and a
    // short comment. The window holds no more than the table can need (and
    // 64 MiB at most); a table that reaches past it is taken as broken.
    constexpr std::uint64_t largestWindow = 64 * 1024 * 1024;
    const std::uint64_t tableWindow = std::min(
        largestWindow,
        saturatingAdd(saturatingAdd(end, textHeaderWindow),
                      saturatingMultiply(*colours, saturatingAdd(*perPixel, xpmLongestKeys + 64))));
    if (tableWindow > text.size() && text.size() == textHeaderWindow)
        text = file.head(std::size_t(tableWindow));
    for (std::uint64_t i = 0; i < *colours; ++i) {
        const std::size_t open = text.find('"', end + 1);
        end = open == std::string::npos ? open : text.find('"', open + 1);
        if (end == std::string::npos || !soundXpmColour(std::string_view(text).substr(open + 1, end - open - 1), *perPixel))
            return broken();
    }
    return extent(*width, *height, *colours <= 256 ? 8 : 24,
                  saturatingMultiply(saturatingMultiply(*width, *height), *perPixel));
}

// Amiga IFF: chunks after "FORM", size and "ILBM" or "PBM "; BMHD gives the
// extent. ILBM rows hold a plane each (and a mask plane), padded to 16 bits;
// ByteRun1 takes at least two bytes per 128.
DeclaredImage iff(const FileBytes& file)
{
    std::array<char, 4> form{};
    if (!file.read(8, form.data(), 4))
        return broken();
    const bool interleaved = std::string_view(form.data(), 4) == "ILBM";
    for (std::uint64_t at = 12; at + 8 <= file.size();) {
        std::array<char, 4> id{};
        const auto length = file.big(at + 4, 4);
        if (!file.read(at, id.data(), 4) || !length)
            return broken();
        if (std::string_view(id.data(), 4) == "BMHD") {
            const auto width = file.big(at + 8, 2);
            const auto height = file.big(at + 10, 2);
            const auto planes = file.big(at + 16, 1);
            const auto masking = file.big(at + 17, 1);
            const auto compression = file.big(at + 18, 1);
            if (!width || !height || !planes || !masking || !compression)
                return broken();
            const std::uint64_t planeCount = *planes + (*masking == 1 ? 1 : 0);
            const std::uint64_t data = interleaved ? rowBytes(*width, 1, 2) * planeCount * *height
                                                   : rowBytes(*width, 8, 2) * *height;
            const std::uint64_t bits = *planes <= 8 ? 8 : *planes;
            return extent(*width, *height, bits, *compression == 0 ? data : ceilDiv(data, 128) * 2);
        }
        at = saturatingAdd(saturatingAdd(at, 8), *length + (*length & 1));
    }
    return broken();
}

// MNG and JNG: FreeImage decodes the first embedded PNG or JNG, whose IHDR
// or JHDR gives the extent; the loader reads each chunk whole into memory,
// so every chunk must lie within the file.
DeclaredImage pngChunks(const FileBytes& file)
{
    for (std::uint64_t at = 8; at + 8 <= file.size();) {
        std::array<char, 4> id{};
        const auto length = file.big(at, 4);
        if (!length || !file.read(at + 4, id.data(), 4) || saturatingAdd(at + 12, *length) > file.size())
            return broken();
        const std::string_view name(id.data(), 4);
        if (name == "IHDR" || name == "JHDR") {
            const auto width = file.big(at + 8, 4);
            const auto height = file.big(at + 12, 4);
            if (!width || !height)
                return broken();
            return extent(*width, *height, 32);
        }
        if (name == "MEND" || name == "IEND")
            break;
        at += 12 + *length;
    }
    return broken();
}

// PNG: the IHDR chunk gives the extent; the image data are deflated, which
// holds at most 1032 bytes in one (a match of 258 bytes coded in two bits),
// so the IDAT chunks must hold the filtered rows at that rate.
DeclaredImage png(const FileBytes& file)
{
    const auto ihdrLength = file.big(8, 4);
    const auto width = file.big(16, 4);
    const auto height = file.big(20, 4);
    const auto depth = file.big(24, 1);
    const auto colour = file.big(25, 1);
    const auto interlace = file.big(28, 1);
    if (!ihdrLength || *ihdrLength != 13 || !file.startsWith(12, "IHDR") || !width || !height || !depth || !colour
        || !interlace)
        return broken();
    std::uint64_t dataBytes = 0;
    for (std::uint64_t at = 8; at + 8 <= file.size();) {
        const auto length = file.big(at, 4);
        if (!length)
            return broken();
        if (file.startsWith(at + 4, "IDAT"))
            dataBytes = saturatingAdd(dataBytes, *length);
        else if (file.startsWith(at + 4, "IEND"))
            break;
        at = saturatingAdd(at, saturatingAdd(12, *length)); // data cut off are the loader's to notice
    }
    const std::uint64_t channels = *colour == 2 ? 3 : *colour == 4 ? 2 : *colour == 6 ? 4 : 1;
    const std::uint64_t bits = *depth * channels;
    // Interlaced passes hold more filter bytes and padding, never fewer bytes.
    const std::uint64_t rows = *interlace == 0
        ? saturatingMultiply(*height, saturatingAdd(1, ceilDiv(saturatingMultiply(*width, bits), 8)))
        : ceilDiv(saturatingMultiply(saturatingMultiply(*width, *height), bits), 8);
    const std::uint64_t neededBytes = ceilDiv(rows, 1032);
    const std::uint64_t otherBytes = file.size() - std::min(file.size(), dataBytes);
    return extent(*width, *height, bits, neededBytes > dataBytes ? saturatingAdd(otherBytes, neededBytes) : 0);
}

// JPEG 2000 code stream: the SIZ segment right after the start marker. The
// decoder holds every component's samples as 32-bit integers.
DeclaredImage j2kAt(const FileBytes& file, std::uint64_t at)
{
    const auto start = file.big(at, 2);
    const auto siz = file.big(at + 2, 2);
    const auto xSize = file.big(at + 8, 4);
    const auto ySize = file.big(at + 12, 4);
    const auto xOffset = file.big(at + 16, 4);
    const auto yOffset = file.big(at + 20, 4);
    const auto components = file.big(at + 40, 2);
    if (!start || !siz || *start != 0xFF4F || *siz != 0xFF51 || !xSize || !ySize || !xOffset || !yOffset
        || !components || *xSize <= *xOffset || *ySize <= *yOffset)
        return broken();
    return extent(*xSize - *xOffset, *ySize - *yOffset, 32 * std::max<std::uint64_t>(*components, 1));
}

// JP2: boxes up to the code stream box "jp2c".
DeclaredImage jp2(const FileBytes& file)
{
    for (std::uint64_t at = 0; at + 8 <= file.size();) {
        auto length = file.big(at, 4);
        std::array<char, 4> type{};
        if (!length || !file.read(at + 4, type.data(), 4))
            return broken();
        std::uint64_t header = 8;
        if (*length == 1) {
            length = file.big(at + 8, 8);
            header = 16;
            if (!length)
                return broken();
        } else if (*length == 0) {
            length = file.size() - at;
        }
        if (std::string_view(type.data(), 4) == "jp2c")
            return j2kAt(file, at + header);
        if (*length < header)
            return broken();
        at = saturatingAdd(at, *length);
    }
    return broken();
}

// Macintosh PICT: after a 512-byte preamble, the picture size and its frame
// (top, left, bottom, right).
DeclaredImage pict(const FileBytes& file)
{
    const auto top = file.big(514, 2);
    const auto left = file.big(516, 2);
    const auto bottom = file.big(518, 2);
    const auto right = file.big(520, 2);
    if (!top || !left || !bottom || !right)
        return broken();
    const std::int64_t width = std::int64_t(std::int16_t(*right)) - std::int16_t(*left);
    const std::int64_t height = std::int64_t(std::int16_t(*bottom)) - std::int16_t(*top);
    if (width <= 0 || height <= 0)
        return broken();
    return extent(std::uint64_t(width), std::uint64_t(height), 32);
}

// The LZW data of a GIF image at `at`: the code size, then blocks of up to
// 255 bytes. FreeImage returns what the data hold when they end early, the
// rest of the image zeros, so the data must be able to hold every pixel: a
// code takes more bits than the code size and stands for at most 4096
// pixels, the size of the table.
DeclaredImage gifImageData(const FileBytes& file, std::uint64_t at, std::uint64_t width, std::uint64_t height)
{
    const auto codeSize = file.little(at++, 1);
    if (!codeSize || *codeSize > 11)
        return broken();
    std::uint64_t dataBytes = 0;
    for (;;) {
        const auto blockSize = file.little(at++, 1);
        if (!blockSize || *blockSize == 0)
            break; // data cut off are the loader's to notice
        dataBytes += *blockSize;
        at += *blockSize;
    }
    const std::uint64_t pixels = saturatingMultiply(width, height);
    const std::uint64_t neededBytes = ceilDiv(saturatingMultiply(ceilDiv(pixels, 4096), *codeSize + 1), 8);
    const std::uint64_t otherBytes = file.size() - std::min(file.size(), dataBytes);
    return extent(width, height, 8, neededBytes > dataBytes ? saturatingAdd(otherBytes, neededBytes) : 0);
}

// GIF: FreeImage allocates the first image's own extent, given in its
// descriptor after the global colour table and any extension blocks.
DeclaredImage gif(const FileBytes& file)
{
    const auto flags = file.little(10, 1);
    if (!flags)
        return broken();
    std::uint64_t at = 13 + ((*flags & 0x80) ? 3u << ((*flags & 7) + 1) : 0);
    for (;;) {
        const auto introducer = file.little(at, 1);
        if (!introducer)
            return broken();
        if (*introducer == 0x2C) {
            const auto width = file.little(at + 5, 2);
            const auto height = file.little(at + 7, 2);
            const auto imageFlags = file.little(at + 9, 1);
            if (!width || !height || !imageFlags)
                return broken();
            at += 10 + ((*imageFlags & 0x80) ? 3u << ((*imageFlags & 7) + 1) : 0);
            return gifImageData(file, at, *width, *height);
        }
        if (*introducer != 0x21)
            return broken();
        at += 2; // introducer and label
        for (;;) {
            const auto blockSize = file.little(at++, 1);
            if (!blockSize)
                return broken();
            if (*blockSize == 0)
                break;
            at += *blockSize;
        }
    }
}

} // namespace

DeclaredImage declaredImage(FREE_IMAGE_FORMAT format, int descriptor, std::uint64_t fileSize)
{
    const FileBytes file(descriptor, fileSize);
    switch (format) {
    case FIF_BMP: return bmp(file);
    case FIF_ICO: return ico(file);
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW: return netpbm(file);
    case FIF_PFM: return pfm(file);
    case FIF_TARGA: return targa(file);
    case FIF_RAS: return sunRaster(file);
    case FIF_PSD: return psd(file);
    case FIF_SGI: return sgi(file);
    case FIF_WBMP: return wbmp(file);
    case FIF_DDS: return dds(file);
    case FIF_PCX: return pcx(file);
    case FIF_HDR: return radiance(file);
    case FIF_XBM: return xbm(file);
    case FIF_XPM: return xpm(file);
    case FIF_IFF: return iff(file);
    case FIF_MNG:
    case FIF_JNG: return pngChunks(file);
    case FIF_J2K: return j2kAt(file, 0);
    case FIF_JP2: return jp2(file);
    case FIF_PICT: return pict(file);
    case FIF_GIF: return gif(file);
    case FIF_PNG: return png(file);
    case FIF_TIFF: return tiffDeclaredImage(file);
    case FIF_KOALA: return extent(320, 200, 8);
    case FIF_JPEG: return jpegDeclaredImage(file);
    default: return {}; // compressed formats that FreeImage can read the header of alone
    }
}

} // namespace KELMIRO::utils::detail
