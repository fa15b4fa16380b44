#pragma once

#include <sys/stat.h>

#include <chrono>

// What a file's change time can tell about a change after a given moment.
//
// A change stamps the file's change time from the kernel's clock, cut to the
// file system's own step. Where that step is a nanosecond and the kernel
// that changes the file is the one asked (ext4 with large inodes, xfs,
// btrfs, f2fs, tmpfs), a change after a moment stamps a time past it once
// the last change lies one clock step before that moment: the time alone
// tells whether a copy saw the file hold still.
//
// Elsewhere it cannot. ext2/3/4 with 128-byte inodes keep whole seconds, vfat
// two seconds of local time (its change time is the creation time and never
// moves), exFAT ten milliseconds; NFS, SMB, FUSE and overlay may answer from
// attributes cached while another machine or program changes the file; and
// any file system not known here may do either. Even where the step is known
// (a second), a file whose last change is a second old is not trusted by its
// time alone: any step back of the clock (a correction, a time zone's change
// for vfat) stamps a later change with a second already seen, where a
// nanosecond stamp would need to repeat exactly. Waiting out a second would
// cost a recently changed file more than the byte check does, so such files
// always take it.
namespace ymf::detail {

struct ChangeStamps
{
    // Whether the change time alone tells a change after a moment.
    bool tell = false;
    // Where it does: the least time a change must lie before a moment for
    // every later change to stamp another time.
    std::chrono::nanoseconds step{0};
};

// What the stamps of `file`, on a file system of `fileSystemType` (statfs's
// f_type), tell.
ChangeStamps changeStampsOf(long fileSystemType, const struct stat& file) noexcept;

// Waits until a write under way on the file has landed. A write stamps the
// change time as it begins and lands its bytes afterwards, for as long as
// the kernel lets it (a writer held back for dirty pages: seconds), so the
// stamp of a write begun earlier tells nothing of its bytes. ext4, btrfs and
// tmpfs look for holes under the lock such a write holds; xfs reads under
// it anyway. The descriptor's offset is kept.
void awaitWritesUnderWay(int descriptor) noexcept;

// A stamp, or a clock's reading, as time since the epoch.
std::chrono::nanoseconds sinceEpoch(const timespec& time) noexcept;

// Now by the clock changes are stamped with: kernels before 6.13 stamp from
// the coarse clock, which lags the real one by up to a tick; the earlier of
// both is the moment no stamp taken after it can precede.
std::chrono::nanoseconds stampClockNow() noexcept;

} // namespace ymf::detail
