/*
 * Opens files so that nothing but a regular file is handed back, and turns each failure into an
 * error code or a message. Both openFileForReading overloads and InputFileStream end up in
 * openWithoutWaiting, which opens without blocking, retries while a lease is being broken and then
 * checks the type on the open descriptor itself, so the check and the later reads concern the same
 * file even if the path is changed in between. openFailureText words the resulting code for
 * FileReadError and for the stream.
 */
#include "vk/base/RegularFileReading.h"

#include "vk/base/Utf8.h"
#include "vk/base/Utf8Path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace vk {

namespace {

class NotARegularFileCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "not a regular file"; }

    std::string message(int value) const override
    {
        // The value may be any int: one that matches no enumerator passes the switch and gets the
        // same general text as `other`.
        switch (static_cast<NotARegularFile>(value)) {
        case NotARegularFile::directory: return "Is a directory";
        case NotARegularFile::fifo: return "Is a FIFO";
        case NotARegularFile::device: return "Is a device";
        case NotARegularFile::socket: return "Is a socket";
        case NotARegularFile::link: return "Is a symbolic link";
        case NotARegularFile::other: break;
        }
        return "Is not a regular file";
    }
};

NotARegularFile kindOf(mode_t mode) noexcept
{
    if (S_ISDIR(mode))
        return NotARegularFile::directory;
    if (S_ISFIFO(mode))
        return NotARegularFile::fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return NotARegularFile::device;
    if (S_ISSOCK(mode))
        return NotARegularFile::socket;
    // O_PATH | O_NOFOLLOW opens a link itself.
    if (S_ISLNK(mode))
        return NotARegularFile::link;
    return NotARegularFile::other;
}

// A non-blocking open for writing of a FIFO without a reader, or of a device
// without its driver, fails with ENXIO; a socket fails with ENXIO too. The
// path is looked at again only to say which it was.
std::error_code whatRefusedTheOpen(int folder, const std::filesystem::path& path, int flags, int error)
{
    struct stat status {};
    // Looking the path up with the caller's O_NOFOLLOW choice judges a link as the open did. If
    // the second look fails or finds a regular file, the open's own error is returned unchanged.
    if (error == ENXIO
        && ::fstatat(folder, path.c_str(), &status, (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0) == 0
        && !S_ISREG(status.st_mode))
        return kindOf(status.st_mode);
    return {error, std::generic_category()};
}

// Longer than the kernel's default lease-break-time (45 s), after which it
// breaks a lease whose holder does not let go.
constexpr std::chrono::seconds longestLeaseBreak{60};

} // namespace

const std::error_category& notARegularFileCategory() noexcept
{
    // Error categories compare by address, so openFailureText can recognise this one only because
    // a single object exists.
    static const NotARegularFileCategory category;
    return category;
}

std::error_code make_error_code(NotARegularFile kind) noexcept
{
    // An error_code of value 0 reads as success; the kinds start at 1 and so always count as
    // errors.
    return {static_cast<int>(kind), notARegularFileCategory()};
}

FileDescriptor openWithoutWaiting(int folder, const std::filesystem::path& path, int flags, std::error_code& error,
                                  mode_t mode)
{
    error.clear();
    const int openFlags = flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    FileDescriptor file(::openat(folder, path.c_str(), openFlags, mode));
    if (!file && errno == EWOULDBLOCK) {
        // Only a regular file holds a lease; the first attempt has asked its
        // holder to let go.
        const auto giveUp = std::chrono::steady_clock::now() + longestLeaseBreak;
        // The pauses run 1, 2, 4 and so on to 64 ms, then stay at 100 ms: a lease given up quickly
        // costs little delay, and a slow holder does not cause a busy loop. If the time runs out,
        // EWOULDBLOCK is what the caller gets.
        std::chrono::milliseconds pause{1};
        while (!file && errno == EWOULDBLOCK && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
            file = FileDescriptor(::openat(folder, path.c_str(), openFlags, mode));
        }
    }
    if (!file) {
        error = whatRefusedTheOpen(folder, path, flags, errno);
        return {};
    }
    // A successful open proves little: a folder, or a FIFO without a writer, opens at once for
    // reading with O_NONBLOCK. Only the type of the open descriptor settles it.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        error = {errno, std::generic_category()};
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        // The assignment goes through make_error_code, as NotARegularFile is registered as an
        // error code enumeration.
        error = kindOf(status.st_mode);
        return {};
    }
    // O_NONBLOCK was needed for the open alone. The current flags are read first so that clearing
    // this one leaves others, such as O_APPEND, as they were.
    if ((flags & O_NONBLOCK) == 0) {
        const int current = ::fcntl(file.get(), F_GETFL);
        if (current < 0 || ::fcntl(file.get(), F_SETFL, current & ~O_NONBLOCK) != 0) {
            error = {errno, std::generic_category()};
            return {};
        }
    }
    return file;
}

FileDescriptor openFileForReading(const std::filesystem::path& path, std::error_code& error)
{
    return openWithoutWaiting(AT_FDCWD, path, O_RDONLY, error);
}

std::string openFailureText(const std::filesystem::path& path, const std::error_code& error)
{
    std::string quoted = "\"";
    quoted.append(toUtf8Replacing(displayPath(path))).append("\"");
    if (error.category() == notARegularFileCategory()) {
        std::string what = error.message();
        // The messages of this category all start with "Is"; the small letter lets them follow the
        // quoted path as one sentence.
        what.front() = 'i';
        return quoted.append(" ").append(what);
    }
    return error.message().append(" (").append(quoted).append(")");
}

FileReadError::FileReadError(const std::filesystem::path& path, std::error_code error)
    : std::runtime_error(openFailureText(path, error)), reason(error)
{
}

FileDescriptor openFileForReading(const std::filesystem::path& path)
{
    std::error_code error;
    FileDescriptor file = openFileForReading(path, error);
    if (!file)
        throw FileReadError(path, error);
    return file;
}

// The istream base is built before the `buffer` member, so it starts with a null buffer, which
// sets badbit. The rdbuf call at the end installs the real buffer and clears the state, so the
// stream becomes good only after every step has succeeded.
InputFileStream::InputFileStream(const std::filesystem::path& path) : std::istream(nullptr), path(path)
{
    FileDescriptor file = openFileForReading(path, error);
    if (!file) {
        setstate(std::ios::failbit);
        return;
    }
    // The buffer owns the descriptor from here on and closes it.
    auto owned = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(file.get(), std::ios::in | std::ios::binary);
    if (!owned->is_open()) {
        error = {errno != 0 ? errno : EBADF, std::generic_category()};
        setstate(std::ios::failbit);
        return;
    }
    // Given up only once the buffer is known to be open: on the failure path above, the descriptor
    // still belongs to `file`. Without the release both would own it.
    file.release();
    buffer = std::move(owned);
    rdbuf(buffer.get());
}

InputFileStream::~InputFileStream() = default;

std::string InputFileStream::failureText() const
{
    return error ? openFailureText(path, error) : std::string();
}

} // namespace vk
