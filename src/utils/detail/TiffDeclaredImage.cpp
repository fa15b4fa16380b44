#include "utils/detail/TiffDeclaredImage.h"

#include "utils/detail/JpegDeclaredImage.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace KELMIRO::utils::detail {

TiffFile::TiffFile(const FileBytes& file) : file(file)
{
    tiff = TIFFClientOpen("image", "rm", this, &read, &write, &seek, &close, &size, &map, &unmap);
}

TiffFile::~TiffFile()
{
    if (tiff != nullptr)
        TIFFClose(tiff);
}

tmsize_t TiffFile::read(thandle_t handle, void* buffer, tmsize_t count)
{
    TiffFile& self = *static_cast<TiffFile*>(handle);
    const std::uint64_t available = self.at < self.file.size() ? self.file.size() - self.at : 0;
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(std::uint64_t(count), available));
    if (!self.file.read(self.at, buffer, wanted))
        return -1;
    self.at += wanted;
    return tmsize_t(wanted);
}

toff_t TiffFile::seek(thandle_t handle, toff_t offset, int whence)
{
    TiffFile& self = *static_cast<TiffFile*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? self.at : whence == SEEK_END ? self.file.size() : 0;
    self.at = saturatingAdd(base, offset);
    return self.at;
}

toff_t TiffFile::size(thandle_t handle)
{
    return static_cast<TiffFile*>(handle)->file.size();
}

namespace {

constexpr std::uint64_t zstdLargestBlock = 128 * 1024;

// Decoded bytes per stored byte at most: an LZW code of 9 bits or more
// stands for at most 4096 bytes, deflate holds 1032 bytes in one, PackBits
// 128 in two. 0 where there is no such bound.
std::uint64_t largestRatio(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_LZW: return 4096 * 8 / 9 + 1;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032;
    case COMPRESSION_PACKBITS: return 64;
    default: return 0;
    }
}

// The least coded bits of a row of fax data: a G3 or G4 row may be coded as
// a single vertical code, a run-length row is padded to a byte, or a word.
// 0 where the codec is no fax codec.
std::uint64_t faxLeastRowBits(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return 1;
    case COMPRESSION_CCITTRLE: return 8;
    case COMPRESSION_CCITTRLEW: return 16;
    default: return 0;
    }
}

const char* codecName(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_CCITTFAX3: return "G3";
    case COMPRESSION_CCITTFAX4: return "G4";
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW: return "CCITT run-length";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "Deflate";
    case COMPRESSION_PACKBITS: return "PackBits";
    case COMPRESSION_ZSTD: return "ZSTD";
    case COMPRESSION_LZMA: return "LZMA";
    default: return "compressed";
    }
}

// The most that ZSTD frames at `at`, `size` bytes, decode to, from their
// block headers: a block regenerates at most 128 KiB, a run-length block from
// one byte. No value where the bytes are no ZSTD frames. The walk stops once
// `wanted` bytes are reached, as the decoder stops when its strip is full.
std::optional<std::uint64_t> zstdDecodedBound(const FileBytes& file, std::uint64_t at, std::uint64_t size,
                                              std::uint64_t wanted)
{
    const std::uint64_t end = saturatingAdd(at, size);
    std::uint64_t decoded = 0;
    if (size == 0)
        return std::nullopt;
    while (at < end && decoded < wanted) {
        const auto magic = file.little(at, 4);
        if (!magic)
            return std::nullopt;
        if ((*magic & 0xFFFFFFF0u) == 0x184D2A50u) { // skippable frame
            const auto skipped = file.little(at + 4, 4);
            if (!skipped)
                return std::nullopt;
            at = saturatingAdd(at + 8, *skipped);
            continue;
        }
        const auto descriptor = file.little(at + 4, 1);
        if (*magic != 0xFD2FB528u || !descriptor || (*descriptor & 0x08) != 0)
            return std::nullopt;
        const bool singleSegment = (*descriptor & 0x20) != 0;
        constexpr unsigned dictionaryIdBytes[] = {0, 1, 2, 4};
        constexpr unsigned contentSizeBytes[] = {0, 2, 4, 8};
        const unsigned contentSizeFlag = unsigned(*descriptor >> 6);
        at += 5 + (singleSegment ? 0 : 1) + dictionaryIdBytes[*descriptor & 3]
              + (contentSizeFlag == 0 && singleSegment ? 1 : contentSizeBytes[contentSizeFlag]);
        for (bool last = false; !last;) {
            const auto header = file.little(at, 3);
            if (!header)
                return std::nullopt;
            last = (*header & 1) != 0;
            const unsigned type = unsigned(*header >> 1) & 3;
            const std::uint64_t blockSize = *header >> 3;
            if (type == 3 || blockSize > zstdLargestBlock)
                return std::nullopt;
            decoded = saturatingAdd(decoded, type == 2 ? zstdLargestBlock : blockSize);
            at += 3 + (type == 1 ? 1 : blockSize);
            if (at > end)
                return std::nullopt;
        }
        at += (*descriptor & 0x04) != 0 ? 4 : 0; // content checksum
    }
    return at <= end ? std::optional(decoded) : std::nullopt;
}

