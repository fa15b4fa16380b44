#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vk::detail {

// The room a write looks for in the places of the user's aside folder
// (AsideFolder.h), in turn: `bytes` more to take above the room each file
// system keeps free for others (vk/base/DiskRoom.h), on none of the file
// systems found without room before; and the places it found without, in
// the order it looked at them, for an error that says where it looked.
struct AsideRoom
{
    std::uint64_t bytes = 0;
    std::vector<dev_t> fileSystemsWithout;
    std::vector<std::filesystem::path> lookedIn;

    // The place at `path`, open at `descriptor`, lacks the room: a write
    // there failed for it (ENOSPC, EDQUOT), so its file system is passed
    // over from now on.
    void lacking(const std::filesystem::path& path, int descriptor);
    // The place at `path` was judged without the room.
    void judgedWithout(const std::filesystem::path& path);
};

// Whether the file system of the folder open at `descriptor` has the room:
// `bytes` more above what it keeps free, a file to make, and it is none of
// those found without room.
bool hasRoomFor(int descriptor, const AsideRoom& room) noexcept;

} // namespace vk::detail
