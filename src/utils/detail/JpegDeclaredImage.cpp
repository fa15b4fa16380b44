#include "utils/detail/JpegDeclaredImage.h"

#include "vk/base/SaturatingArithmetic.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::utils::detail {

namespace {
namespace jpeg {

// More scans than any encoder writes for one image (see Walk::measure).
constexpr std::uint64_t maximumScans = 100;

using vk::saturatingAdd;
using vk::saturatingMultiply;

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) noexcept
{
    return a / b + (a % b != 0);
}

std::uint64_t roundUp(std::uint64_t a, std::uint64_t b) noexcept
{
    return saturatingMultiply(ceilDiv(a, b), b);
}

// A window of the file (the whole file, or a TIFF's strip or tile), read
// through a block kept in memory: a scan's coded data are searched for
// markers byte by byte, megabytes of them. Positions are the window's.
class Window
{
public:
    Window(const FileBytes& file, std::uint64_t offset, std::uint64_t size)
        : file(file)
        , offset(std::min(offset, file.size()))
        , windowSize(std::min(size, file.size() - this->offset))
    {
    }

    std::uint64_t size() const noexcept { return windowSize; }
    // A read of the file itself failed (not its end).
    bool failed() const noexcept { return readFailed; }

    std::optional<unsigned> byte(std::uint64_t at)
    {
        if (!hold(at))
            return std::nullopt;
        return block[std::size_t(at - blockAt)];
    }

    std::optional<unsigned> big16(std::uint64_t at)
    {
        const auto high = byte(at);
        const auto low = byte(at + 1);
        if (!high || !low)
            return std::nullopt;
        return *high << 8 | *low;
    }

    // Where the next 0xFF byte at or after `at` is; the window's size when none is.
    std::uint64_t nextFF(std::uint64_t at)
    {
        while (hold(at)) {
            const unsigned char* start = block.data() + (at - blockAt);
            const std::size_t left = block.size() - std::size_t(at - blockAt);
            if (const void* found = std::memchr(start, 0xFF, left))
                return at + std::uint64_t(static_cast<const unsigned char*>(found) - start);
            at += left;
        }
        return windowSize;
    }

private:
    static constexpr std::size_t blockSize = 1024 * 1024;

    bool hold(std::uint64_t at)
    {
        if (at >= windowSize || readFailed)
            return false;
        if (at >= blockAt && at - blockAt < block.size())
            return true;
        block.resize(std::size_t(std::min<std::uint64_t>(blockSize, windowSize - at)));
        blockAt = at;
        if (!file.read(offset + at, block.data(), block.size())) {
            readFailed = true;
            block.clear();
            return false;
        }
        return true;
    }

    const FileBytes& file;
    std::uint64_t offset;
    std::uint64_t windowSize;
    std::vector<unsigned char> block;
    std::uint64_t blockAt = 0;
    bool readFailed = false;
};

struct Component
{
    unsigned id = 0;
    unsigned horizontal = 1;
    unsigned vertical = 1;
};

struct Frame
{
    bool progressive = false;
    bool arithmetic = false;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<Component> components;
    unsigned maxHorizontal = 1;
    unsigned maxVertical = 1;

    // Blocks of component `c` across and down, as a non-interleaved scan
    // codes them.
    std::uint64_t blocksAcross(const Component& c) const
    {
        return ceilDiv(saturatingMultiply(width, c.horizontal), 8 * std::uint64_t(maxHorizontal));
    }
    std::uint64_t blocksDown(const Component& c) const
    {
        return ceilDiv(saturatingMultiply(height, c.vertical), 8 * std::uint64_t(maxVertical));
    }

