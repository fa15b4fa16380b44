#include "vk/base/RegularFileOpening.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vk {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    // Retrying a failed close could close a descriptor another thread got.
    if (descriptor >= 0)
        ::close(descriptor);
}

FileDescriptor openRegularFile(const std::filesystem::path& path, int flags, std::error_code& error, mode_t mode)
{
    error.clear();
    FileDescriptor file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
    if (!file) {
        // A FIFO without a reader, or a device without its driver, refuses a
        // non-blocking open for writing with ENXIO: neither is a regular file.
        error = std::error_code(errno == ENXIO ? ENOTSUP : errno, std::generic_category());
        return {};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        error = std::error_code(errno, std::generic_category());
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        error = std::error_code(S_ISDIR(status.st_mode) ? EISDIR : ENOTSUP, std::generic_category());
        return {};
    }
    // Reads and writes of the caller then wait as on any file.
    if ((flags & O_NONBLOCK) == 0) {
        const int current = ::fcntl(file.get(), F_GETFL);
        if (current < 0 || ::fcntl(file.get(), F_SETFL, current & ~O_NONBLOCK) != 0) {
            error = std::error_code(errno, std::generic_category());
            return {};
        }
    }
    return file;
}

} // namespace vk
