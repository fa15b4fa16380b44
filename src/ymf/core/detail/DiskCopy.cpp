#include "ymf/core/detail/DiskCopy.h"

#include "vk/base/FileIo.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace ymf::detail {

// The first blocks tell as well as the whole file, whose reflink the image
// takes anyway; 64 KiB is a whole number of blocks on every such file
// system, and a shorter file goes whole.
bool reflinks(int from, const std::string& path, std::uint64_t size) noexcept
{
    try {
        const vk::FileDescriptor probe = unnamedFileIn(vk::folderOf(path));
        constexpr std::uint64_t probeLength = std::uint64_t(64) << 10;
        file_clone_range range{};
        range.src_fd = from;
        range.src_length = size > probeLength ? probeLength : 0;
        return probe.get() >= 0 && ::ioctl(probe.get(), FICLONERANGE, &range) == 0;
    } catch (...) {
        return false;
    }
}

DiskCopy copyToDisk(int from, const std::string& path, std::uint64_t size, unsigned attempt) noexcept
{
    try {
        vk::FileDescriptor own = unnamedFileIn(vk::folderOf(path));
        if (own.get() >= 0) {
            copyProgress(attempt, 0);
            if (::ioctl(own.get(), FICLONE, from) == 0) {
                copyProgress(attempt, size);
                return {{}, {std::move(own), {}, {}}};
            }
        }
        std::vector<Extent> extents;
        if (!dataExtents(from, size, extents)) {
            CopyResult failed;
            failed.writeError = ENOMEM;
            return {failed, {}};
        }
        Room room = reservedCopy(path, size, extents, false);
        if (room.file.get() < 0) {
            CopyResult failed;
            failed.writeError = errno != 0 ? errno : EIO;
            return {failed, {}};
        }
        CopyResult result = copyExtents(from, extents, size, attempt, room);
        return {result, std::move(room)};
    } catch (...) {
        CopyResult failed;
        failed.writeError = vk::errnoOfCurrentException();
        return {failed, {}};
    }
}

} // namespace ymf::detail
