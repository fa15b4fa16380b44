/*
 * Fills a buffer from a file piece by piece, reporting the position before each piece and the full
 * size once all are read.
 */
#include "ymf/core/detail/MemoryCopy.h"

#include "vk/base/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace ymf::detail {

CopyResult copyIntoMemory(int from, std::uint64_t size, unsigned attempt, char* memory) noexcept
{
    CopyResult result;
    for (std::uint64_t copied = 0; copied < size;) {
        copyProgress(attempt, copied);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, copyPieceSize));
        if (const int error = vk::readFully(from, copied, memory + copied, piece); error != 0) {
            // ENODATA is told as a cut, apart from real read errors; either way the pieces already
            // copied stay in `memory`.
            if (error == ENODATA)
                result.cut = true;
            else
                result.readError = error;
            return result;
        }
        copied += piece;
    }
    copyProgress(attempt, size);
    return result;
}

} // namespace ymf::detail
