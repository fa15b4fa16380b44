#pragma once

#include "vk/filewriting/detail/NewFileNames.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace vk::detail {

// The room a write looks for in the places of the user's aside folder
// (AsideFolder.h), in turn: `bytes` more to take above the room each file
// system keeps free for others (vk/base/DiskRoom.h), on none of the file
// systems found without room before; and the places it found without, in
// the order it looked at them, for an error that says where it looked. One
// for each write: it also says how far the room of its file aside is taken.
struct AsideRoom
{
    std::uint64_t bytes = 0;
    std::vector<dev_t> fileSystemsWithout;
    std::vector<std::filesystem::path> lookedIn;
    // Where the room taken for the file aside ends, past its end where taken
    // ahead of the writes to come.
    std::uint64_t takenTo = 0;
    // The file's place takes no room ahead: each write is judged and made in
    // its file system's turn.
    bool judgedOnly = false;
    // The write found no place with room and gave back what it held, so
    // others that fit complete: it is refused.
    bool givenUp = false;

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

// The new file of a write made aside, as its writer holds it; keepRoomAside
// moves it, so the descriptors and the path are the writer's own.
struct FileAside
{
    int& descriptor;
    // The folder it is in.
    int& folder;
    std::filesystem::path& path;
    // The names of the target's writes, and the replaced file in its folder,
    // whose flags a file made for it takes.
    WriteFileNames names;
    const std::filesystem::path& replaced;
    int replacedFolder;
};

// Before `bytes` are written at `offset` (`failed` 0), or where such a write
// failed for want of room (ENOSPC, EDQUOT): takes the room in the file's
// place, a little ahead of the writes to come, else moves the content so far
// to the next place with room for it and the write, seeked to `offset`. The
// target is not touched before the content is whole. Where no place has the
// room, the write gives back what it holds in its turn, so writers that fit
// take it, and is refused. 0, or the errno the write fails with.
int keepRoomAside(FileAside& file, AsideRoom& room, std::uint64_t offset, std::uint64_t bytes, int failed) noexcept;

// Writes what is left of the `bytes` at `offset` through `write(descriptor)`
// (0, or an errno; it keeps track of what it wrote) with the room kept as
// keepRoomAside keeps it: where the place takes no room ahead, each write is
// judged and made in its file system's turn; where it fails for want of room,
// the rest goes to the file moved on. 0, or the errno the write fails with.
int writeAside(FileAside& file, AsideRoom& room, std::uint64_t offset, std::uint64_t bytes,
               const std::function<int(int descriptor)>& write) noexcept;

// Gives back the room taken ahead of the writes and not written, once the
// file open at `descriptor` is complete.
void giveBackRoomAhead(int descriptor) noexcept;

} // namespace vk::detail