    // libjpeg keeps 64 coefficients of 16 bits for every block of every
    // component, its rows and columns of blocks padded to whole MCUs.
    std::uint64_t coefficientBytes() const
    {
        std::uint64_t bytes = 0;
        for (const Component& c : components)
            bytes = saturatingAdd(bytes,
                                  saturatingMultiply(saturatingMultiply(roundUp(blocksAcross(c), c.horizontal),
                                                                        roundUp(blocksDown(c), c.vertical)),
                                                     64 * 2));
        return bytes;
    }

    std::uint64_t bitsPerPixel() const
    {
        // FreeImage turns four components (CMYK, YCCK) into RGB.
        return components.size() == 4 ? 24 : 8 * components.size();
    }
};

struct Scan
{
    std::vector<std::size_t> components; // indices into the frame's
    unsigned spectralStart = 0;
    unsigned spectralEnd = 63;
    unsigned approximationHigh = 0;
    unsigned approximationLow = 0;
};

// The least coded bits of `blocks` blocks of one restart interval of a
// scan. With Huffman coding every code is at least one bit long: a
// sequential block codes its DC difference and at least one AC symbol (an
// end of block, or the 63rd coefficient), a progressive DC scan one code or
// one correction bit per block, and a progressive AC scan covers a run of
// n blocks (up to 32767) with one end-of-band code and floor(log2 n) extra
// bits; longer runs cost least split into runs of 32767.
// The arithmetic coder codes a long run of likely decisions as zero bits,
// which the encoder drops at the end of each interval, so a flat image
// needs no coded data at all: its scans have no bound beyond their markers.
std::uint64_t leastBits(const Frame& frame, const Scan& scan, std::uint64_t blocks)
{
    if (frame.arithmetic)
        return 0;
    if (!frame.progressive)
        return saturatingMultiply(blocks, 2);
    if (scan.spectralStart == 0)
        return blocks;
    const std::uint64_t rest = blocks % 32767;
    return saturatingAdd(saturatingMultiply(blocks / 32767, 15),
                         rest == 0 ? 0 : 1 + std::uint64_t(std::bit_width(rest) - 1));
}

// The least bytes between the scan's header and the marker that ends it:
// each restart interval is padded to whole bytes and followed by a restart
// marker of two.
std::uint64_t leastScanBytes(const Frame& frame, const Scan& scan, std::uint64_t restartInterval)
{
    std::uint64_t mcus = 0;
    std::uint64_t blocksPerMcu = 0;
    if (scan.components.size() == 1) {
        const Component& c = frame.components[scan.components[0]];
        mcus = saturatingMultiply(frame.blocksAcross(c), frame.blocksDown(c));
        blocksPerMcu = 1;
    } else {
        mcus = saturatingMultiply(ceilDiv(frame.width, 8 * std::uint64_t(frame.maxHorizontal)),
                                  ceilDiv(frame.height, 8 * std::uint64_t(frame.maxVertical)));
        for (const std::size_t i : scan.components)
            blocksPerMcu += std::uint64_t(frame.components[i].horizontal) * frame.components[i].vertical;
    }
    const auto intervalBytes = [&](std::uint64_t intervalMcus) {
        return ceilDiv(leastBits(frame, scan, saturatingMultiply(intervalMcus, blocksPerMcu)), 8);
    };
    if (restartInterval == 0 || restartInterval >= mcus)
        return intervalBytes(mcus);
    const std::uint64_t full = mcus / restartInterval;
    const std::uint64_t rest = mcus % restartInterval;
    const std::uint64_t intervals = full + (rest != 0);
    return saturatingAdd(
        saturatingAdd(saturatingMultiply(full, intervalBytes(restartInterval)), rest != 0 ? intervalBytes(rest) : 0),
        saturatingMultiply(intervals - 1, 2));
}

std::string band(const Scan& scan)
{
    if (scan.spectralStart == scan.spectralEnd)
        return "coefficient " + std::to_string(scan.spectralStart);
    return "coefficients " + std::to_string(scan.spectralStart) + " to " + std::to_string(scan.spectralEnd);
}

// Which bit of each coefficient of each component the scans so far sent
// last; -1 where none was sent.
class Progression
{
public:
    explicit Progression(std::size_t components)
        : sent(components)
    {
        for (auto& c : sent)
            c.fill(-1);
    }

