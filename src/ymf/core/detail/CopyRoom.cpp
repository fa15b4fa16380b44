#include "ymf/core/detail/CopyRoom.h"

#include "vk/base/DiskRoom.h"
#include "vk/base/FileIo.h"
#include "vk/base/TestingHook.h"
#include "vk/base/FileSystemType.h"
#include "ymf/core/detail/StableFileImage.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace ymf::detail {

namespace {

std::mutex largeTemporaryFolderMutex;
std::filesystem::path largeTemporaryFolderForTesting;

std::atomic<bool> reservationsAllowed{true};
vk::TestingHook<> roomHook;

// An unnamed file of `size` bytes in `folder` with room taken for the
// extents' data, so a copy into their places cannot run out of it, by the
// rule that leaves room free for others (vk::takeRoom), however many readers
// take room at once; nothing is written. Where the file system takes no room
// ahead, the file and its folder, whose room each piece takes as it is
// written. On a tmpfs the room is memory, and
// counts among the images' memory. Null, errno set, where there is none; a
// folder the process may not write, or on a read-only mount, is one without
// room.
Room reservedFileIn(const std::filesystem::path& folder, std::uint64_t size, const std::vector<Extent>& extents,
                    bool mustReserve) noexcept
{
    if (!reservationsAllowed.load()) {
        errno = ENOSPC;
        return {};
    }
    vk::FileDescriptor in(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!in)
        return {};
    Room reserved{vk::FileDescriptor(::openat(in.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)), {}, {}};
    if (reserved.file.get() < 0)
        return {};
    const std::uint64_t data = dataBytes(extents);
    if (vk::fileSystemTypeOf(reserved.file.get()) == TMPFS_MAGIC) {
        if (!chargeMemory(data)) {
            errno = ENOSPC;
            return {};
        }
        reserved.memory = MemoryCharge(data);
    }
    if (::ftruncate(reserved.file.get(), static_cast<off_t>(size)) != 0)
        return {};
    std::vector<vk::ByteRange> ranges;
    try {
        ranges.reserve(extents.size());
        for (const Extent& extent : extents)
            ranges.push_back({extent.offset, extent.length});
    } catch (...) {
        errno = ENOMEM;
        return {};
    }
    roomHook();
    int error = 0;
    switch (vk::takeRoom(in.get(), reserved.file.get(), ranges, error)) {
    case vk::RoomTaking::taken: return reserved;
    // Where the file system takes no room ahead, each piece is judged as it
    // is written.
    case vk::RoomTaking::judgedOnly:
        if (!mustReserve) {
            reserved.unheldIn = std::move(in);
            return reserved;
        }
        errno = EOPNOTSUPP;
        return {};
    case vk::RoomTaking::noRoom: errno = ENOSPC; return {};
    case vk::RoomTaking::failed: errno = error != 0 ? error : EIO; return {};
    }
    return {};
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
        errno = vk::errnoOfCurrentException();
        return {};
    }
}

bool lacksRoom(int error) noexcept
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

bool findsNoPlace(int error) noexcept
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

void StableFileImage::setRoomHookForTesting(std::function<void()> hook)
{
    roomHook.set(std::move(hook));
}

} // namespace ymf::detail
