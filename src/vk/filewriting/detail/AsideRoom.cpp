#include "vk/filewriting/detail/AsideRoom.h"

#include "vk/base/DiskRoom.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

namespace vk::detail {

void AsideRoom::lacking(const std::filesystem::path& path, int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) == 0
        && std::find(fileSystemsWithout.begin(), fileSystemsWithout.end(), status.st_dev) == fileSystemsWithout.end())
        fileSystemsWithout.push_back(status.st_dev);
    judgedWithout(path);
}

void AsideRoom::judgedWithout(const std::filesystem::path& path)
{
    if (std::find(lookedIn.begin(), lookedIn.end(), path) == lookedIn.end())
        lookedIn.push_back(path);
}

bool hasRoomFor(int descriptor, const AsideRoom& room) noexcept
{
    struct stat status {};
    struct statvfs fileSystem {};
    if (::fstat(descriptor, &status) != 0 || ::fstatvfs(descriptor, &fileSystem) != 0)
        return false;
    if (std::find(room.fileSystemsWithout.begin(), room.fileSystemsWithout.end(), status.st_dev)
        != room.fileSystemsWithout.end())
        return false;
    // A file system that counts no files (btrfs) limits them by blocks only.
    const auto files = ::geteuid() == 0 ? fileSystem.f_ffree : fileSystem.f_favail;
    return leavesRoomFree(fileSystem, room.bytes) && (fileSystem.f_files == 0 || files != 0);
}

} // namespace vk::detail
