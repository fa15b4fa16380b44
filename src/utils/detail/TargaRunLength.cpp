/*
 * Steps from packet header to packet header, adding up the pixels covered, until the image is
 * covered or no whole packet is left in the file.
 */
#include "utils/detail/TargaRunLength.h"

#include "utils/detail/FileBytes.h"

#include <algorithm>

namespace KELMIRO::utils::detail {

TargaRunLength walkTargaRunLength(const FileBytes& file, std::uint64_t at, std::uint64_t pixelBytes,
                                  std::uint64_t pixels)
{
    const std::uint64_t fileSize = file.size();
    std::uint64_t covered = 0;
    while (covered < pixels && at < fileSize) {
        unsigned char header = 0;
        if (!file.read(at, &header, 1))
            break;
        const std::uint64_t count = std::uint64_t(header & 0x7F) + 1;
        // With two-byte pixels, header 0x82 takes 3 bytes and 0x01 takes 5.
        const std::uint64_t packetEnd = at + 1 + ((header & 0x80) != 0 ? pixelBytes : count * pixelBytes);
        // A packet cut short adds no pixels, and `at` stays on its header.
        if (packetEnd > fileSize)
            break;
        at = packetEnd;
        covered += count;
    }
    TargaRunLength walk;
    walk.complete = covered >= pixels;
    walk.end = at;
    walk.pixels = std::min(covered, pixels);
    return walk;
}

} // namespace KELMIRO::utils::detail
