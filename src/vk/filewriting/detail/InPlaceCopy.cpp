#include "vk/filewriting/detail/InPlaceCopy.h"

#include "vk/base/FileIo.h"
#include "vk/base/FileSystemType.h"
#include "vk/base/RegularFileOpening.h"
#include "vk/base/TestingHook.h"
#include "vk/filewriting/FileWriteError.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/detail/CopyMarks.h"
#include "vk/filewriting/detail/FileLocks.h"
#include "vk/filewriting/detail/KernelProtections.h"
#include "vk/filewriting/detail/NamedFiles.h"
#include "vk/filewriting/detail/NewFiles.h"
#include "vk/filewriting/detail/ReplacementWay.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vk {
namespace {

TestingHook<std::uint64_t> copyHook;
TestingHook<int(std::uint64_t)> diskHook;
TestingHook<int(std::uint64_t, bool)> writeHook;
TestingHook<int()> lastLookHook;

// The copies in place this process runs, for a stop that must let them end.
std::mutex copiesMutex;
std::list<InPlaceCopyProgress> copiesUnderWay;

class CopyUnderWay
{
public:
    CopyUnderWay(const std::filesystem::path& target, const std::filesystem::path& kept, std::uint64_t size)
    {
        std::lock_guard guard(copiesMutex);
        entry = copiesUnderWay.insert(copiesUnderWay.end(),
                                      InPlaceCopyProgress{target, kept, 0, size, std::chrono::steady_clock::now()});
    }
    ~CopyUnderWay()
    {
        std::lock_guard guard(copiesMutex);
        copiesUnderWay.erase(entry);
    }
    CopyUnderWay(const CopyUnderWay&) = delete;
    CopyUnderWay& operator=(const CopyUnderWay&) = delete;

    void progressed(std::uint64_t copied) noexcept
    {
        std::lock_guard guard(copiesMutex);
        entry->copied = copied;
        entry->lastProgress = std::chrono::steady_clock::now();
    }
    // The copy wrote zeros, or the disk took a range of what it wrote.
    void progressed() noexcept
    {
        std::lock_guard guard(copiesMutex);
        entry->lastProgress = std::chrono::steady_clock::now();
    }
    void reached(InPlaceCopyProgress::Stage stage) noexcept
    {
        std::lock_guard guard(copiesMutex);
        entry->stage = stage;
        entry->lastProgress = std::chrono::steady_clock::now();
    }

private:
    std::list<InPlaceCopyProgress>::iterator entry;
};

} // namespace

std::vector<InPlaceCopyProgress> inPlaceCopiesUnderWay()
{
    std::lock_guard guard(copiesMutex);
    return {copiesUnderWay.begin(), copiesUnderWay.end()};
}

void setInPlaceCopyHookForTesting(InPlaceCopyHook hook)
{
    copyHook.set(std::move(hook));
}

void setInPlaceCopyDiskHookForTesting(InPlaceCopyDiskHook hook)
{
    diskHook.set(std::move(hook));
}

void setInPlaceWriteHookForTesting(InPlaceWriteHook hook)
{
    writeHook.set(std::move(hook));
}

void setLastLookHookForTesting(LastLookHook hook)
{
    lastLookHook.set(std::move(hook));
}

namespace detail {

namespace {

[[noreturn]] void throwCopyError(const InPlaceCopy& copy, int error, TargetState state = TargetState::unchanged,
                                 const std::filesystem::path& kept = {})
{
    throw FileWriteError(copy.target, std::error_code(error, std::generic_category()), state, kept);
}

// Whether any extent of the file is shared with another file (a reflinked
// copy, a snapshot): overwriting it takes new disk, whatever was reserved.
bool hasSharedExtents(int descriptor) noexcept
{
    constexpr unsigned batch = 64;
    std::vector<char> buffer(sizeof(fiemap) + batch * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    std::uint64_t start = 0;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = batch;
        if (::ioctl(descriptor, FS_IOC_FIEMAP, map) != 0)
            return false;
        if (map->fm_mapped_extents == 0)
            return false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0)
                return true;
            if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0)
                return false;
            start = extent.fe_logical + extent.fe_length;
        }
    }
}

// Where a file system writes overwritten blocks anew (copy on write), a
// reservation covers only the blocks past the file's end, not the new copy
// of those it overwrites.
bool reservationGuaranteesRoom(int descriptor) noexcept
{
    if (fileSystemTypeOf(descriptor) == BTRFS_SUPER_MAGIC)
        return false;
    return !hasSharedExtents(descriptor);
}

