#pragma once

#include "vk/base/FileDescriptor.h"

#include <sys/types.h>

#include <filesystem>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

// Opens of files that come from outside (a customer's folder, a job): a FIFO,
// a device, a socket or a folder in a file's place is answered at once, never
// waited for, and without /proc. Libraries that would open the file by name
// again get the checked descriptor, or a stream over it, instead.
namespace vk {

// What a path names where a file was expected. The messages read as the
// system's own ("Is a FIFO", as "Is a directory").
enum class NotARegularFile
{
    directory = 1,
    fifo,
    device,
    socket,
    link,
    other,
};

const std::error_category& notARegularFileCategory() noexcept;
std::error_code make_error_code(NotARegularFile kind) noexcept;

} // namespace vk

template <>
struct std::is_error_code_enum<vk::NotARegularFile> : std::true_type
{
};

namespace vk {

// Opens `path`, taken in the open folder `folder` (AT_FDCWD: the current
// one), with open(2)'s `flags` plus O_NONBLOCK, O_CLOEXEC and O_NOCTTY, so
// that no FIFO peer and no device driver can hold the open, and keeps the
// descriptor only where fstat shows a regular file; O_NONBLOCK is then
// cleared unless `flags` ask for it. A non-blocking open of a file under a
// lease held elsewhere (another reader's copy, a file server's oplock) fails
// at once while the kernel breaks the lease, so it is tried again, for up to a
// minute, as a blocking open would wait. On failure the descriptor is empty
// and `error` holds the open's system error, or a NotARegularFile code.
FileDescriptor openWithoutWaiting(int folder, const std::filesystem::path& path, int flags, std::error_code& error,
                                  mode_t mode = 0666);

// openWithoutWaiting for reading only.
FileDescriptor openFileForReading(const std::filesystem::path& path, std::error_code& error);

// A failed open for a message: "\"/x/y.png\" is a FIFO" for what is not a
// file, "No such file or directory (\"/x/y.png\")" for a system error. Names
// that are not UTF-8 are shown escaped.
std::string openFailureText(const std::filesystem::path& path, const std::error_code& error);

// A file from outside that could not be opened for reading; what() is
// openFailureText's.
class FileReadError : public std::runtime_error
{
public:
    FileReadError(const std::filesystem::path& path, std::error_code error);
    const std::error_code& code() const noexcept { return reason; }

private:
    std::error_code reason;
};

// openFileForReading, throwing FileReadError where it fails.
FileDescriptor openFileForReading(const std::filesystem::path& path);

// A binary input stream over a file opened by openFileForReading, in place of
// std::ifstream for files from outside. Where the open fails the stream is
// failed, as an ifstream's is, and openError() says why.
class InputFileStream : public std::istream
{
public:
    explicit InputFileStream(const std::filesystem::path& path);
    ~InputFileStream() override;

    bool is_open() const noexcept { return buffer != nullptr; }
    const std::error_code& openError() const noexcept { return error; }
    // openFailureText of the failed open; empty where it opened.
    std::string failureText() const;

private:
    std::filesystem::path path;
    std::error_code error;
    std::unique_ptr<std::streambuf> buffer;
};

} // namespace vk
