#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

// The room a process takes on a disk it shares: copies of files being read
// and files written aside never take a file system below a tenth of it free,
// or 1 GiB free where that is less, so other readers, writers and programs
// keep room to work.
//
// A look at the free space is out of date as soon as another taker acts, so
// the takers of one file system take turns: within the process by a mutex,
// across processes by an flock on the file system's root folder, which any
// user may open and lock, whatever program takes room there. Each taking is
// judged and made within its turn, so no two takers pass the same look, and
// leaves a margin above the room kept free. It is allocated in steps of half
// the margin, since a file system may count an allocation's blocks twice while
// it makes it (ext4 does). A write where nothing can be taken ahead is judged
// in the turn and made after it: its bytes count as promised for the other
// takers of the process until it is done, and the process keeps the flock
// until then, since other processes cannot see the promise. A taker waits
// for its turn up to a bound (2 s) in all, the wait within the process
// included, whether one taker holds the turn that long or many takers ahead
// of it hold it in turn: the taking then goes ahead on its own, in those
// steps, each judged before it is taken.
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
    // room was judged, and nothing taken. What is written there is written
    // through writeWithinRoom.
    judgedOnly,
    // Too little room above what is kept free, or none at all (a read-only
    // file system, ENOSPC, EDQUOT).
    noRoom,
    // Another error, given in `error`.
    failed,
};

// Run within the taker's turn where the room is lacking, before any other
// taker of the file system looks at it: a taker that gives up gives back what
// it holds there, so the next one finds it.
using RoomLacking = std::function<void()>;

// Takes room for `ranges` of the file open for writing at `descriptor`, in the
// folder open at `folder` (which leads to its file system's root), where
// nothing is written yet. The file's size stays as it is: room past its end
// is held for writes to come. Where the room kept free would not hold, nothing
// is taken.
RoomTaking takeRoom(int folder, int descriptor, std::span<const ByteRange> ranges, int& error,
                    const RoomLacking& lacking = {}) noexcept;

// For a file whose room its file system takes no ahead (RoomTaking::
// judgedOnly): runs `write`, which writes `bytes` more to a file in the folder
// open at `folder`, once the room for them is judged in the file system's
// turn to leave the room kept free; the write runs after the turn, with its
// bytes promised until it returns. Its result (0, or an errno); ENOSPC where
// the room is lacking, and nothing written.
int writeWithinRoom(int folder, std::uint64_t bytes, const std::function<int()>& write,
                    const RoomLacking& lacking = {}) noexcept;

// Run between the first look at the room, taken before the turn, and the
// taking, with the number of the try (0), so a test can make takers meet
// there.
void setRoomTakingHookForTesting(std::function<void(unsigned attempt)> hook);

// Run within a taking after each of its steps is allocated, with the bytes
// it took so far, so a test can have another program write on the disk
// while the taking goes on.
void setRoomStepHookForTesting(std::function<void(std::uint64_t taken)> hook);

// How long a taker waits for a turn another taker holds, of this process or
// another, before it goes on alone; zero gives back the default.
void setRoomTurnWaitForTesting(std::chrono::milliseconds wait) noexcept;

} // namespace vk