enum class Room
{
    taken,
    // The file system cannot reserve without growing the file.
    toGrow,
};

// Takes the disk that the new content, as `content` says, needs in the file,
// now as `status` says, leaving its size and content as they are. 0, or the
// errno.
int takeRoom(int descriptor, const struct stat& status, const struct stat& content, Room& room) noexcept
{
    room = Room::taken;
    const off_t size = content.st_size;
    if (size == 0)
        return 0;
    if (!reservationGuaranteesRoom(descriptor)) {
        // Such a file system counts the new content's blocks once they are
        // committed.
        (void)::syncfs(descriptor);
        struct statvfs disk {};
        if (::fstatvfs(descriptor, &disk) != 0)
            return errno;
        // The new copy of every block, and what the file system's own
        // records of them take.
        const unsigned long long needed = static_cast<unsigned long long>(size)
                                          + static_cast<unsigned long long>(size) / 16 + (1ull << 20);
        // Blocks a file system lent the new content past its end, expecting
        // it to grow (xfs), come back once they are needed.
        const unsigned long long held = static_cast<unsigned long long>(content.st_blocks) * 512;
        const unsigned long long lent = held > static_cast<unsigned long long>(size) ? held - size : 0;
        const unsigned long long free = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize + lent;
        return free >= needed ? 0 : ENOSPC;
    }
    // Blocks the file has are overwritten where they are: only the part past
    // its end needs reserving. A file system that asks for free space for the
    // whole range (xfs) would refuse a file that is rewritten at its size on
    // a nearly full disk. A sparse file's holes need their blocks too.
    const bool sparse = static_cast<unsigned long long>(status.st_blocks) * 512
                        < static_cast<unsigned long long>(status.st_size);
    const off_t from = sparse ? 0 : std::min(status.st_size, size);
    if (from == size)
        return 0;
    while (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, from, size - from) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS) {
            room = Room::toGrow;
            return 0;
        }
        return errno;
    }
    return 0;
}

// Sends what a copy writes to the disk as it goes, a range at a time, and
// waits for the range before last, so that about two ranges are on their way:
// the final sync then has little left, and a slow disk's pace shows as
// progress, a range at a time, instead of as one sync at the end that
// outlasts a stop's patience. A range of 256 KiB keeps each wait within a
// stop's grace period on a disk that takes 50 kB/s, even one that is handed
// both ranges at once. Where the file system cannot write back a range, the
// final sync takes it all, as it would without this.
class WriteBack
{
public:
    static constexpr off_t range = 256 << 10;

    WriteBack(int descriptor, off_t from, CopyUnderWay& progress) noexcept
        : descriptor(descriptor), sent(from), waited(from), progress(progress)
    {
    }

    // The file is written up to `end`. 0, or the errno of a write-back that
    // failed: a later sync would not report it again.
    int written(off_t end) noexcept
    {
        while (ranged && end - sent >= range) {
            int error = send(sent + range);
            if (error == 0)
                error = waitFor(sent - range);
            if (error != 0)
                return error;
        }
        return 0;
    }

    // The file is written up to `end`: waits until the disk has it all.
    int finished(off_t end) noexcept
    {
        const int error = send(end);
        return error != 0 ? error : waitFor(end);
    }

    // The file, written whole up to `end`, on the disk. The sync reports what
    // a write left for later; closing adds nothing.
    int synced(off_t end) noexcept
    {
        if (const int error = finished(end); error != 0)
            return error;
        if (const int error = diskHook(static_cast<std::uint64_t>(end - waited)); error != 0)
            return error;
        return ::fsync(descriptor) == 0 ? 0 : errno;
    }

private:
    int send(off_t to) noexcept
    {
        if (!ranged || to <= sent)
            return 0;
        const int error = call(sent, to, SYNC_FILE_RANGE_WRITE);
        if (error == 0 && ranged)
            sent = to;
        return error;
    }

