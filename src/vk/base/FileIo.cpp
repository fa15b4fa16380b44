/*
 * Reads, writes and copies at explicit offsets, leaving the descriptors' own file positions alone,
 * and returns 0 or an errno value. Calls interrupted by a signal are repeated, and short transfers
 * continue where they stopped. Exceptions can be turned into the same kind of result.
 */
#include "vk/base/FileIo.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

namespace vk {

int readFully(int from, std::uint64_t offset, char* buffer, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = ::pread(from, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // The file ended before size bytes were read; those already read stay in the buffer.
        if (n == 0)
            return ENODATA;
        buffer += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int writeFully(int to, std::uint64_t offset, const char* data, std::size_t size, std::size_t* written) noexcept
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(to, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would otherwise loop for ever.
        if (n <= 0) {
            if (written)
                *written = done;
            return n < 0 ? errno : EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written)
        *written = size;
    return 0;
}

int copyWhole(int from, int to) noexcept
{
    char buffer[1 << 16];
    for (std::uint64_t offset = 0;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        // Only a read of 0 ends the copy, since a short read may come earlier. Bytes already in
        // the target past that end remain.
        if (got == 0)
            return 0;
        if (const int error = writeFully(to, offset, buffer, static_cast<std::size_t>(got)); error != 0)
            return error;
        offset += static_cast<std::uint64_t>(got);
    }
}

int errnoOfCurrentException() noexcept
{
    try {
        // Needs an exception being handled: outside a catch block this terminates the program.
        throw;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::system_error& failure) {
        const std::error_code code = failure.code();
        const bool anErrno = code.category() == std::generic_category() || code.category() == std::system_category();
        // Other categories' values are not errnos, and 0 would read as success.
        return anErrno && code.value() > 0 ? code.value() : EIO;
    } catch (...) {
        return EIO;
    }
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    // A bare name such as "a.txt" has an empty parent path.
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

} // namespace vk