// The most that an xz stream at `at`, `size` bytes, decodes to, from the
// headers of its LZMA2 chunks. A chunk states what it decodes to, and its
// range coder cannot do better than a bit of 2017/2048 likelihood per coded
// decision, at least 14 decisions for the longest match of 273 bytes: about
// 7100 bytes for each stored one, which the 8192 here stays above. No value
// where the bytes are no xz stream. Stops at `wanted` bytes, as the decoder
// does.
std::optional<std::uint64_t> lzmaDecodedBound(const FileBytes& file, std::uint64_t at, std::uint64_t size,
                                              std::uint64_t wanted)
{
    constexpr std::uint64_t largestChunkRatio = 8192;
    const std::uint64_t end = saturatingAdd(at, size);
    const auto flags = file.big(at + 6, 2);
    if (size < 12 || !file.startsWith(at, std::string("\xFD" "7zXZ\0", 6)) || !flags || (*flags & 0xFFF0) != 0)
        return std::nullopt;
    constexpr unsigned checkBytes[] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};
    const unsigned check = checkBytes[*flags & 0x0F];
    at += 12;
    std::uint64_t decoded = 0;
    while (decoded < wanted && at < end) {
        const auto headerSize = file.little(at, 1);
        if (!headerSize)
            return std::nullopt;
        if (*headerSize == 0)
            break; // the index: no further block
        const std::uint64_t blockStart = at;
        at += (*headerSize + 1) * 4;
        for (;;) {
            const auto control = file.little(at, 1);
            if (!control || at >= end)
                return std::nullopt;
            if (*control == 0) {
                ++at;
                break;
            }
            const auto first = file.big(at + 1, 2);
            if (!first)
                return std::nullopt;
            if (*control == 1 || *control == 2) { // stored chunk
                decoded = saturatingAdd(decoded, *first + 1);
                at += 3 + *first + 1;
            } else if (*control >= 0x80) {
                const auto stored = file.big(at + 3, 2);
                if (!stored)
                    return std::nullopt;
                const std::uint64_t chunk = ((*control & 0x1F) << 16 | *first) + 1;
                decoded = saturatingAdd(decoded, std::min(chunk, (*stored + 1) * largestChunkRatio));
                at += (*control >= 0xC0 ? 6 : 5) + *stored + 1; // with new properties a byte more
            } else {
                return std::nullopt;
            }
            if (at > end)
                return std::nullopt;
            if (decoded >= wanted)
                return decoded;
        }
        at = blockStart + ceilDiv(at - blockStart, 4) * 4 + check;
    }
    return decoded;
}

// One strip or tile, as libtiff decodes it whole before any of it is used.
struct Segment
{
    std::uint64_t offset = 0;
    std::uint64_t storedBytes = 0; // the part that lies in the file
    std::uint64_t decodedBytes = 0;
};

class TiffReader
{
public:
    explicit TiffReader(const FileBytes& file) : file(file), tiffFile(file) {}

