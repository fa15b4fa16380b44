#include "vk/base/DiskRoom.h"

#include "vk/base/TestingHook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace vk {

namespace {

constexpr unsigned takingAttempts = 5;

std::mutex takingMutex;
TestingHook<unsigned> takingHook;

bool judge(int descriptor, std::uint64_t bytes, int& error) noexcept
{
    struct statvfs fileSystem {};
    if (::fstatvfs(descriptor, &fileSystem) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return leavesRoomFree(fileSystem, bytes);
}

// Gives back what was allocated of the ranges; the file's size stays.
void giveBack(int descriptor, std::span<const ByteRange> ranges) noexcept
{
    for (const ByteRange& range : ranges)
        ::fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(range.offset),
                    static_cast<off_t>(range.length));
}

// A pause that differs between takers, so those that met go one after the
// other at the next try.
void pauseBeforeTry(unsigned attempt) noexcept
{
    thread_local std::minstd_rand random(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ static_cast<long>(::getpid())));
    const unsigned upTo = 4u << attempt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % upTo));
}

} // namespace

std::uint64_t roomKeptFree(const struct statvfs& fileSystem) noexcept
{
    const std::uint64_t total = static_cast<std::uint64_t>(fileSystem.f_blocks) * fileSystem.f_frsize;
    return std::min(total / 10, std::uint64_t(1) << 30);
}

bool leavesRoomFree(const struct statvfs& fileSystem, std::uint64_t bytes) noexcept
{
    if ((fileSystem.f_flag & ST_RDONLY) != 0)
        return false;
    const std::uint64_t free = static_cast<std::uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize;
    const std::uint64_t kept = roomKeptFree(fileSystem);
    return free >= kept && free - kept >= bytes;
}

RoomTaking takeRoom(int descriptor, std::span<const ByteRange> ranges, int& error) noexcept
{
    std::uint64_t bytes = 0;
    for (const ByteRange& range : ranges)
        bytes += range.length;
    for (unsigned attempt = 0; attempt < takingAttempts; ++attempt) {
        if (attempt > 0)
            pauseBeforeTry(attempt);
        const std::lock_guard lock(takingMutex);
        if (!judge(descriptor, bytes, error))
            return error != 0 ? RoomTaking::failed : RoomTaking::noRoom;
        takingHook(attempt);
        int refused = 0;
        for (const ByteRange& range : ranges) {
            if (::fallocate(descriptor, 0, static_cast<off_t>(range.offset), static_cast<off_t>(range.length)) != 0) {
                refused = errno;
                break;
            }
        }
        if (refused == EOPNOTSUPP)
            return RoomTaking::judgedOnly;
        if (refused != 0) {
            giveBack(descriptor, ranges);
            // Room that other takers hold for a moment comes free again.
            if (refused == ENOSPC || refused == EDQUOT)
                continue;
            if (refused == EFBIG || refused == EROFS)
                return RoomTaking::noRoom;
            error = refused;
            return RoomTaking::failed;
        }
        // What the ranges took is counted as taken now: the room left must
        // still be what is kept free.
        if (judge(descriptor, 0, error))
            return RoomTaking::taken;
        giveBack(descriptor, ranges);
        if (error != 0)
            return RoomTaking::failed;
    }
    error = 0;
    return RoomTaking::noRoom;
}

void setRoomTakingHookForTesting(std::function<void(unsigned attempt)> hook)
{
    takingHook.set(std::move(hook));
}

} // namespace vk
