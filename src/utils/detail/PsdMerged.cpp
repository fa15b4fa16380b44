#include "utils/detail/PsdMerged.h"

#include "utils/detail/FileBytes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace KELMIRO::utils::detail {

namespace {

constexpr std::uint64_t headerBytes = 26;
constexpr std::uint64_t rgbMode = 3;
constexpr std::uint64_t indexedMode = 2;
constexpr std::int16_t transparencyChannel = -1;

struct PsdHeader
{
    bool large = false; // PSB: wider lengths
    std::uint64_t channels = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t depth = 0;
    std::uint64_t mode = 0;
    std::uint64_t colourModeAt = 0; // the colour mode data's length field
    std::uint64_t layersAt = 0;     // the layer and mask section's length field
};

std::optional<PsdHeader> readHeader(const FileBytes& file)
{
    const auto version = file.big(4, 2);
    const auto channels = file.big(12, 2);
    const auto height = file.big(14, 4);
    const auto width = file.big(18, 4);
    const auto depth = file.big(22, 2);
    const auto mode = file.big(24, 2);
    const auto colourModeLength = file.big(headerBytes, 4);
    if (!version || !channels || !height || !width || !depth || !mode || !colourModeLength)
        return std::nullopt;
    const std::uint64_t resourcesAt = saturatingAdd(headerBytes + 4, *colourModeLength);
    const auto resourcesLength = file.big(resourcesAt, 4);
    if (!resourcesLength)
        return std::nullopt;
    PsdHeader header;
    header.large = *version == 2;
    header.channels = *channels;
    header.width = *width;
    header.height = *height;
    header.depth = *depth;
    header.mode = *mode;
    header.colourModeAt = headerBytes;
    header.layersAt = saturatingAdd(saturatingAdd(resourcesAt, 4), *resourcesLength);
    return header;
}

struct LayerChannel
{
    std::int16_t id = 0;
    std::uint64_t at = 0;     // its compression field
    std::uint64_t length = 0; // with the compression field
};

// Where the layer structure (the layer count, the records, the channel data)
// begins: in the layer info, or where that holds no layer, in the "Lr16"
// block after it, where Photoshop keeps layers of 16 bits.
std::optional<std::uint64_t> layerStructure(const FileBytes& file, const PsdHeader& header)
{
    const std::size_t lengthBytes = header.large ? 8 : 4;
    const auto sectionLength = file.big(header.layersAt, lengthBytes);
    const auto infoLength = file.big(header.layersAt + lengthBytes, lengthBytes);
    if (!sectionLength || !infoLength || *sectionLength == 0)
        return std::nullopt;
    const std::uint64_t infoAt = header.layersAt + 2 * lengthBytes;
    const auto count = file.big(infoAt, 2);
    if (*infoLength != 0 && count && *count != 0)
        return infoAt;
    const char* key = header.depth == 16 ? "Lr16" : nullptr;
    const auto maskLength = file.big(saturatingAdd(infoAt, *infoLength), 4);
    if (key == nullptr || !maskLength)
        return std::nullopt;
    const std::uint64_t sectionEnd = saturatingAdd(header.layersAt + lengthBytes, *sectionLength);
    std::uint64_t at = saturatingAdd(saturatingAdd(infoAt, *infoLength), 4 + *maskLength);
    while (at < sectionEnd) {
        std::array<char, 8> tag{};
        if (!file.read(at, tag.data(), tag.size())
            || (std::memcmp(tag.data(), "8BIM", 4) != 0 && std::memcmp(tag.data(), "8B64", 4) != 0))
            return std::nullopt;
        // PSB widens the length of these blocks (and some others, which come
        // after them where Photoshop writes them).
        const std::string_view name(tag.data() + 4, 4);
        const bool wide = header.large && (name == "Lr16" || name == "Lr32" || name == "Layr" || name == "LMsk");
        const auto length = file.big(at + 8, wide ? 8 : 4);
        if (!length)
            return std::nullopt;
        const std::uint64_t dataAt = at + 8 + (wide ? 8 : 4);
        if (name == key)
            return dataAt;
        at = saturatingAdd(dataAt, *length);
    }
    return std::nullopt;
}

// Tagged blocks of a layer's extra data that do not change what a lone
// layer shows: names, ids, protection, colour labels, metadata, and settings
// that only act on clipped layers, effects or groups, which it has none of.
bool harmlessBlock(std::string_view key)
{
    constexpr std::array<std::string_view, 11> keys
        = {"luni", "lnsr", "lyid", "clbl", "infx", "knko", "lspf", "lclr", "fxrp", "shmd", "cust"};
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Whether the extra data of a layer record, from `at` to `end`, leave the
// layer showing its pixels as they are: no mask, "Blend If" ranges that let
// everything through, and no tagged block but harmless ones and a fill
// opacity of 100%. A layer style or a vector mask, or a block not known,
// might change it; the merged image holds what it shows.
bool extraDataKeepPixels(const FileBytes& file, std::uint64_t at, std::uint64_t end)
{
    const auto maskLength = file.big(at, 4);
    if (end - at < 8 || !maskLength || *maskLength != 0)
        return false;
    at += 4;
    const auto rangesLength = file.big(at, 4);
    at += 4;
    // A source and a destination range per channel, each black low and
    // high, white low and high: 0, 0, 255, 255 passes everything.
    if (!rangesLength || *rangesLength % 8 != 0 || *rangesLength > end - at)
        return false;
    for (std::uint64_t i = 0; i < *rangesLength; i += 4) {
        const auto range = file.big(at + i, 4);
        if (!range || *range != 0x0000FFFF)
            return false;
    }
    at += *rangesLength;
    // The name: a Pascal string padded to 4 bytes.
    const auto nameLength = file.big(at, 1);
    if (at == end || !nameLength || (*nameLength + 4) / 4 * 4 > end - at)
        return false;
    at += (*nameLength + 4) / 4 * 4;
    while (at < end) {
        std::array<char, 8> tag{};
        if (end - at < 12 || !file.read(at, tag.data(), tag.size())
            || (std::memcmp(tag.data(), "8BIM", 4) != 0 && std::memcmp(tag.data(), "8B64", 4) != 0))
            return false;
        const std::string_view key(tag.data() + 4, 4);
        const auto length = file.big(at + 8, 4);
        if (!length || *length > end - at - 12)
            return false;
        if (key == "iOpa") {
            const auto fill = file.big(at + 12, 1);
            if (*length == 0 || !fill || *fill != 255)
                return false;
        } else if (!harmlessBlock(key)) {
            return false;
        }
        at += 12 + *length;
    }
    return true;
}

// The document's one layer where it is the whole picture: visible, normal
// blending at full opacity, no clipping, exactly the canvas, colour channels
// and transparency and nothing else, and extra data that leave its pixels as
// they are.
std::optional<std::vector<LayerChannel>> wholeCanvasLayer(const FileBytes& file, const PsdHeader& header,
                                                           std::uint64_t colourChannels)
{
    const std::size_t lengthBytes = header.large ? 8 : 4;
    const auto structure = layerStructure(file, header);
    if (!structure)
        return std::nullopt;
    std::uint64_t at = *structure;
    const auto count = file.big(at, 2);
    // A negative count says that the merged image's first extra channel is
    // its transparency; one layer either way.
    if (!count || (std::int16_t(*count) != 1 && std::int16_t(*count) != -1))
        return std::nullopt;
    at += 2;
    std::array<std::uint64_t, 4> bounds{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = file.big(at + 4 * i, 4);
        if (!value)
            return std::nullopt;
        bounds[i] = *value;
    }
    const auto channelCount = file.big(at + 16, 2);
    if (!channelCount || bounds[0] != 0 || bounds[1] != 0 || bounds[2] != header.height || bounds[3] != header.width
        || *channelCount != colourChannels + 1)
        return std::nullopt;
    at += 18;
    std::vector<LayerChannel> channels(static_cast<std::size_t>(*channelCount));
    std::uint64_t seen = 0; // a bit per colour channel and one for transparency
    for (LayerChannel& channel : channels) {
        const auto id = file.big(at, 2);
        const auto length = file.big(at + 2, lengthBytes);
        if (!id || !length)
            return std::nullopt;
        channel.id = std::int16_t(*id);
        channel.length = *length;
        const std::uint64_t bit = channel.id == transparencyChannel ? colourChannels
                                  : channel.id >= 0 && std::uint64_t(channel.id) < colourChannels
                                      ? std::uint64_t(channel.id)
                                      : 64;
        if (bit == 64 || (seen & (std::uint64_t{1} << bit)) != 0)
            return std::nullopt;
        seen |= std::uint64_t{1} << bit;
        at += 2 + lengthBytes;
    }
    const auto signature = file.big(at, 4);
    std::array<char, 4> blend{};
    const auto opacity = file.big(at + 8, 1);
    const auto clipping = file.big(at + 9, 1);
    const auto flags = file.big(at + 10, 1);
    const auto extraLength = file.big(at + 12, 4);
    if (!signature || *signature != 0x3842494D || !file.read(at + 4, blend.data(), 4) || !opacity || !clipping
        || !flags || !extraLength)
        return std::nullopt;
    constexpr std::uint64_t hidden = 0x02;
    // Set (with 0x08, which says that it is meaningful) where the layer's
    // pixels are not what it shows, as for a layer of adjustments.
    constexpr std::uint64_t pixelsIrrelevant = 0x10;
    if (std::memcmp(blend.data(), "norm", 4) != 0 || *opacity != 255 || *clipping != 0 || (*flags & hidden) != 0
        || (*flags & pixelsIrrelevant) != 0)
        return std::nullopt;
    const std::uint64_t extraEnd = saturatingAdd(at + 16, *extraLength);
    if (extraEnd > file.size() || !extraDataKeepPixels(file, at + 16, extraEnd))
        return std::nullopt;
    // The channel data of the only layer follow its record.
    std::uint64_t dataAt = extraEnd;
    for (LayerChannel& channel : channels) {
        if (channel.length < 2)
            return std::nullopt;
        channel.at = dataAt;
        dataAt = saturatingAdd(dataAt, channel.length);
    }
    if (dataAt > file.size())
        return std::nullopt;
    return channels;
}

// Calls `row` with each row of the channel, top first, decoded to
// `rowBytes`; false where the data are of another compression or do not
// decode to exactly the channel's rows.
bool forEachRow(const FileBytes& file, const PsdHeader& header, const LayerChannel& channel, std::uint64_t rowBytes,
                const std::function<void(std::uint64_t y, const unsigned char* row)>& row)
{
    const auto compression = file.big(channel.at, 2);
    if (!compression)
        return false;
    const std::uint64_t end = channel.at + channel.length;
    std::vector<unsigned char> decoded(static_cast<std::size_t>(rowBytes));
    std::uint64_t at = channel.at + 2;
    if (*compression == 0) {
        if (saturatingMultiply(rowBytes, header.height) > end - at)
            return false;
        for (std::uint64_t y = 0; y < header.height; ++y, at += rowBytes) {
            if (!file.read(at, decoded.data(), decoded.size()))
                return false;
            row(y, decoded.data());
        }
        return true;
    }
    if (*compression != 1)
        return false;
    // PackBits: a byte count per row, then the rows.
    const std::size_t countBytes = header.large ? 4 : 2;
    const std::uint64_t table = saturatingMultiply(header.height, countBytes);
    if (table > end - at)
        return false;
    std::vector<unsigned char> counts(static_cast<std::size_t>(table));
    if (!file.read(at, counts.data(), counts.size()))
        return false;
    at += table;
    std::vector<unsigned char> packed;
    for (std::uint64_t y = 0; y < header.height; ++y) {
        std::uint64_t count = 0;
        for (std::size_t i = 0; i < countBytes; ++i)
            count = count << 8 | counts[std::size_t(y * countBytes + i)];
        if (count > end - at)
            return false;
        packed.resize(std::size_t(count));
        if (!file.read(at, packed.data(), packed.size()))
            return false;
        at += count;
        std::uint64_t out = 0;
        for (std::size_t k = 0; k < packed.size();) {
            const int n = static_cast<signed char>(packed[k++]);
            if (n >= 0) {
                const std::size_t literal = std::size_t(n) + 1;
                if (literal > packed.size() - k || literal > rowBytes - out)
                    return false;
                std::memcpy(decoded.data() + out, packed.data() + k, literal);
                k += literal;
                out += literal;
            } else if (n != -128) {
                const std::size_t run = std::size_t(1 - n);
                if (k >= packed.size() || run > rowBytes - out)
                    return false;
                std::memset(decoded.data() + out, packed[k++], run);
                out += run;
            }
        }
        if (out != rowBytes)
            return false;
        row(y, decoded.data());
    }
    return true;
}

// Where a channel's samples go in a bitmap pixel, in samples of the bitmap's
// own type.
std::uint64_t sampleIndex(std::int16_t id, bool words)
{
    if (words) // FIRGBA16: red, green, blue, alpha
        return id == transparencyChannel ? 3 : std::uint64_t(id);
    switch (id) {
    case 0: return FI_RGBA_RED;
    case 1: return FI_RGBA_GREEN;
    case 2: return FI_RGBA_BLUE;
    default: return FI_RGBA_ALPHA;
    }
}

void takeLayerPixels(const FileBytes& file, const PsdHeader& header, FIBITMAP* bitmap)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const bool bytes = type == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 32 && header.depth == 8;
    const bool words = type == FIT_RGBA16 && header.depth == 16;
    if (header.mode != rgbMode || header.channels < 4 || (!bytes && !words)
        || FreeImage_GetWidth(bitmap) != header.width || FreeImage_GetHeight(bitmap) != header.height)
        return;
    const auto channels = wholeCanvasLayer(file, header, 3);
    if (!channels)
        return;
    const std::uint64_t sampleBytes = header.depth / 8;
    const std::uint64_t rowBytes = header.width * sampleBytes;
    for (const LayerChannel& channel : *channels)
        if (!forEachRow(file, header, channel, rowBytes, [](std::uint64_t, const unsigned char*) {}))
            return;
    const std::uint64_t height = header.height;
    for (const LayerChannel& channel : *channels) {
        const std::uint64_t index = sampleIndex(channel.id, words);
        forEachRow(file, header, channel, rowBytes, [&](std::uint64_t y, const unsigned char* row) {
            BYTE* line = FreeImage_GetScanLine(bitmap, int(height - 1 - y));
            if (words) {
                auto* pixels = reinterpret_cast<WORD*>(line);
                for (std::uint64_t x = 0; x < header.width; ++x)
                    pixels[x * 4 + index] = WORD(row[2 * x] << 8 | row[2 * x + 1]);
            } else {
                for (std::uint64_t x = 0; x < header.width; ++x)
                    line[x * 4 + index] = row[x];
            }
        });
    }
}

// The colour mode data of an indexed image: 256 reds, 256 greens, 256 blues.
void takeColourTable(const FileBytes& file, const PsdHeader& header, FIBITMAP* bitmap)
{
    const auto length = file.big(header.colourModeAt, 4);
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    if (header.mode != indexedMode || !length || *length < 768 || palette == nullptr
        || FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 8)
        return;
    std::array<unsigned char, 768> table{};
    if (!file.read(header.colourModeAt + 4, table.data(), table.size()))
        return;
    for (std::size_t i = 0; i < 256; ++i)
        palette[i] = RGBQUAD{table[512 + i], table[256 + i], table[i], 0};
}

} // namespace

void mendPsdBitmap(const FileBytes& file, FIBITMAP* bitmap)
{
    const auto header = readHeader(file);
    if (!header || bitmap == nullptr || !FreeImage_HasPixels(bitmap))
        return;
    takeColourTable(file, *header, bitmap);
    takeLayerPixels(file, *header, bitmap);
}

} // namespace KELMIRO::utils::detail