    DeclaredImage declared()
    {
        TIFF* tiff = tiffFile.get();
        if (tiff == nullptr)
            return broken();
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint16_t compression = COMPRESSION_NONE;
        std::uint16_t samples = 1;
        std::uint16_t bits = 1;
        std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
        std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
        if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1)
            return broken();
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        image.extentKnown = true;
        image.width = width;
        image.height = height;
        image.bitsPerPixel = std::uint64_t(samples) * bits;
        samplesPerPixel = samples;
        const bool tiled = TIFFIsTiled(tiff) != 0;
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
        // FreeImage has no half type, hands over 16-bit samples two to a
        // pixel as one 32-bit value, reads signed bytes as unsigned and fails
        // to allocate the RGB of wider signed and 32-bit integers (which no
        // texture holds: libtiff's read refuses them naming their type), and
        // refuses tiles in separate planes,
        // tiled 8-bit grey with alpha and 2-bit palettes.
        const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        image.readThroughLibtiff = (sampleFormat == SAMPLEFORMAT_IEEEFP && bits == 16)
                                   || (sampleFormat == SAMPLEFORMAT_UINT && bits == 16 && samples == 2 && grey)
                                   || sampleFormat == SAMPLEFORMAT_INT
                                   || (sampleFormat == SAMPLEFORMAT_UINT && bits == 32)
                                   || (tiled && planar == PLANARCONFIG_SEPARATE && samples > 1)
                                   || (tiled && bits == 8 && samples == 2 && grey)
                                   || (photometric == PHOTOMETRIC_PALETTE && bits == 2 && samples == 1);
        std::uint32_t tileWidth = 0;
        std::uint32_t tileHeight = 0;
        if (tiled && TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) == 1
            && TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight) == 1 && tileWidth != 0 && tileHeight != 0) {
            image.tileWidth = tileWidth;
            image.tileHeight = tileHeight;
        }
        // Layouts on which FreeImage's loader aborts the process (a failed
        // assertion, or worse) rather than failing.
        if (bits < 8 && (samples > 1 || planar == PLANARCONFIG_SEPARATE)) {
            image.refusal = "it declares " + std::to_string(samples) + " samples of " + std::to_string(bits)
                            + " bits per pixel" + (planar == PLANARCONFIG_SEPARATE ? " in separate planes" : "")
                            + ", a layout that is not read";
            return image;
        }
        if (photometric == PHOTOMETRIC_SEPARATED && sampleFormat == SAMPLEFORMAT_IEEEFP) {
            image.refusal = "it declares floating-point CMYK samples, a layout that is not read";
            return image;
        }
        if (photometric == PHOTOMETRIC_SEPARATED && samples < 4) {
            image.refusal = "it declares " + std::to_string(samples)
                            + " CMYK samples per pixel, fewer than the four inks, a layout that is not read";
            return image;
        }
        // FreeImage allocates the image before libtiff finds it has no codec
        // for the data.
        if (TIFFIsCODECConfigured(compression) == 0) {
            image.refusal = "its TIFF data are in a compression (" + std::to_string(compression)
                            + ") that no decoder here reads";
            return image;
        }
        if (compression != COMPRESSION_NONE && largestRatio(compression) == 0 && compression != COMPRESSION_ZSTD
            && compression != COMPRESSION_LZMA && compression != COMPRESSION_JPEG && faxLeastRowBits(compression) == 0)
            return image; // no bound: the limit on decoded images covers those
        if (compression == COMPRESSION_JPEG)
            readSubsampling(tiff, photometric, planar);
        if (!readSegments(tiff, tiled))
            return broken();
        if (compression == COMPRESSION_NONE) {
            // Uncompressed tiles are stored whole, also where they reach past
            // the image.
            for (std::uint64_t i = 0; i < count; ++i)
                image.leastFileSize = saturatingAdd(image.leastFileSize, segment(i).decodedBytes);
            return image;
        }
        if (const std::uint64_t ratio = largestRatio(compression); ratio != 0) {
            std::uint64_t neededBytes = 0;
            std::uint64_t dataBytes = 0;
            for (std::uint64_t i = 0; i < count; ++i) {
                const Segment each = segment(i);
                neededBytes = saturatingAdd(neededBytes, ceilDiv(each.decodedBytes, ratio));
                dataBytes = saturatingAdd(dataBytes, each.storedBytes);
            }
            // Tiles may be larger than the image; the check of each names them.
            if (neededBytes > dataBytes && !tiled) {
                image.leastFileSize = saturatingAdd(file.size() - std::min(file.size(), dataBytes), neededBytes);
                return image;
            }
        }
        const bool walked =
            compression == COMPRESSION_JPEG || compression == COMPRESSION_ZSTD || compression == COMPRESSION_LZMA;
        if (walked && !distinctDataFitTheFile())
            return image;
        // A strip or tile stored once for several (as writers that share
        // identical tiles store them) is walked once for its extent.
        std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>> passed;
        for (std::uint64_t i = 0; i < count && image.refusal.empty(); ++i) {
            const Segment each = segment(i);
            const auto [width, height] = segmentExtent(i);
            const auto key = std::make_tuple(each.offset, each.storedBytes, width, height);
            if (walked && passed.count(key) != 0)
                continue;
            checkSegment(compression, i);
            if (walked)
                passed.insert(key);
        }
        return image;
    }

