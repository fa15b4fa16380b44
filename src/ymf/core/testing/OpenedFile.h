#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace ymf::testing {

// A file a test holds open, as a reader or writer of another program would.
class OpenedFile
{
public:
    explicit OpenedFile(const std::filesystem::path& path, int flags = O_RDONLY)
        : fd(::open(path.c_str(), flags | O_CLOEXEC))
    {
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    ~OpenedFile() { ::close(fd); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    const int fd;
};

} // namespace ymf::testing
