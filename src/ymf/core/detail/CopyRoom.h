#pragma once

#include "vk/base/FileDescriptor.h"
#include "ymf/core/detail/FileExtents.h"
#include "ymf/core/detail/ImageMemory.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Room for a copy of a file on disk: an unnamed file that vanishes with the
// image, in "/var/tmp", else in the file's own folder, with room taken for
// the file's data before anything is written.
namespace ymf::detail {

// Room for a copy: an unnamed file, and the memory it holds where it lies on
// a tmpfs.
struct Room
{
    vk::FileDescriptor file;
    MemoryCharge memory;
    // Where the file system takes no room ahead, the file's folder: each
    // piece of the copy is judged and written in its file system's turn
    // (vk::writeWithinRoom). None where the room is held.
    vk::FileDescriptor unheldIn;
};

// An unnamed file in `folder`, read-write; -1 where none can be made there.
vk::FileDescriptor unnamedFileIn(const std::filesystem::path& folder) noexcept;

// The file-system hierarchy's folder for large temporary files.
std::filesystem::path largeTemporaryFolder();

// The reservation for a copy of the file named `path`, of `size` bytes with
// data in `extents`: in the system's folder for large temporary files, and
// only where that has no room in the file's own folder. Where the file
// system takes no room ahead, the room is judged now and again for each
// piece written, unless `mustReserve`. No file, errno set, where there is none.
Room reservedCopy(const std::string& path, std::uint64_t size, const std::vector<Extent>& extents,
                  bool mustReserve) noexcept;

// Whether a copy to disk that failed with `error` failed for want of room
// where it was to go: a full disk or quota, or a file too large for it.
bool lacksRoom(int error) noexcept;

// Whether it failed for want of a place: no room there, or a folder that is
// missing, that the process may not write, on a read-only mount, or without
// unnamed files. Another failure, such as a failing disk or no memory, is
// the copy's own.
bool findsNoPlace(int error) noexcept;

} // namespace ymf::detail
