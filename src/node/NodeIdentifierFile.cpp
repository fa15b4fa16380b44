#include "node/NodeIdentifierFile.h"

#include "vk/base/BaseDirectories.h"
#include "vk/base/RegularFileOpening.h"

#include <boost/uuid/uuid_io.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <locale>
#include <sstream>
#include <system_error>
#include <utility>

namespace {

// The 36 characters with room for white space around them; a larger file is
// read no further.
constexpr std::size_t identifierFileReadLimit = 64 * 1024;

std::string systemReason(int error)
{
    return std::system_category().message(error);
}

std::optional<boost::uuids::uuid> readIdentifier(int descriptor)
{
    std::string content(identifierFileReadLimit, '\0');
    std::size_t size = 0;
    while (size < content.size()) {
        const ssize_t got = ::pread(descriptor, content.data() + size, content.size() - size, static_cast<off_t>(size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    content.resize(size);

    std::istringstream stream(content);
    stream.imbue(std::locale::classic());
    boost::uuids::uuid identifier{};
    stream >> identifier;
    if (!stream)
        return std::nullopt;
    return identifier;
}

bool isSymbolicLink(const std::filesystem::path& file)
{
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(file, error));
}

std::string openFailure(const std::filesystem::path& file, const std::error_code& error)
{
    if (error.value() == ENOTSUP)
        return "Not a regular file";
    if (error.value() == ELOOP && isSymbolicLink(file))
        return "Is a symbolic link, which the node does not follow";
    return error.message();
}

// A second name of another file: written through it, the identifier would
// replace that file's content. Asked of the open file, so the name cannot be
// swapped for another between the check and the use.
bool hasOtherHardLinks(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && status.st_nlink > 1;
}

constexpr const char* hardLinkRefusal = "Has other hard links, which the node does not write through";

// What stands in the file's place is no file of the node's; any other
// failure to open it for writing may still leave it readable.
bool refusesThePath(const std::error_code& error)
{
    return error.value() == ENOTSUP || error.value() == EISDIR || error.value() == ELOOP;
}

} // namespace

int NodeIdentifierFile::lockWithoutWaiting(int descriptor)
{
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

NodeIdentifierFile::Claim NodeIdentifierFile::claim(const std::filesystem::path& folder,
                                                    const std::filesystem::path& file, const Locking& lock)
{
    Claim result;
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (error && status.type() != std::filesystem::file_type::not_found) {
        result.failure = error.message();
        return result;
    }
    if (!std::filesystem::is_directory(status)) {
        // Private, as the base directory rules make a missing data home.
        error = vk::makeMissingFolders(folder);
        if (error) {
            result.failure = error.message();
            return result;
        }
    }

    // Opened without blocking: a FIFO in the file's place would otherwise
    // hold the node before it starts. Not inherited by the tools a job runs:
    // one still running after the node ended would otherwise keep the lock.
    // Never through a symbolic link: an identifier written through it would
    // replace whatever the link points at.
    std::string readOnlyReason;
    vk::FileDescriptor descriptor = vk::openRegularFile(file, O_RDWR | O_CREAT | O_NOFOLLOW, error);
    if (!descriptor && !refusesThePath(error)) {
        // A file the node may only read (permissions, an immutable file, a
        // read-only mount) still names it; only a new identifier could not
        // be saved.
        readOnlyReason = error.message();
        descriptor = vk::openRegularFile(file, O_RDONLY | O_NOFOLLOW, error);
        if (!descriptor) {
            result.failure = refusesThePath(error) ? openFailure(file, error) : readOnlyReason;
            return result;
        }
    }
    if (!descriptor) {
        result.failure = openFailure(file, error);
        return result;
    }
    if (hasOtherHardLinks(descriptor.get())) {
        result.failure = hardLinkRefusal;
        return result;
    }

    // Only another node's lock makes the file someone else's. A file system
    // without locks (NFS without its lock service) leaves the file the
    // node's, only unguarded.
    const int lockError = lock(descriptor.get());
    if (lockError == EWOULDBLOCK) {
        result.inUse = true;
        return result;
    }
    if (lockError != 0)
        result.lockFailure = systemReason(lockError);
    result.file.reset(new NodeIdentifierFile(std::move(descriptor), std::move(readOnlyReason)));
    return result;
}

NodeIdentifierFile::NodeIdentifierFile(vk::FileDescriptor descriptor, std::string readOnlyReason)
    : descriptor(std::move(descriptor))
    , readOnlyReason(std::move(readOnlyReason))
{
}

NodeIdentifierFile::~NodeIdentifierFile() = default;

std::optional<boost::uuids::uuid> NodeIdentifierFile::read() const
{
    return readIdentifier(descriptor.get());
}

std::string NodeIdentifierFile::write(const boost::uuids::uuid& identifier)
{
    if (!readOnlyReason.empty())
        return readOnlyReason;
    // In place, not through a temporary file renamed over it: the lock is on
    // this file, and a renamed one would carry none. The file holds no
    // identifier when it is written, so a write that stops half-way costs
    // none.
    const std::string text = boost::uuids::to_string(identifier);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::pwrite(descriptor.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return systemReason(written < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(written);
    }
    if (::ftruncate(descriptor.get(), static_cast<off_t>(text.size())) != 0 || ::fsync(descriptor.get()) != 0)
        return systemReason(errno);
    return {};
}

std::optional<boost::uuids::uuid> readNodeIdentifierFile(const std::filesystem::path& file)
{
    std::error_code error;
    const vk::FileDescriptor descriptor = vk::openRegularFile(file, O_RDONLY | O_NOFOLLOW, error);
    if (!descriptor || hasOtherHardLinks(descriptor.get()))
        return std::nullopt;
    return readIdentifier(descriptor.get());
}
