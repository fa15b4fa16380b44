#include "vk/filewriting/detail/FolderSync.h"

#include "vk/base/TestingHook.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vk {
namespace detail {
namespace {

TestingHook<int(const std::filesystem::path&, bool)> folderSyncHook;

} // namespace

int syncFolder(const std::filesystem::path& folder, int fileInIt, int opened) noexcept
{
    // Through the folder the caller renamed in, wherever its path leads now.
    const int descriptor = opened >= 0 ? ::openat(opened, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                       : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        int error = folderSyncHook(folder, false);
        if (error == 0)
            error = ::fsync(descriptor) == 0 ? 0 : errno;
        // A file system that cannot sync a folder on its own says EINVAL:
        // synced as a whole, the folder is on the disk too.
        if (error == EINVAL)
            error = ::syncfs(descriptor) == 0 ? 0 : errno;
        ::close(descriptor);
        return error;
    }
    const int refused = errno;
    // Only a folder the process may not read is synced another way; any
    // other failure (a disk that fails, EIO) is the write's.
    if ((refused != EACCES && refused != EPERM) || fileInIt < 0)
        return refused;
    if (const int error = folderSyncHook(folder, true); error != 0)
        return error;
    return ::syncfs(fileInIt) == 0 ? 0 : errno;
}

} // namespace detail

void setFolderSyncHookForTesting(FolderSyncHook hook)
{
    detail::folderSyncHook.set(std::move(hook));
}
} // namespace vk