    // Empty when the scan continues the progression; otherwise why not, as
    // the end of a sentence "but its scan N ...". A first scan of a band
    // sends it once; each refinement sends the next lower bit of what an
    // earlier scan sent; AC coefficients follow their component's DC.
    std::string add(const Scan& scan)
    {
        const unsigned high = scan.approximationHigh;
        const unsigned low = scan.approximationLow;
        for (const std::size_t c : scan.components) {
            const std::string what = band(scan) + " of component " + std::to_string(c + 1);
            if (scan.spectralStart > 0 && sent[c][0] < 0)
                return "sends " + what + " before its DC coefficients";
            for (unsigned k = scan.spectralStart; k <= scan.spectralEnd; ++k) {
                const int before = sent[c][k];
                if (high == 0 && before >= 0)
                    return "sends " + what + " a second time";
                if (high != 0 && before < 0)
                    return "refines " + what + ", which no scan before it sent";
                if (high != 0 && (unsigned(before) != high || low + 1 != high))
                    return "refines " + what + " from bit " + std::to_string(high) + " to bit " + std::to_string(low)
                        + ", where the scans before it left them at bit " + std::to_string(before);
            }
        }
        for (const std::size_t c : scan.components)
            for (unsigned k = scan.spectralStart; k <= scan.spectralEnd; ++k)
                sent[c][k] = int(low);
        return {};
    }

private:
    std::vector<std::array<int, 64>> sent;
};

DeclaredImage broken()
{
    DeclaredImage image;
    image.broken = true;
    return image;
}

// What a JPEG stream inside another file must cover: the extent its
// container decodes it into, whatever its frame says, and the start of the
// refusals, which name the container's part.
struct Segment
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string subject;
};

class Walk
{
public:
    Walk(Window window, std::optional<Segment> segment = std::nullopt)
        : file(std::move(window))
        , segment(std::move(segment))
    {
    }

    DeclaredImage declared()
    {
        if (file.byte(0) != 0xFFu || file.byte(1) != 0xD8u)
            return broken();
        std::uint64_t at = 2;
        for (;;) {
            // libjpeg skips what stands between segments up to the next
            // 0xFF, and fill bytes before a marker.
            at = file.nextFF(at);
            while (file.byte(at + 1) == 0xFFu)
                ++at;
            const std::optional<unsigned> marker = file.byte(at + 1);
            if (!marker)
                break; // the file ends without its end marker
            at += 2;
            if (*marker == 0xD9)
                break;
            if (*marker == 0xD8)
                return broken(); // a second start of image
            if (*marker == 0x00 || *marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7))
                continue; // no segment follows
            const std::optional<unsigned> length = file.big16(at);
            if (!length || *length < 2 || at + *length > file.size())
                return broken();
            const std::uint64_t body = at + 2;
            const std::uint64_t bodyLength = *length - 2;
            at += *length;
            if (isFrameMarker(*marker)) {
                if (frame || !readFrame(*marker, body, bodyLength))
                    return broken();
                if (!decodable || !refusal.empty())
                    return result(); // the decoder refuses these before it allocates
            } else if (*marker == 0xDD) {
                const auto interval = file.big16(body);
                if (bodyLength != 2 || !interval)
                    return broken();
                restartInterval = *interval;
            } else if (*marker == 0xDA) {
                Scan scan;
                if (!frame || !readScan(body, bodyLength, scan))
                    return broken();
                at = endOfScan(at);
                if (file.failed() || !measure(scan, at - body - bodyLength))
                    return broken();
                if (!refusal.empty())
                    return result();
            }
        }
        if (!frame || scans == 0 || file.failed())
            return broken();
        return result();
    }

