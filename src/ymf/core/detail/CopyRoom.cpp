#include "ymf/core/detail/CopyRoom.h"

#include "vk/base/FileIo.h"
#include "ymf/core/detail/StableFileImage.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace ymf::detail {

namespace {

std::mutex largeTemporaryFolderMutex;
std::filesystem::path largeTemporaryFolderForTesting;

std::atomic<bool> reservationsAllowed{true};

// What one process may take of a file system's free room: never so much
// that less than a tenth of it, or 1 GiB, whichever is less, stays free, so
// copies leave room for other readers and other programs.
bool leavesRoomForOthers(const struct statvfs& room, std::uint64_t data) noexcept
{
    const std::uint64_t free = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    const std::uint64_t total = static_cast<std::uint64_t>(room.f_blocks) * room.f_frsize;
    const std::uint64_t kept = std::min(total / 10, std::uint64_t(1) << 30);
    return free >= kept && free - kept >= data;
}

// An unnamed file of `size` bytes in `folder` with room taken for the
// extents' data, so a copy into their places cannot run out of it: the room
// is judged before anything is taken, and nothing is written. On a tmpfs the
// room is memory, and counts among the images' memory. Null, errno set,
// where there is none; a folder the process may not write, or on a
// read-only mount, is one without room.
Room reservedFileIn(const std::filesystem::path& folder, std::uint64_t size, const std::vector<Extent>& extents,
                    bool mustReserve) noexcept
{
    if (!reservationsAllowed.load()) {
        errno = ENOSPC;
        return {};
    }
    Room reserved{unnamedFileIn(folder), {}};
    struct statvfs room {};
    struct statfs fileSystem {};
    if (reserved.file.get() < 0 || ::fstatvfs(reserved.file.get(), &room) != 0
        || ::fstatfs(reserved.file.get(), &fileSystem) != 0)
        return {};
    const std::uint64_t data = dataBytes(extents);
    if (!leavesRoomForOthers(room, data)) {
        errno = ENOSPC;
        return {};
    }
    if (fileSystem.f_type == TMPFS_MAGIC) {
        if (!chargeMemory(data)) {
            errno = ENOSPC;
            return {};
        }
        reserved.memory = MemoryCharge(data);
    }
    if (::ftruncate(reserved.file.get(), static_cast<off_t>(size)) != 0)
        return {};
    for (const Extent& extent : extents) {
        if (::fallocate(reserved.file.get(), 0, static_cast<off_t>(extent.offset), static_cast<off_t>(extent.length))
            == 0)
            continue;
        // Where the file system takes no room ahead, the room judged above
        // is all a copy at once can have.
        if (!mustReserve && errno == EOPNOTSUPP)
            return reserved;
        return {};
    }
    return reserved;
}

} // namespace

vk::FileDescriptor unnamedFileIn(const std::filesystem::path& folder) noexcept
{
    return vk::FileDescriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

std::filesystem::path largeTemporaryFolder()
{
    const std::lock_guard lock(largeTemporaryFolderMutex);
    return largeTemporaryFolderForTesting.empty() ? std::filesystem::path("/var/tmp")
                                                  : largeTemporaryFolderForTesting;
}

Room reservedCopy(const std::string& path, std::uint64_t size, const std::vector<Extent>& extents,
                  bool mustReserve) noexcept
{
    try {
        Room room = reservedFileIn(largeTemporaryFolder(), size, extents, mustReserve);
        if (room.file.get() >= 0)
            return room;
        return reservedFileIn(vk::folderOf(path), size, extents, mustReserve);
    } catch (...) {
        errno = ENOMEM;
        return {};
    }
}

bool lacksRoom(int error) noexcept
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case EOPNOTSUPP: return true;
    default: return false;
    }
}

void StableFileImage::setLargeTemporaryFolderForTesting(const std::string& folder)
{
    const std::lock_guard lock(largeTemporaryFolderMutex);
    largeTemporaryFolderForTesting = folder;
}

void StableFileImage::setReservationsForTesting(bool allowed) noexcept
{
    reservationsAllowed = allowed;
}

} // namespace ymf::detail
