#include "vk/base/WholeFileWriting.h"

#include "vk/base/RegularFileOpening.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8Path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <streambuf>
#include <utility>
#include <vector>

namespace vk {
namespace {

std::wstring fileWriteErrorText(const std::filesystem::path& target, const std::error_code& reason)
{
    return L"The file \"" + displayPath(target) + L"\" could not be written. " + fromUtf8OrLatin1(reason.message())
        + L".";
}

// A buffered output stream over a descriptor that keeps the errno of the
// first failed call; after it every write fails.
class WholeFileBuffer : public std::streambuf
{
public:
    explicit WholeFileBuffer(int descriptor) : descriptor(descriptor), buffer(1 << 16)
    {
        setp(buffer.data(), buffer.data() + buffer.size());
    }

    int error() const noexcept { return firstError; }

protected:
    int_type overflow(int_type c) override
    {
        if (!flushBuffer())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        if (count <= epptr() - pptr()) {
            std::memcpy(pptr(), data, static_cast<std::size_t>(count));
            pbump(static_cast<int>(count));
            return count;
        }
        if (!flushBuffer())
            return 0;
        if (count >= static_cast<std::streamsize>(buffer.size()))
            return writeAll(data, static_cast<std::size_t>(count)) ? count : 0;
        std::memcpy(pptr(), data, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }

    int sync() override { return flushBuffer() ? 0 : -1; }

    // Writers such as OpenEXR's go back to fill in offsets.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override
    {
        const pos_type failed(off_type(-1));
        if ((which & std::ios_base::out) == 0 || !flushBuffer())
            return failed;
        const int whence = direction == std::ios_base::beg ? SEEK_SET
                           : direction == std::ios_base::cur ? SEEK_CUR
                                                             : SEEK_END;
        const off_t at = ::lseek(descriptor, static_cast<off_t>(offset), whence);
        if (at < 0) {
            record(errno);
            return failed;
        }
        return pos_type(off_type(at));
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    void record(int error) noexcept
    {
        if (firstError == 0)
            firstError = error != 0 ? error : EIO;
    }

    bool writeAll(const char* data, std::size_t size)
    {
        while (size > 0 && firstError == 0) {
            const ssize_t written = ::write(descriptor, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                record(written < 0 ? errno : EIO);
                break;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return firstError == 0;
    }

    bool flushBuffer()
    {
        const bool written = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer.data(), buffer.data() + buffer.size());
        return written;
    }

    int descriptor;
    std::vector<char> buffer;
    int firstError = 0;
};

// Room for the marks around the target's name within the 255 bytes a name
// may have.
constexpr std::size_t temporaryNameBytes = 200;

// The target's name as new files of its writes carry it.
std::string shortenedName(const std::filesystem::path& targetName)
{
    std::string name = targetName.native();
    if (name.size() > temporaryNameBytes) {
        std::size_t cut = temporaryNameBytes;
        // Keeps the temporary's name UTF-8 where the target's is.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

std::string temporaryName(const std::filesystem::path& targetName, unsigned number)
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", number);
    std::string name = ".";
    name += shortenedName(targetName);
    name += suffix;
    return name;
}

// Whether `name` is one temporaryName gives for a target whose shortened name
// makes `prefix` ("." name ".").
bool isTemporaryName(std::string_view name, std::string_view prefix)
{
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t digits = 8;
    if (name.size() != prefix.size() + digits + suffix.size() || !name.starts_with(prefix)
        || !name.ends_with(suffix))
        return false;
    const std::string_view number = name.substr(prefix.size(), digits);
    return std::all_of(number.begin(), number.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The file a write replaces: the one the target's links lead to, if it is
// one; such a file may be missing.
std::filesystem::path replacedFile(const std::filesystem::path& target)
{
    // Where the system gives up following links.
    constexpr int linkLimit = 40;
    std::filesystem::path replaced = target;
    for (int links = 0; links < linkLimit; ++links) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(replaced, error)))
            return replaced;
        const std::filesystem::path next = std::filesystem::read_symlink(replaced, error);
        if (error)
            throw FileWriteError(target, error);
        replaced = next.is_absolute() ? next : replaced.parent_path() / next;
    }
    throw FileWriteError(target, std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

[[noreturn]] void throwFileWriteError(const std::filesystem::path& target, int error)
{
    throw FileWriteError(target, std::error_code(error, std::generic_category()));
}

// A lock of the whole file that belongs to the open file, not the process:
// it does not conflict with the flock HDF5 takes on a file it opens by name,
// and closing another descriptor of the process does not release it.
// 0 or the errno.
int lockWholeFile(int descriptor, short type) noexcept
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return ::fcntl(descriptor, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool isLockConflict(int error) noexcept
{
    return error == EAGAIN || error == EACCES;
}

std::atomic<RemovedTemporaryFileReport> removedTemporaryFileReport{nullptr};

// Removes the new files of writes of `targetName` in `folder` that no process
// holds: a writer locks its new file until it is in place, so one without
// the lock was left by a process that died. One that cannot be opened to
// check is left alone.
void removeLeftTemporaryFiles(const std::filesystem::path& folder, const std::filesystem::path& targetName)
{
    std::string prefix = ".";
    prefix += shortenedName(targetName);
    prefix += '.';
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (isTemporaryName(entry->d_name, prefix))
                names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    for (const std::string& name : names) {
        const std::filesystem::path candidate = folder / name;
        std::error_code error;
        const FileDescriptor file = openRegularFile(candidate, O_RDONLY | O_NOFOLLOW, error);
        if (!file)
            continue;
        struct stat held {};
        struct stat named {};
        // The lock, held until the file is gone, keeps a writer from taking
        // the file meanwhile; the name must still lead to what was checked.
        const bool removed = ::fstat(file.get(), &held) == 0 && lockWholeFile(file.get(), F_RDLCK) == 0
                             && ::lstat(candidate.c_str(), &named) == 0 && named.st_dev == held.st_dev
                             && named.st_ino == held.st_ino && ::unlink(candidate.c_str()) == 0;
        const RemovedTemporaryFileReport report = removedTemporaryFileReport.load();
        if (removed && report)
            report(candidate);
    }
}

// The descriptor of the created file, locked where the file system locks, or
// -1 with errno set.
int createHiddenFile(const std::filesystem::path& folder, const std::filesystem::path& targetName, mode_t mode,
                     std::filesystem::path& created)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path candidate = folder / temporaryName(targetName, random());
        const int descriptor = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor < 0) {
            if (errno != EEXIST)
                return -1;
            continue;
        }
        // Another write's clean-up may have found the file before the lock:
        // it holds it then, or has removed it already. Where the file system
        // has no such locks, no clean-up can remove the file either.
        struct stat status {};
        if (!isLockConflict(lockWholeFile(descriptor, F_WRLCK)) && ::fstat(descriptor, &status) == 0
            && status.st_nlink > 0) {
            created = candidate;
            return descriptor;
        }
        ::close(descriptor);
    }
    errno = EEXIST;
    return -1;
}

bool folderTakesNewFiles(const std::filesystem::path& folder) noexcept
{
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Whether a file made beside `existing` may be renamed over it; its owner and
// group are checked when they are set back.
bool renameMayReplace(const struct stat& existing, const std::filesystem::path& folder) noexcept
{
    // A rename would split the links.
    if (existing.st_nlink != 1 || !folderTakesNewFiles(folder))
        return false;
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return false;
    // In a sticky folder only the file's or the folder's owner may replace a file.
    const uid_t user = ::geteuid();
    return (status.st_mode & S_ISVTX) == 0 || user == 0 || user == existing.st_uid || user == status.st_uid;
}

// 0, or the errno of the first failed call.
int copyContent(int from, int to) noexcept
{
    std::vector<char> buffer;
    try {
        buffer.resize(1 << 20);
    } catch (...) {
        return ENOMEM;
    }
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return written < 0 ? errno : EIO;
            done += written;
        }
        offset += got;
    }
    // Written over the old content and cut after it: what the old file had
    // already is rewritten without taking more of the disk.
    return ::ftruncate(to, offset) == 0 ? 0 : errno;
}

void syncFolder(const std::filesystem::path& target, const std::filesystem::path& folder)
{
    // A folder that may be written but not read cannot be opened to sync.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    // A file system that cannot sync folders says EINVAL.
    const int error = ::fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
    ::close(descriptor);
    if (error != 0)
        throwFileWriteError(target, error);
}

} // namespace

FileWriteError::FileWriteError(const std::filesystem::path& target, std::error_code reason)
    : std::runtime_error(toUtf8Replacing(fileWriteErrorText(target, reason)))
    , targetPath(target)
    , why(reason)
    , text(fileWriteErrorText(target, reason))
{
}

NewWholeFile::NewWholeFile(NewWholeFile&& other) noexcept
    : target(std::move(other.target))
    , newPath(std::exchange(other.newPath, {}))
    , replacedPath(std::move(other.replacedPath))
    , fileDescriptor(std::exchange(other.fileDescriptor, -1))
    , inPlace(other.inPlace)
    , permissions(other.permissions)
{
}

NewWholeFile& NewWholeFile::operator=(NewWholeFile&& other) noexcept
{
    if (this != &other) {
        discard();
        target = std::move(other.target);
        newPath = std::exchange(other.newPath, {});
        replacedPath = std::move(other.replacedPath);
        fileDescriptor = std::exchange(other.fileDescriptor, -1);
        inPlace = other.inPlace;
        permissions = other.permissions;
    }
    return *this;
}

void NewWholeFile::discard() noexcept
{
    // Removed while still locked, so no clean-up finds it meanwhile.
    if (!newPath.empty())
        ::unlink(newPath.c_str());
    newPath.clear();
    if (fileDescriptor >= 0)
        ::close(fileDescriptor);
    fileDescriptor = -1;
}

NewWholeFile createNewWholeFile(const std::filesystem::path& target, const WholeFileOptions& options)
{
    NewWholeFile created;
    created.target = target;
    created.replacedPath = replacedFile(target);
    const std::filesystem::path folder = folderOf(created.replacedPath);

    // A write in place honoured the target's write protection; the rename
    // must not replace what the process could not have written.
    std::optional<mode_t> mode;
    struct stat existing {};
    const bool present = ::stat(created.replacedPath.c_str(), &existing) == 0;
    if (present) {
        if (S_ISDIR(existing.st_mode))
            throwFileWriteError(target, EISDIR);
        // A device or a pipe is never replaced by a file.
        if (!S_ISREG(existing.st_mode))
            throwFileWriteError(target, ENOTSUP);
        if (::faccessat(AT_FDCWD, created.replacedPath.c_str(), W_OK, AT_EACCESS) != 0)
            throwFileWriteError(target, errno);
        mode = existing.st_mode & 07777;
    }
    if (options.permissions)
        mode = static_cast<mode_t>(*options.permissions & std::filesystem::perms::mask);
    if (mode)
        created.permissions = std::filesystem::perms(*mode);

    created.inPlace = present && !renameMayReplace(existing, folder);
    std::filesystem::path home = folder;
    if (created.inPlace && !folderTakesNewFiles(folder)) {
        std::error_code error;
        home = std::filesystem::temp_directory_path(error);
        if (error)
            throw FileWriteError(target, error);
    }
    removeLeftTemporaryFiles(home, created.replacedPath.filename());

    // A new file without a given mode gets the umask's share; one whose mode
    // is set when written stays private until then.
    created.fileDescriptor = createHiddenFile(home, created.replacedPath.filename(), mode ? 0600 : 0666, created.newPath);
    if (created.fileDescriptor < 0)
        throwFileWriteError(target, errno);

    if (present && !created.inPlace) {
        struct stat made {};
        if (::fstat(created.fileDescriptor, &made) != 0)
            throwFileWriteError(target, errno);
        const uid_t owner = made.st_uid == existing.st_uid ? static_cast<uid_t>(-1) : existing.st_uid;
        const gid_t group = made.st_gid == existing.st_gid ? static_cast<gid_t>(-1) : existing.st_gid;
        // Where they cannot be set back, the file made here is the content
        // copied over the old file.
        if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1))
            && ::fchown(created.fileDescriptor, owner, group) != 0) {
            if (errno != EPERM && errno != EINVAL)
                throwFileWriteError(target, errno);
            created.inPlace = true;
        }
    }
    return created;
}

