#pragma once

#include "ymf/core/detail/CopyRoom.h"
#include "ymf/core/detail/FileExtents.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A copy of a file's bytes, piece by piece, as every way of taking an image
// copies: into memory, to disk at the open, or at a lease's break.
namespace ymf::detail {

inline constexpr std::size_t copyPieceSize = std::size_t(4) << 20;

// How one copy ended.
struct CopyResult
{
    // The source ended early: it was cut while it was copied.
    bool cut = false;
    // A failed read of the source, which no other try mends.
    int readError = 0;
    // A failed write of a copy on disk, which another place may take.
    int writeError = 0;
};

// Tells the test's copy hook (StableFileImage::setCopyHookForTesting) that
// copy number `attempt` has copied `copied` bytes.
void copyProgress(unsigned attempt, std::uint64_t copied) noexcept;

// Copies the extents of `from` into the same places of the file of `to`,
// whose size is set already, so holes stay holes. Where its room is not
// held, each piece takes its room as it is written, and a piece without room
// fails the copy with ENOSPC.
CopyResult copyExtents(int from, const std::vector<Extent>& extents, std::uint64_t size, unsigned attempt,
                       const Room& to) noexcept;

} // namespace ymf::detail
