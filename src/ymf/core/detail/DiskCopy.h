#pragma once

#include "ymf/core/detail/CopyPieces.h"
#include "ymf/core/detail/CopyRoom.h"

#include <cstdint>
#include <string>

namespace ymf::detail {

// A copy on disk and how it ended.
struct DiskCopy
{
    CopyResult result;
    Room room;
};

// Whether the file's own file system shares blocks: its reflink is then an
// image of any size, with no room taken and no lease needed.
bool reflinks(int from, const std::string& path, std::uint64_t size) noexcept;

// Copy number `attempt` of the first `size` bytes of `from`, named `path`,
// to disk. A reflink shares the file's blocks and is as good as instant;
// where there is none, the copy of the file's data goes to the system's
// folder for large temporary files, and only where that has no room to the
// file's own folder. The room is taken before the copy, so a disk is never
// filled to find out that it has too little.
DiskCopy copyToDisk(int from, const std::string& path, std::uint64_t size, unsigned attempt) noexcept;

} // namespace ymf::detail
