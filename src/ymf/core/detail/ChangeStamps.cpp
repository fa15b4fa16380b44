#include "ymf/core/detail/ChangeStamps.h"

#include <linux/magic.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>

namespace ymf::detail {

namespace {

// The coarse clock's tick, with which the kernel stamps; new kernels stamp
// finer where the time was asked since, never coarser.
std::chrono::nanoseconds coarseClockTick() noexcept
{
    timespec resolution{};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0)
        return std::chrono::milliseconds(10);
    return std::max<std::chrono::nanoseconds>(sinceEpoch(resolution), std::chrono::milliseconds(1));
}

} // namespace

std::chrono::nanoseconds sinceEpoch(const timespec& time) noexcept
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

ChangeStamps changeStampsOf(long fileSystemType, const struct stat& file) noexcept
{
    bool nanoseconds = false;
    switch (fileSystemType) {
    // ext2, ext3 and ext4 share the magic; 128-byte inodes keep seconds,
    // which shows as a change time without nanoseconds. One that has none by
    // chance only costs the byte check.
    case EXT4_SUPER_MAGIC: nanoseconds = file.st_ctim.tv_nsec != 0; break;
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: nanoseconds = true; break;
    default: break;
    }
    if (!nanoseconds)
        return {};
    return {true, coarseClockTick()};
}

void awaitWritesUnderWay(int descriptor) noexcept
{
    const off_t offset = ::lseek(descriptor, 0, SEEK_CUR);
    ::lseek(descriptor, 0, SEEK_HOLE);
    if (offset >= 0)
        ::lseek(descriptor, offset, SEEK_SET);
}

std::chrono::nanoseconds stampClockNow() noexcept
{
    timespec coarse{};
    timespec real{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    ::clock_gettime(CLOCK_REALTIME, &real);
    return std::min(sinceEpoch(coarse), sinceEpoch(real));
}

} // namespace ymf::detail
