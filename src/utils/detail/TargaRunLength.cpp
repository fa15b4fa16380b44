#include "utils/detail/TargaRunLength.h"

#include <algorithm>
#include <vector>

namespace KELMIRO::utils::detail {

TargaRunLength walkTargaRunLength(const ReadAt& read, std::uint64_t fileSize, std::uint64_t at,
                                  std::uint64_t pixelBytes, std::uint64_t pixels)
{
    constexpr std::size_t blockSize = std::size_t{1} << 20;
    std::vector<unsigned char> block;
    std::uint64_t blockAt = at;
    std::uint64_t covered = 0;
    while (covered < pixels && at < fileSize) {
        if (at >= blockAt + block.size()) {
            block.resize(std::size_t(std::min<std::uint64_t>(blockSize, fileSize - at)));
            blockAt = at;
            const std::size_t got = read(at, block.data(), block.size());
            block.resize(got);
            if (got == 0)
                break;
        }
        const unsigned char header = block[std::size_t(at - blockAt)];
        const std::uint64_t count = std::uint64_t(header & 0x7F) + 1;
        const std::uint64_t packetEnd = at + 1 + ((header & 0x80) != 0 ? pixelBytes : count * pixelBytes);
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