void commitWholeFile(NewWholeFile& file)
{
    if (file.empty())
        return;
    const int descriptor = file.fileDescriptor;
    if (file.inPlace) {
        std::error_code opened;
        const FileDescriptor replaced = openRegularFile(file.replacedPath, O_WRONLY | O_NOFOLLOW, opened);
        if (!replaced)
            throw FileWriteError(file.target, opened);
        struct stat status {};
        int error = ::fstat(replaced.get(), &status) != 0 ? errno : 0;
        // The permissions change before the content, so that a refusal leaves the file as it was.
        if (error == 0 && file.permissions && (status.st_mode & 07777) != static_cast<mode_t>(*file.permissions)
            && ::fchmod(replaced.get(), static_cast<mode_t>(*file.permissions)) != 0)
            error = errno;
        if (error == 0)
            error = copyContent(descriptor, replaced.get());
        // The sync reports what a write left for later; closing adds nothing.
        if (error == 0 && ::fsync(replaced.get()) != 0)
            error = errno;
        if (error != 0)
            throwFileWriteError(file.target, error);
        file.discard();
        return;
    }
    if (file.permissions && ::fchmod(descriptor, static_cast<mode_t>(*file.permissions)) != 0)
        throwFileWriteError(file.target, errno);
    // The data must be on the disk before the name leads to it.
    if (::fsync(descriptor) != 0)
        throwFileWriteError(file.target, errno);
    // Renamed while locked, so no clean-up takes it first.
    if (::rename(file.newPath.c_str(), file.replacedPath.c_str()) != 0)
        throwFileWriteError(file.target, errno);
    file.newPath.clear();
    // The sync above has reported any failed write.
    file.discard();
    syncFolder(file.target, folderOf(file.replacedPath));
}

void reportRemovedTemporaryFilesTo(RemovedTemporaryFileReport report) noexcept
{
    removedTemporaryFileReport.store(report);
}

void writeWholeFile(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                    const WholeFileOptions& options)
{
    NewWholeFile created = createNewWholeFile(target, options);
    WholeFileBuffer buffer(created.descriptor());
    std::ostream stream(&buffer);
    try {
        write(stream);
        stream.flush();
    } catch (...) {
        // The writer's error is most often its reaction to the failed call.
        if (buffer.error() != 0)
            throwFileWriteError(target, buffer.error());
        throw;
    }
    if (buffer.error() != 0)
        throwFileWriteError(target, buffer.error());
    if (!stream)
        throwFileWriteError(target, EIO);
    commitWholeFile(created);
}

void writeWholeFile(const std::filesystem::path& target, std::string_view bytes, const WholeFileOptions& options)
{
    writeWholeFile(
        target, [bytes](std::ostream& stream) { stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); },
        options);
}

} // namespace vk
