#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <span>

// The room a process takes on a disk it shares: copies of files being read
// and files written aside never take a file system below a tenth of it free,
// or 1 GiB free where that is less, so other readers, writers and programs
// keep room to work.
namespace vk {

// The room left free for others on the file system `fileSystem` describes.
std::uint64_t roomKeptFree(const struct statvfs& fileSystem) noexcept;

// Whether `bytes` more can be taken from the file system while that room
// stays free; a read-only one has none to give.
bool leavesRoomFree(const struct statvfs& fileSystem, std::uint64_t bytes) noexcept;

struct ByteRange
{
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

enum class RoomTaking
{
    // Every range is allocated, and the room kept free still was once they were.
    taken,
    // The file system takes no room ahead (fallocate is not supported): the
    // room was judged, and nothing taken.
    judgedOnly,
    // Too little room above what is kept free, or none at all (a read-only
    // file system, ENOSPC, EDQUOT).
    noRoom,
    // Another error, given in `error`.
    failed,
};

// Takes room for `ranges` of the file open for writing at `descriptor`, its
// size already set and nothing written in the ranges yet. Readers and writers that take room at the same moment
// would each pass a look taken before: so the room is judged before the
// ranges are allocated and again once they are, and where the room kept free
// no longer holds (another process took its share meanwhile), the ranges are
// given back and the taking tried again after a short pause, a few times,
// before it finds no room. Within this process takings go one at a time, so
// they never undo each other.
RoomTaking takeRoom(int descriptor, std::span<const ByteRange> ranges, int& error) noexcept;

// Run between the first look at the room and the allocation, with the number
// of the try (from 0), so a test can make takers meet there.
void setRoomTakingHookForTesting(std::function<void(unsigned attempt)> hook);

} // namespace vk
