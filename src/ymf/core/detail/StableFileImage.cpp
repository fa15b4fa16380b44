#include "ymf/core/detail/StableFileImage.h"

#include "vk/base/FileIo.h"
#include "ymf/core/detail/FileLock.h"
#include "ymf/core/detail/ImageMemory.h"
#include "ymf/core/detail/InPlaceFile.h"
#include "ymf/core/detail/LeasedFile.h"
#include "ymf/core/detail/ReadLease.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace ymf::detail {

std::unique_ptr<StableFileImage> StableFileImage::take(int descriptor, const std::string& path,
                                                       ImageFailure& failure) noexcept
{
    if (!holdTheFileLock(descriptor, path, failure))
        return nullptr;
    const auto largeFileSize = [descriptor]() -> std::optional<std::uint64_t> {
        struct stat found {};
        if (::fstat(descriptor, &found) == 0 && S_ISREG(found.st_mode)
            && !fitsInMemory(static_cast<std::uint64_t>(found.st_size)))
            return static_cast<std::uint64_t>(found.st_size);
        return std::nullopt;
    };
    if (const std::optional<std::uint64_t> size = largeFileSize())
        if (std::unique_ptr<StableFileImage> image = takeLeased(descriptor, path, *size, true))
            return image;
    bool noPlace = false;
    if (std::unique_ptr<StableFileImage> image = takeCopy(descriptor, path, failure, noPlace))
        return image;
    if (!noPlace)
        return nullptr;
    // Room for a copy is a means, not a condition: without a place for it
    // the file is read where it lies, kept as it is by a lease, else checked
    // against its stamps at every read.
    if (const std::optional<std::uint64_t> size = largeFileSize())
        if (std::unique_ptr<StableFileImage> image = takeLeased(descriptor, path, *size, false))
            return image;
    return takeInPlace(descriptor, path, failure);
}

StableFileImage::~StableFileImage()
{
    if (memory)
        releaseMemory(bytes);
    releaseMemory(copyInMemory);
    if (copy >= 0)
        ::close(copy);
}

int StableFileImage::read(std::uint64_t offset, std::size_t count, void* buffer) const noexcept
{
    char* into = static_cast<char*>(buffer);
    const std::size_t stored =
        offset >= bytes ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes - offset));
    if (stored > 0) {
        if (memory) {
            std::memcpy(into, memory.get() + offset, stored);
        } else if (leasedFile) {
            if (const int error = leasedFile->read(offset, stored, into); error != 0)
                return error == ENODATA ? EIO : error;
        } else if (inPlaceFile) {
            if (const int error = inPlaceFile->read(offset, stored, into); error != 0)
                return error == ENODATA ? EIO : error;
        } else if (const int error = vk::readFully(copy, offset, into, stored); error != 0) {
            return error == ENODATA ? EIO : error;
        }
    }
    std::memset(into + stored, 0, count - stored);
    return 0;
}

} // namespace ymf::detail
