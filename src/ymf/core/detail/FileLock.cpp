#include "ymf/core/detail/FileLock.h"

#include "ymf/core/detail/ImageFailureTexts.h"
#include "ymf/core/detail/WritableOpens.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ymf::detail {

// HDF5 takes the file's lock, shared, on the same descriptor once the image
// is had, and keeps it until the file is closed; taken before the image, it
// makes a writer that takes the lock while it writes wait for the image too,
// which is all that keeps a mix from a file whose times cannot tell.
bool holdTheFileLock(int descriptor, const std::string& path, ImageFailure& failure) noexcept
{
    const char* locking = std::getenv("HDF5_USE_FILE_LOCKING");
    if (locking != nullptr && (std::strcmp(locking, "FALSE") == 0 || std::strcmp(locking, "0") == 0))
        return true;
    if (::flock(descriptor, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        return true;
    // HDF5 opens a file this process has open for writing through that open.
    struct stat file {};
    if (::fstat(descriptor, &file) == 0 && openForWritingHere(file.st_dev, file.st_ino))
        return true;
    try {
        failure = {false, EWOULDBLOCK, lockHeldElsewhere(path)};
    } catch (...) {
        failure = {false, EWOULDBLOCK, {}};
    }
    return false;
}

} // namespace ymf::detail