    int waitFor(off_t to) noexcept
    {
        while (ranged && waited < to) {
            const off_t next = std::min(waited + range, to);
            if (const int error
                = call(waited, next, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
                error != 0)
                return error;
            if (ranged) {
                waited = next;
                progress.progressed();
            }
        }
        return 0;
    }

    // 0 also where the file system cannot write back a range, which leaves
    // the rest to the final sync.
    int call(off_t from, off_t to, unsigned flags) noexcept
    {
        int error = 0;
        if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            error = diskHook(static_cast<std::uint64_t>(to - from));
        while (error == 0 && ::sync_file_range(descriptor, from, to - from, flags) != 0)
            if (errno != EINTR)
                error = errno;
        if (error == EINVAL || error == ESPIPE || error == ENOSYS) {
            ranged = false;
            return 0;
        }
        return error;
    }

    int descriptor;
    // Handed to the disk up to here, and taken by it up to here.
    off_t sent;
    off_t waited;
    bool ranged = true;
    CopyUnderWay& progress;
};

// Where the file system cannot reserve: the file grows to `to` bytes by
// zeros written past its end `from`, which takes the disk the copy needs
// there without touching the old content (nor reading it: the file may be
// open for writing only). 0, or the errno.
int growWithZeros(int descriptor, off_t from, off_t to, CopyUnderWay& progress) noexcept
{
    static const char zeros[1 << 16] = {};
    progress.reached(InPlaceCopyProgress::Stage::growing);
    WriteBack writeBack(descriptor, from, progress);
    for (off_t at = from; at < to;) {
        const std::size_t size = static_cast<std::size_t>(std::min<off_t>(to - at, sizeof zeros));
        if (const int error = writeHook(static_cast<std::uint64_t>(at), true); error != 0)
            return error;
        if (const int error = writeFully(descriptor, static_cast<std::uint64_t>(at), zeros, size); error != 0)
            return error;
        at += static_cast<off_t>(size);
        progress.progressed();
        if (const int error = writeBack.written(at); error != 0)
            return error;
    }
    return writeBack.finished(to);
}

// Copies and syncs the content. 0, or the errno of the first failed call;
// `changed` says whether the target was changed before it.
int copyContent(int from, int to, CopyUnderWay& progress, bool& changed) noexcept
{
    changed = false;
    std::vector<char> buffer;
    try {
        buffer.resize(1 << 20);
    } catch (...) {
        return ENOMEM;
    }
    progress.reached(InPlaceCopyProgress::Stage::copying);
    WriteBack writeBack(to, 0, progress);
    off_t offset = 0;
    for (;;) {
        copyHook(static_cast<std::uint64_t>(offset));
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        if (const int error = writeHook(static_cast<std::uint64_t>(offset), false); error != 0)
            return error;
        std::size_t written = 0;
        const int error = writeFully(to, static_cast<std::uint64_t>(offset), buffer.data(), static_cast<std::size_t>(got), &written);
        changed = changed || written > 0;
        if (error != 0)
            return error;
        offset += got;
        progress.progressed(static_cast<std::uint64_t>(offset));
        if (const int error = writeBack.written(offset); error != 0)
            return error;
    }
    changed = true;
    if (::ftruncate(to, offset) != 0)
        return errno;
    progress.reached(InPlaceCopyProgress::Stage::syncing);
    return writeBack.synced(offset);
}

} // namespace

namespace {

// The mode a write in place leaves a file of mode `mode`: the kernel drops
// its set-user-ID bit, and its set-group-ID bit where the group may run it.
mode_t afterWriteInPlace(mode_t mode) noexcept
{
    return mode & ~(S_ISUID | ((mode & S_IXGRP) != 0 ? S_ISGID : 0));
}

// Where the file cannot bear the copy's mark: gives the file, whose change
// time was `begun` when its kept copy was noted, a later one at once, since
// a write that completes it then removes the copy only where the file
// changed since (a disk cloned before has not), also where this copy is
// ended before its first byte, or writes it within the clock's tick. Its
// times are now's, as the copy's would be; a file system that keeps whole
// seconds may keep the time, and the copy.
void markChanged(int descriptor, const struct timespec& begun) noexcept
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    struct timespec now {};
    while (::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && !changedSince(now, begun)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only both times set to now need no more than the right to write the
    // file: the file may be another user's, written through its group.
    (void)::futimens(descriptor, nullptr);
}

} // namespace

