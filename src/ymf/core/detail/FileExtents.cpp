/*
 * Maps a file's data runs by alternating SEEK_DATA and SEEK_HOLE, which moves the descriptor's
 * file offset, and adds up their lengths.
 */
#include "ymf/core/detail/FileExtents.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ymf::detail {

bool dataExtents(int from, std::uint64_t size, std::vector<Extent>& extents) noexcept
{
    try {
        extents.clear();
        for (std::uint64_t at = 0; at < size;) {
            const off_t start = ::lseek(from, static_cast<off_t>(at), SEEK_DATA);
            // ENXIO means no data follows `at`: the rest is a hole, and the runs found so far are
            // complete.
            if (start < 0 && errno == ENXIO)
                break;
            const off_t end = start < 0 ? -1 : ::lseek(from, start, SEEK_HOLE);
            if (end < 0) {
                // Replaces any runs already found, so none is counted twice.
                extents.assign(1, {0, size});
                return true;
            }
            // With size 100 and data at 0-40 and 80-200, the runs are {0, 40} and {80, 20}.
            const std::uint64_t last = std::min<std::uint64_t>(static_cast<std::uint64_t>(end), size);
            if (static_cast<std::uint64_t>(start) >= last)
                break;
            extents.push_back({static_cast<std::uint64_t>(start), last - static_cast<std::uint64_t>(start)});
            at = last;
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::uint64_t dataBytes(const std::vector<Extent>& extents) noexcept
{
    std::uint64_t bytes = 0;
    for (const Extent& extent : extents)
        bytes += extent.length;
    return bytes;
}

} // namespace ymf::detail