private:
    static DeclaredImage broken()
    {
        DeclaredImage image;
        image.broken = true;
        return image;
    }

    // Where the strips or tiles lie and how many bytes each decodes to;
    // libtiff sizes them itself, subsampled chroma included.
    bool readSegments(TIFF* tiff, bool tiled)
    {
        count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        if (count == 0 || TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) != 1
            || TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) != 1
            || offsets == nullptr || sizes == nullptr)
            return false;
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        stripRows = std::max<std::uint64_t>(std::min<std::uint64_t>(rowsPerStrip, image.height), 1);
        stripsPerPlane = ceilDiv(image.height, stripRows);
        fullBytes = tiled ? TIFFTileSize64(tiff) : TIFFVStripSize64(tiff, std::uint32_t(stripRows));
        const std::uint64_t lastRows = image.height - (stripsPerPlane - 1) * stripRows;
        lastStripBytes = tiled ? fullBytes : TIFFVStripSize64(tiff, std::uint32_t(lastRows));
        if (fullBytes == 0 || lastStripBytes == 0)
            return false;
        if (tiled)
            segmentsText = "in tiles of " + std::to_string(image.tileWidth) + " x " + std::to_string(image.tileHeight)
                           + " pixels";
        else
            segmentsText = "in strips of " + std::to_string(stripRows) + " rows";
        segmentName = tiled ? "tile " : "strip ";
        return true;
    }

    // libtiff decodes the chroma planes of subsampled YCbCr in separate
    // planes at their own, smaller extent.
    void readSubsampling(TIFF* tiff, std::uint16_t photometric, std::uint16_t planar)
    {
        separatePlanes = planar == PLANARCONFIG_SEPARATE;
        if (photometric != PHOTOMETRIC_YCBCR)
            return;
        std::uint16_t horizontal = 2;
        std::uint16_t vertical = 2;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
        chromaHorizontal = std::max<std::uint16_t>(horizontal, 1);
        chromaVertical = std::max<std::uint16_t>(vertical, 1);
    }

    // The extent libtiff decodes a strip or tile into.
    std::pair<std::uint64_t, std::uint64_t> segmentExtent(std::uint64_t i) const
    {
        std::uint64_t width = image.tileWidth != 0 ? image.tileWidth : image.width;
        std::uint64_t height = image.tileWidth != 0 ? image.tileHeight
                               : i % stripsPerPlane == stripsPerPlane - 1
                                   ? image.height - (stripsPerPlane - 1) * stripRows
                                   : stripRows;
        const std::uint64_t perPlane = image.tileWidth != 0 ? count / std::max<std::uint64_t>(samplesPerPixel, 1)
                                                             : stripsPerPlane;
        if (separatePlanes && perPlane != 0 && i >= perPlane) {
            width = ceilDiv(width, chromaHorizontal);
            height = ceilDiv(height, chromaVertical);
        }
        return {width, height};
    }

    Segment segment(std::uint64_t i) const
    {
        Segment segment;
        segment.offset = offsets[i];
        segment.storedBytes = offsets[i] < file.size() ? std::min(sizes[i], file.size() - offsets[i]) : 0;
        // The last strip of each plane may be short.
        segment.decodedBytes = i % stripsPerPlane == stripsPerPlane - 1 ? lastStripBytes : fullBytes;
        return segment;
    }

    // The walks read every byte of their strip or tile: strips that overlap
    // would cost the square of the file's size. Sound strips and tiles lie
    // apart, or are one stored once for several.
    bool distinctDataFitTheFile()
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;
        windows.reserve(std::size_t(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            const Segment each = segment(i);
            windows.emplace_back(each.offset, each.storedBytes);
        }
        std::sort(windows.begin(), windows.end());
        windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
        std::uint64_t total = 0;
        for (const auto& window : windows)
            total = saturatingAdd(total, window.second);
        if (total <= file.size())
            return true;
        image.refusal = "it declares " + std::to_string(image.width) + " x " + std::to_string(image.height)
                        + " pixels of " + std::to_string(image.bitsPerPixel) + " bits " + segmentsText
                        + ", but the data of its " + (segmentName == "tile " ? "tiles" : "strips") + " add up to "
                        + std::to_string(total) + " bytes in a file of " + std::to_string(file.size()) + " bytes"
                        + ": they overlap";
        return false;
    }

    // "it declares ... pixels ..., but strip 3 holds 20 bytes", for refusals.
    std::string holding(std::uint64_t i, const Segment& each) const
    {
        return "it declares " + std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels of "
               + std::to_string(image.bitsPerPixel) + " bits " + segmentsText + ", but " + segmentName
               + std::to_string(i) + " holds " + std::to_string(each.storedBytes) + " bytes";
    }

    // A strip or tile that cannot decode to its size is refused before
    // libtiff allocates that size for it.
    void checkSegment(std::uint16_t compression, std::uint64_t i)
    {
        const Segment each = segment(i);
        if (compression == COMPRESSION_JPEG) {
            checkJpegSegment(i, each);
            return;
        }
        if (const std::uint64_t rowBits = faxLeastRowBits(compression); rowBits != 0) {
            // The decoders fill the rows past the end of the data and only
            // warn of it.
            const std::uint64_t rows = segmentExtent(i).second;
            if (saturatingMultiply(each.storedBytes, 8) / rowBits < rows)
                image.refusal = holding(i, each) + " of " + codecName(compression) + " data, which code at most "
                                + std::to_string(each.storedBytes * 8 / rowBits) + " of the " + std::to_string(rows)
                                + " rows it takes";
            return;
        }
        std::optional<std::uint64_t> bound;
        if (compression == COMPRESSION_ZSTD)
            bound = zstdDecodedBound(file, each.offset, each.storedBytes, each.decodedBytes);
        else if (compression == COMPRESSION_LZMA)
            bound = lzmaDecodedBound(file, each.offset, each.storedBytes, each.decodedBytes);
        else
            bound = saturatingMultiply(each.storedBytes, largestRatio(compression));
        if (bound && *bound >= each.decodedBytes)
            return;
        const std::string start = holding(i, each);
        if (!bound)
            image.refusal = start + " that are no " + codecName(compression) + " data";
        else
            image.refusal = start + " of " + codecName(compression) + " data, which decode to at most "
                            + std::to_string(*bound) + " of the " + std::to_string(each.decodedBytes)
                            + " bytes it takes";
    }

    // A JPEG strip or tile is walked as a JPEG file is, its scans measured
    // against the extent libtiff decodes it into. The JPEGTables hold no
    // marker the walk counts: libjpeg starts each strip afresh at its start
    // of image, and libtiff refuses tables that hold a frame.
    void checkJpegSegment(std::uint64_t i, const Segment& each)
    {
        const std::string start = holding(i, each);
        const auto [width, height] = segmentExtent(i);
        const DeclaredImage jpeg
            = jpegSegmentDeclared(file, each.offset, each.storedBytes, width, height, start + " of JPEG data");
        if (jpeg.broken)
            image.refusal = start + " that are no JPEG data";
        else
            image.refusal = jpeg.refusal;
        image.decoderBytes = std::max(image.decoderBytes, jpeg.decoderBytes);
    }

    const FileBytes& file;
    TiffFile tiffFile;
    DeclaredImage image;
    std::uint64_t count = 0;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* sizes = nullptr;
    std::uint64_t stripRows = 1;
    std::uint64_t stripsPerPlane = 1;
    std::uint64_t fullBytes = 0;
    std::uint64_t lastStripBytes = 0;
    std::uint64_t samplesPerPixel = 1;
    bool separatePlanes = false;
    std::uint64_t chromaHorizontal = 1;
    std::uint64_t chromaVertical = 1;
    std::string segmentsText;
    std::string segmentName;
};

} // namespace

DeclaredImage tiffDeclaredImage(const FileBytes& file)
{
    return TiffReader(file).declared();
}

} // namespace KELMIRO::utils::detail