private:
    static bool isFrameMarker(unsigned marker)
    {
        return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    }

    DeclaredImage result() const
    {
        DeclaredImage image;
        image.extentKnown = true;
        image.width = frame->width;
        image.height = frame->height;
        image.bitsPerPixel = frame->bitsPerPixel();
        image.decoderBytes = decoderBytes;
        image.refusal = refusal;
        return image;
    }

    std::string declaredPixels() const
    {
        return "it declares " + std::to_string(frame->width) + " x " + std::to_string(frame->height) + " pixels";
    }

    bool readFrame(unsigned marker, std::uint64_t body, std::uint64_t length)
    {
        const auto height = file.big16(body + 1);
        const auto width = file.big16(body + 3);
        const auto count = file.byte(body + 5);
        // libjpeg refuses an empty extent (a height set by a later DNL
        // marker included), more than 65500 pixels a side and more than 10
        // components.
        if (!height || !width || !count || *height == 0 || *width == 0 || *height > 65500 || *width > 65500
            || *count == 0 || *count > 10 || length != 6 + 3 * std::uint64_t(*count))
            return false;
        // libtiff decodes a smaller frame with a warning only and leaves the
        // rest of its extent as its buffer held it.
        if (segment && (*width < segment->width || *height < segment->height))
            refusal = segment->subject + ", whose frame declares " + std::to_string(*width) + " x "
                      + std::to_string(*height) + " pixels, fewer than the " + std::to_string(segment->width) + " x "
                      + std::to_string(segment->height) + " it is decoded into";
        Frame f;
        // The container decodes the stream into its extent: the blocks of a
        // larger frame are decoded too.
        f.width = std::max<std::uint64_t>(*width, segment ? segment->width : 0);
        f.height = std::max<std::uint64_t>(*height, segment ? segment->height : 0);
        f.progressive = marker == 0xC2 || marker == 0xCA;
        f.arithmetic = marker >= 0xC8;
        for (unsigned i = 0; i < *count; ++i) {
            const auto id = file.byte(body + 6 + 3 * i);
            const auto sampling = file.byte(body + 7 + 3 * i);
            if (!id || !sampling)
                return false;
            Component c{*id, *sampling >> 4, *sampling & 15};
            if (c.horizontal < 1 || c.horizontal > 4 || c.vertical < 1 || c.vertical > 4)
                return false;
            f.maxHorizontal = std::max(f.maxHorizontal, c.horizontal);
            f.maxVertical = std::max(f.maxVertical, c.vertical);
            f.components.push_back(c);
        }
        // Baseline, extended and progressive DCT, Huffman or arithmetic; the
        // lossless and hierarchical processes have no blocks to bound.
        decodable = marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
        progression.emplace(f.components.size());
        frame = std::move(f);
        return true;
    }

    bool readScan(std::uint64_t body, std::uint64_t length, Scan& scan)
    {
        const auto count = file.byte(body);
        if (!count || *count < 1 || *count > 4 || length != 4 + 2 * std::uint64_t(*count))
            return false;
        for (unsigned i = 0; i < *count; ++i) {
            const auto id = file.byte(body + 1 + 2 * i);
            if (!id)
                return false;
            const auto found = std::find_if(frame->components.begin(), frame->components.end(),
                                            [&](const Component& c) { return c.id == *id; });
            if (found == frame->components.end())
                return false;
            const std::size_t index = std::size_t(found - frame->components.begin());
            if (std::find(scan.components.begin(), scan.components.end(), index) != scan.components.end())
                return false;
            scan.components.push_back(index);
        }
        const auto start = file.byte(body + 1 + 2 * *count);
        const auto end = file.byte(body + 2 + 2 * *count);
        const auto approximation = file.byte(body + 3 + 2 * *count);
        if (!start || !end || !approximation)
            return false;
        scan.spectralStart = *start;
        scan.spectralEnd = *end;
        scan.approximationHigh = *approximation >> 4;
        scan.approximationLow = *approximation & 15;
        if (!frame->progressive)
            return true; // libjpeg decodes a sequential scan whole whatever these say
        // What libjpeg refuses as a bad progression.
        if (scan.spectralStart == 0)
            return scan.spectralEnd == 0 && scan.approximationHigh <= 13 && scan.approximationLow <= 13;
        return scan.spectralEnd >= scan.spectralStart && scan.spectralEnd <= 63 && scan.components.size() == 1
            && scan.approximationHigh <= 13 && scan.approximationLow <= 13;
    }

    // Where the coded data starting at `at` end: at the first marker other
    // than a restart marker, a stuffed zero standing for a data byte 0xFF.
    std::uint64_t endOfScan(std::uint64_t at)
    {
        for (;;) {
            const std::uint64_t ff = file.nextFF(at);
            std::uint64_t next = ff + 1;
            while (file.byte(next) == 0xFFu)
                ++next;
            const std::optional<unsigned> code = file.byte(next);
            if (!code)
                return file.size();
            if (*code != 0x00 && (*code < 0xD0 || *code > 0xD7))
                return ff;
            at = next + 1;
        }
    }

    // False for a scan libjpeg refuses; a forged one leaves its reason.
    bool measure(const Scan& scan, std::uint64_t codedBytes)
    {
        ++scans;
        // Even a valid progression may take thousands of scans (a scan per
        // coefficient and bit), and the decoder passes over all blocks of
        // its components in each. Encoders send an image in a few: libjpeg's
        // standard progression takes at most 6 per component, 60 for the 10
        // components it allows at most.
        if (scans > maximumScans) {
            refusal = (segment ? segment->subject : declaredPixels()) + " in more than "
                + std::to_string(maximumScans) + " scans, more than any encoder writes for one image";
            return true;
        }
        if (scans == 1 && (frame->progressive || scan.components.size() < frame->components.size()))
            decoderBytes = frame->coefficientBytes();
        if (frame->progressive) {
            const std::string wrong = progression->add(scan);
            if (!wrong.empty()) {
                refusal = (segment ? segment->subject + ", whose scan " : declaredPixels() + ", but its scan ")
                    + std::to_string(scans) + " " + wrong;
                return true;
            }
        }
        const std::uint64_t least = leastScanBytes(*frame, scan, restartInterval);
        if (codedBytes < least && segment)
            refusal = segment->subject + ", whose scan " + std::to_string(scans) + " needs at least "
                + std::to_string(least) + " bytes of coded data for " + std::to_string(frame->width) + " x "
                + std::to_string(frame->height) + " pixels, but has " + std::to_string(codedBytes) + " bytes";
        else if (codedBytes < least)
            refusal = declaredPixels() + " of " + std::to_string(frame->bitsPerPixel()) + " bits, whose scan "
                + std::to_string(scans) + " needs at least " + std::to_string(least)
                + " bytes of coded data, but it has " + std::to_string(codedBytes) + " bytes";
        return true;
    }

    Window file;
    std::optional<Segment> segment;
    std::optional<Frame> frame;
    bool decodable = false;
    std::optional<Progression> progression;
    std::uint64_t restartInterval = 0;
    std::uint64_t scans = 0;
    std::uint64_t decoderBytes = 0;
    std::string refusal;
};

} // namespace jpeg
} // namespace

DeclaredImage jpegDeclaredImage(const FileBytes& file)
{
    return jpeg::Walk(jpeg::Window(file, 0, file.size())).declared();
}

DeclaredImage jpegSegmentDeclared(const FileBytes& file, std::uint64_t offset, std::uint64_t size,
                                  std::uint64_t width, std::uint64_t height, std::string subject)
{
    return jpeg::Walk(jpeg::Window(file, offset, size), jpeg::Segment{width, height, std::move(subject)}).declared();
}

} // namespace KELMIRO::utils::detail
