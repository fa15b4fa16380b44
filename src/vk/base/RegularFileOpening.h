#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace vk {

// An open file descriptor, closed exactly once by its owner.
class FileDescriptor
{
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int descriptor) noexcept : descriptor(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const noexcept { return descriptor; }
    explicit operator bool() const noexcept { return descriptor >= 0; }

private:
    int descriptor = -1;
};

// Opens a file that belongs to the node's work (a job's source, a job log)
// with the flags of open(2) (O_CLOEXEC and O_NOCTTY added) so that a FIFO or a
// device at the path cannot block the open: the type is checked on an O_PATH
// descriptor, which opens nothing, and only a regular file is then opened,
// through that descriptor, as the caller's flags say (O_TRUNC included). That
// open waits for a lease held elsewhere (a file server's oplock or
// delegation) to be broken, as any open does. O_CREAT first tries to create
// the file exclusively; `mode` applies when it does. On failure the
// descriptor is empty and `error` holds the open's error, EISDIR for a folder,
// ELOOP for a link under O_NOFOLLOW, or ENOTSUP for anything else that is not
// a regular file (as a whole-file write refuses such a target).
FileDescriptor openRegularFile(const std::filesystem::path& path, int flags, std::error_code& error,
                               mode_t mode = 0666);

} // namespace vk