bool copyInPlace(const InPlaceCopy& copy)
{
    // The lock is waited for through an open that breaks no reader's lease
    // (the Ymf reader leases what it reads, and HDF5 holds its shared flock
    // meanwhile): an open for writing would make the reader copy the whole
    // file, only to wait for its lock all the same. Reading first, where the
    // permissions allow it.
    std::error_code opened;
    const FileDescriptor locked = openReplacedFile(copy.target, copy.replaced, copy.folder, -1, copy.seen, opened);
    if (!locked) {
        if (pathGivenAnotherFile(opened))
            return false;
        throw FileWriteError(copy.target, opened);
    }
    const int access = ::fcntl(locked.get(), F_GETFL);
    if (access < 0)
        throwCopyError(copy, errno);
    // Held until the copy is synced: another writer, or HDF5 with the file
    // open, neither mixes its bytes in nor reads a file half written. NFS
    // takes an exclusive flock only on a file open for writing (EBADF); it
    // leases nothing to break.
    const auto waitForLock = [&](int descriptor) {
        return waitForFileLock(descriptor, true, copy.lockWait, copy.stopRequested);
    };
    int lockError = waitForLock(locked.get());
    FileDescriptor writable;
    if ((access & O_ACCMODE) == O_RDONLY && (lockError == 0 || lockError == EBADF)) {
        // The path may name another file by now: the write decides again.
        writable = openReplacedFile(copy.target, copy.replaced, copy.folder, O_WRONLY, copy.seen, opened);
        if (!writable) {
            if (pathGivenAnotherFile(opened))
                return false;
            throw FileWriteError(copy.target, opened);
        }
        if (lockError == EBADF)
            lockError = waitForLock(writable.get());
    }
    const FileDescriptor& replaced = writable ? writable : locked;
    if (lockError != 0) {
        if (lockError == EWOULDBLOCK)
            throw FileWriteError::heldByAnotherProgram(copy.target, lockHolderOf(replaced.get()));
        throwCopyError(copy, lockError);
    }
    // The open waited for a lease, and the lock for its holder: the path may
    // lead elsewhere by now (moved, replaced, removed, a link on the way
    // pointed elsewhere), and content written into this file would be found
    // under no name the write was asked for.
    if (!leadsTo(copy.target, copy.replaced, replaced.get(), copy.folder))
        return false;
    // Nor may it write a file its owner made read-only meanwhile.
    if (const int refused = writeRefusal(copy.replaced, copy.folder); refused != 0)
        throwCopyError(copy, refused);
    struct stat status {};
    struct stat content {};
    if (::fstat(replaced.get(), &status) != 0 || ::fstat(copy.content, &content) != 0)
        throwCopyError(copy, errno);
    // Without given permissions the file keeps its own, as they are now.
    CarriedAttributes attributes = copy.attributes;
    if (!attributes.mode)
        attributes.mode = status.st_mode & 07777;
    // Given at the end, to complete content only; a refusal then would leave
    // new content under the old permissions, so it is found out now. Set-ID
    // bits are given again in any case: a write in place drops them.
    const std::optional<mode_t> mode = attributes.modeFor(status);
    if (mode && ((status.st_mode & 07777) != *mode || (*mode & (S_ISUID | S_ISGID)) != 0) && !mayChangeMode(status))
        throwCopyError(copy, EPERM);
    // The new content on the disk first: it is counted in what is free, and
    // it becomes the journal below.
    if (::fsync(copy.content) != 0)
        throwCopyError(copy, errno);
    // A copy that changed no byte leaves the target as it found it: its
    // marks (below), and its modification and access times, which the
    // reservation, markChanged and the disk (zeros written and cut again, a
    // write btrfs refuses after taking the time) may have moved, so
    // that tools that compare times take it for the old file it is. Only the
    // file's owner, or root, may set them back.
    std::optional<std::vector<std::string>> found;
    std::string mark;
    const auto leaveAsFound = [&] {
        if (!mark.empty())
            (void)giveCopyMarks(replaced.get(), *found);
        struct stat now {};
        if (::fstat(replaced.get(), &now) != 0)
            return;
        const auto moved = [](const struct timespec& time, const struct timespec& was) {
            return time.tv_sec != was.tv_sec || time.tv_nsec != was.tv_nsec;
        };
        if (moved(now.st_mtim, status.st_mtim) || moved(now.st_atim, status.st_atim)) {
            const struct timespec times[2] = {status.st_atim, status.st_mtim};
            (void)::futimens(replaced.get(), times);
        }
    };
    const auto failUnchanged = [&](int error) {
        leaveAsFound();
        throwCopyError(copy, error);
    };
    Room room = Room::taken;
    if (const int error = takeRoom(replaced.get(), status, content, room); error != 0)
        failUnchanged(error);

    // From here on the target may change, and the new content is the only
    // whole version: it gets a name that no other write takes over.
    // Its note records how the target stood before the first byte, and the
    // mark the copy gives it: a later write removes it only for the file
    // that bears the mark, which a disk cloned from this one before the copy
    // holds without it. A copy ended between the mark and the note leaves a
    // mark no note records, which the next write that completes the file
    // removes.
    const std::optional<LastingIdentity> identity = lastingIdentityOf(replaced.get());
    struct stat begun {};
    if (::fstat(replaced.get(), &begun) != 0) {
        const int error = errno;
        failUnchanged(error);
    }
    found = copyMarksOf(replaced.get());
    if (found) {
        std::vector<std::string> marks = *found;
        marks.push_back(newCopyMark());
        if (!marks.back().empty() && giveCopyMarks(replaced.get(), marks) == 0)
            mark = marks.back();
    }
    const std::filesystem::path kept = keepNewContent(copy.names, *copy.contentPath, copy.content, identity,
                                                      begun.st_ctim, mark, copy.contentFolder);
    if (kept.empty()) {
        const int error = errno;
        leaveAsFound();
        if (error == ESTALE)
            throw FileWriteError(copy.target, newFileTakenError());
        throwCopyError(copy, error);
    }
    *copy.contentPath = kept;
    if (mark.empty())
        markChanged(replaced.get(), begun.st_ctim);
    CopyUnderWay progress(copy.target, kept, static_cast<std::uint64_t>(content.st_size));
    const auto atRisk = [&](int error) {
        copy.contentPath->clear();
        throwCopyError(copy, error, TargetState::incomplete, kept);
    };
    if (room == Room::toGrow) {
        if (const int error = growWithZeros(replaced.get(), status.st_size, content.st_size, progress); error != 0) {
            // Cut back, the old file is whole again.
            if (::ftruncate(replaced.get(), status.st_size) != 0)
                atRisk(error);
            failUnchanged(error);
        }
    }
    bool changed = false;
    if (const int error = copyContent(copy.content, replaced.get(), progress, changed); error != 0) {
        // A disk that filled meanwhile (btrfs takes new blocks for what is
        // overwritten) may refuse the first byte: the target is then as it
        // was, once the zeros it grew by are cut again.
        if (changed || (room == Room::toGrow && ::ftruncate(replaced.get(), status.st_size) != 0))
            atRisk(error);
        failUnchanged(error);
    }
    // A write in place drops set-ID bits; given ones come back. Any other
    // change of the mode since the copy began was the owner's, made during
    // the copy, and stands.
    struct stat written {};
    if (::fstat(replaced.get(), &written) != 0)
        written = status;
    const mode_t now = written.st_mode & 07777;
    const mode_t before = status.st_mode & 07777;
    const bool changedMeanwhile = now != before && now != afterWriteInPlace(before);
    if (mode && !changedMeanwhile && now != *mode && ::fchmod(replaced.get(), *mode) != 0) {
        const int refused = errno;
        // Its kept copy goes: the marks of earlier copies stay for the
        // write that completes the file.
        if (!mark.empty())
            (void)giveCopyMarks(replaced.get(), *found);
        throw FileWriteError(copy.target, std::error_code(refused, std::generic_category()),
                             TargetState::replacedWithoutPermissions);
    }
    // A name removed or given another file during the copy: the content
    // written is not where the write was asked to put it. A look that fails
    // leaves that open: the file written is whole, and so is the kept copy,
    // which stays.
    bool stillLeads = false;
    try {
        if (const int error = lastLookHook(); error != 0)
            throwCopyError(copy, error);
        stillLeads = leadsTo(copy.target, copy.replaced, replaced.get(), copy.folder);
    } catch (const FileWriteError& error) {
        copy.contentPath->clear();
        throw FileWriteError(copy.target, error.reason(), TargetState::writtenNameUnchecked, kept);
    } catch (...) {
        copy.contentPath->clear();
        throw;
    }
    // The file written is complete: the kept copies its marks tell go with
    // this write where it is the file at the path, and the marks with them.
    // Where the path leads elsewhere by now, it is not the file the write
    // completes, and keeps the marks of earlier copies for the one that does.
    if (found && (!found->empty() || !mark.empty()))
        (void)giveCopyMarks(replaced.get(), stillLeads ? std::vector<std::string>() : *found);
    if (!stillLeads)
        return false;
    if (copy.completed && identity)
        *copy.completed = CompletedFile{*identity, status.st_ctim, found};
    return true;
}

} // namespace detail
} // namespace vk
