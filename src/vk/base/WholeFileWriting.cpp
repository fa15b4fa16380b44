#include "vk/base/WholeFileWriting.h"

#include "vk/base/RegularFileOpening.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8Path.h"

#include <sys/file.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <utility>
#include <vector>

namespace vk {
namespace {

std::wstring fileWriteErrorText(const std::filesystem::path& target, const std::error_code& reason,
                                TargetState state, const std::filesystem::path& kept)
{
    const std::wstring why = fromUtf8OrLatin1(reason.message());
    const std::wstring file = L"The file \"" + displayPath(target) + L"\"";
    switch (state) {
    case TargetState::replaced:
        return file + L" was replaced, but its folder could not be synced to the disk. " + why + L".";
    case TargetState::incomplete:
        return file + L" could not be written. " + why + L". The copy over it stopped midway: it holds part of "
               + L"its new content, and the whole new content is kept in \"" + displayPath(kept) + L"\".";
    case TargetState::unchanged:
        break;
    }
    return file + L" could not be written. " + why + L".";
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

// Concurrent writes of one target each take one of these numbers; a write
// looks for leftovers under each of them instead of listing the folder.
constexpr unsigned writeSlots = 16;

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

// The folder and the name, hashed: in the system's temporary folder new
// files of targets of one name in different folders must not be taken for
// each other's.
std::uint32_t nameKeyOf(const struct stat& folder, const std::filesystem::path& targetName)
{
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            hash ^= static_cast<const unsigned char*>(data)[i];
            hash *= 1099511628211ull;
        }
    };
    mix(&folder.st_dev, sizeof folder.st_dev);
    mix(&folder.st_ino, sizeof folder.st_ino);
    mix(targetName.native().data(), targetName.native().size());
    return static_cast<std::uint32_t>(hash ^ (hash >> 32)) & 0x0FFFFFFFu;
}

std::string slotName(const std::filesystem::path& targetName, std::uint32_t key, unsigned slot, const char* kind)
{
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.%s", static_cast<unsigned>((key << 4) | slot), kind);
    std::string name = ".";
    name += shortenedName(targetName);
    name += suffix;
    return name;
}

constexpr const char* newFileKind = "tmp";
constexpr const char* keptFileKind = "kept";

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

std::error_code genericError(int error)
{
    return std::error_code(error, std::generic_category());
}

[[noreturn]] void throwFileWriteError(const std::filesystem::path& target, int error)
{
    throw FileWriteError(target, genericError(error));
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
std::atomic<InPlaceCopyHook> inPlaceCopyHook{nullptr};

// Removes `candidate` if it is a file no process holds: a writer locks its
// new file until it is in place or removed, so one without the lock was left
// by a process that died. One that cannot be opened to check is left alone.
void removeIfUnheld(const std::filesystem::path& candidate)
{
    std::error_code error;
    const FileDescriptor file = openRegularFile(candidate, O_RDONLY | O_NOFOLLOW, error);
    if (!file)
        return;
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

// The folders a write of a target may make its new file in.
std::vector<std::filesystem::path> homesOf(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> homes{folder};
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (!error && !std::filesystem::equivalent(temporary, folder, error))
        homes.push_back(std::move(temporary));
    return homes;
}

// Removes the files of `kind` of writes of the target that no process holds.
void removeLeftFiles(const std::filesystem::path& folder, const std::filesystem::path& targetName,
                     std::uint32_t key, const char* kind)
{
    for (const std::filesystem::path& home : homesOf(folder))
        for (unsigned slot = 0; slot < writeSlots; ++slot) {
            const std::filesystem::path candidate = home / slotName(targetName, key, slot, kind);
            struct stat status {};
            if (::lstat(candidate.c_str(), &status) == 0)
                removeIfUnheld(candidate);
        }
}

// The descriptor of the created file, locked where the file system locks, or
// -1 with errno set.
int createHiddenFile(const std::filesystem::path& folder, const std::filesystem::path& targetName, std::uint32_t key,
                     mode_t mode, std::filesystem::path& created)
{
    for (unsigned slot = 0; slot < writeSlots; ++slot) {
        const std::filesystem::path candidate = folder / slotName(targetName, key, slot, newFileKind);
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
    // Every number is taken by a live writer of the same target.
    errno = EBUSY;
    return -1;
}

bool folderTakesNewFiles(const std::filesystem::path& folder) noexcept
{
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Whether a file made beside `existing` may be renamed over it; its owner,
// group and attributes are checked when they are carried over, and a sticky
// folder's refusal when the rename is tried.
bool renameMayReplace(const struct stat& existing, const std::filesystem::path& folder) noexcept
{
    // A rename would split the links.
    return existing.st_nlink == 1 && folderTakesNewFiles(folder);
}

// The names of a file's extended attributes (an access ACL is one); empty
// where the file system has none. 0 or the errno.
int extendedAttributeNames(const std::function<ssize_t(char*, std::size_t)>& list, std::vector<std::string>& names)
{
    names.clear();
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? 0 : errno;
        std::vector<char> buffer(static_cast<std::size_t>(size));
        const ssize_t got = list(buffer.data(), buffer.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return errno;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            std::string name(buffer.data() + at);
            at += name.size() + 1;
            names.push_back(std::move(name));
        }
        return 0;
    }
}

// Gives the file open at `to` exactly the extended attributes of `from`:
// the renamed file then grants what the old one did, neither more (a
// folder's default ACL it inherited) nor less. 0 or the errno.
int copyExtendedAttributes(const std::filesystem::path& from, int to)
{
    std::vector<std::string> wanted;
    std::vector<std::string> present;
    int error = extendedAttributeNames(
        [&](char* list, std::size_t size) { return ::llistxattr(from.c_str(), list, size); }, wanted);
    if (error == 0)
        error = extendedAttributeNames([&](char* list, std::size_t size) { return ::flistxattr(to, list, size); },
                                       present);
    if (error != 0)
        return error;
    for (const std::string& name : present)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(to, name.c_str()) != 0
            && errno != ENODATA)
            return errno;
    for (const std::string& name : wanted) {
        for (;;) {
            const ssize_t size = ::lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
            // One removed since the listing is no longer the old file's.
            if (size < 0 && errno == ENODATA)
                break;
            if (size < 0)
                return errno;
            std::vector<char> value(static_cast<std::size_t>(size));
            const ssize_t got = ::lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
            if (got < 0 && errno == ERANGE)
                continue;
            if (got < 0 && errno == ENODATA)
                break;
            if (got < 0)
                return errno;
            if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
                return errno;
            break;
        }
    }
    return 0;
}

// The mode to give a file owned as `status` says.
std::optional<mode_t> modeFor(const std::optional<std::filesystem::perms>& permissions,
                              const std::optional<WholeFileOptions::Owner>& setIdOwner, const struct stat& status)
{
    if (!permissions)
        return std::nullopt;
    mode_t mode = static_cast<mode_t>(*permissions);
    if (setIdOwner && (status.st_uid != setIdOwner->user || status.st_gid != setIdOwner->group))
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return mode;
}

// Takes the flock of `descriptor`, waiting at most `wait`. 0 or the errno.
int lockForCopy(int descriptor, std::chrono::milliseconds wait) noexcept
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            return 0;
        const int error = errno;
        // A file system without locks has none to take: the copy goes on
        // unguarded, as every writer there does.
        if (error == ENOLCK || error == EOPNOTSUPP)
            return 0;
        if (error != EWOULDBLOCK && error != EINTR)
            return error;
        if (std::chrono::steady_clock::now() >= deadline)
            return EWOULDBLOCK;
        ::usleep(20000);
    }
}

// Takes the disk that `size` bytes of the file need, leaving its size and
// content as they are. 0, or the errno; EOPNOTSUPP where the file system
// cannot reserve without growing the file.
int reserveKeepingSize(int descriptor, off_t size) noexcept
{
    while (::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, size) != 0)
        if (errno != EINTR)
            return errno == ENOSYS ? EOPNOTSUPP : errno;
    return 0;
}

// Where the file system cannot reserve: the file grows to `to` bytes by
// zeros written past its end `from`, which takes the disk the copy needs
// there without touching the old content (nor reading it: the file may be
// open for writing only). 0, or the errno.
int growWithZeros(int descriptor, off_t from, off_t to) noexcept
{
    static const char zeros[1 << 16] = {};
    for (off_t at = from; at < to;) {
        const std::size_t size = static_cast<std::size_t>(std::min<off_t>(to - at, sizeof zeros));
        const ssize_t written = ::pwrite(descriptor, zeros, size, at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        at += written;
    }
    return 0;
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
        if (const InPlaceCopyHook hook = inPlaceCopyHook.load())
            hook(static_cast<std::uint64_t>(offset));
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done),
                                             offset + done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return written < 0 ? errno : EIO;
            done += written;
        }
        offset += got;
    }
    return ::ftruncate(to, offset) == 0 ? 0 : errno;
}

// 0 or the errno.
int syncFolder(const std::filesystem::path& folder) noexcept
{
    // A folder that may be written but not read cannot be opened to sync.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    // A file system that cannot sync folders says EINVAL.
    const int error = ::fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
    ::close(descriptor);
    return error;
}

} // namespace

FileWriteError::FileWriteError(const std::filesystem::path& target, std::error_code reason, TargetState state,
                               std::filesystem::path kept)
    : std::runtime_error(toUtf8Replacing(fileWriteErrorText(target, reason, state, kept)))
    , targetPath(target)
    , why(reason)
    , state(state)
    , keptPath(std::move(kept))
    , text(fileWriteErrorText(target, reason, state, keptPath))
{
}

NewWholeFile::NewWholeFile(NewWholeFile&& other) noexcept
    : target(std::move(other.target))
    , newPath(std::exchange(other.newPath, {}))
    , replacedPath(std::move(other.replacedPath))
    , fileDescriptor(std::exchange(other.fileDescriptor, -1))
    , inPlace(other.inPlace)
    , permissions(other.permissions)
    , setIdOwner(other.setIdOwner)
    , lockWait(other.lockWait)
    , replacedOwner(other.replacedOwner)
    , nameKey(other.nameKey)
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
        setIdOwner = other.setIdOwner;
        lockWait = other.lockWait;
        replacedOwner = other.replacedOwner;
        nameKey = other.nameKey;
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
    created.setIdOwner = options.setIdOwner;
    created.lockWait = options.lockWait;
    const std::filesystem::path folder = folderOf(created.replacedPath);
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0)
        throwFileWriteError(target, errno);
    const std::filesystem::path name = created.replacedPath.filename();
    created.nameKey = nameKeyOf(folderStatus, name);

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
        created.replacedOwner = WholeFileOptions::Owner{existing.st_uid, existing.st_gid};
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
    removeLeftFiles(folder, name, created.nameKey, newFileKind);

    // A new file without a given mode gets the umask's share; one whose mode
    // is set when written stays private until then. It stays the process's
    // own until complete: a writer such as HDF5 opens it again by name with
    // O_CREAT, which the kernel refuses for another user's file in a shared
    // sticky folder (fs.protected_regular).
    created.fileDescriptor = createHiddenFile(home, name, created.nameKey, mode ? 0600 : 0666, created.newPath);
    if (created.fileDescriptor < 0)
        throwFileWriteError(target, errno);
    return created;
}

namespace {

// Whether a failed step of a rename means that the new content is to be
// copied in place instead: the process may not do what the rename needs.
bool refusedByRights(int error) noexcept
{
    return error == EPERM || error == EACCES || error == EINVAL || error == ENOTSUP;
}

// Gives the new file what the replaced one has and renames it over it.
// Returns 0 once renamed, -1 where only a copy in place keeps what the file
// had, or else the errno; the file is the process's own again then.
int renameOver(const std::filesystem::path& newPath, int descriptor, const std::filesystem::path& replacedPath,
               const std::optional<WholeFileOptions::Owner>& replacedOwner,
               const std::optional<std::filesystem::perms>& permissions,
               const std::optional<WholeFileOptions::Owner>& setIdOwner)
{
    struct stat made {};
    if (::fstat(descriptor, &made) != 0)
        return errno;
    bool ownerChanged = false;
    const auto giveBack = [&] {
        // The process must still be able to remove its file, also in a
        // sticky folder it may not otherwise remove others' files from.
        if (ownerChanged)
            (void)::fchown(descriptor, made.st_uid, made.st_gid);
    };
    if (replacedOwner) {
        if (const int error = copyExtendedAttributes(replacedPath, descriptor); error != 0)
            return refusedByRights(error) ? -1 : error;
        const uid_t user = made.st_uid == replacedOwner->user ? static_cast<uid_t>(-1) : replacedOwner->user;
        const gid_t group = made.st_gid == replacedOwner->group ? static_cast<gid_t>(-1) : replacedOwner->group;
        if (user != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) {
            if (::fchown(descriptor, user, group) != 0)
                return refusedByRights(errno) ? -1 : errno;
            ownerChanged = true;
        }
    }
    struct stat owned = made;
    if (replacedOwner) {
        owned.st_uid = replacedOwner->user;
        owned.st_gid = replacedOwner->group;
    }
    // After the owner: a change of owner drops the set-ID bits. Setting the
    // mode of a file the process no longer owns needs the right to act as
    // any file's owner.
    if (const std::optional<mode_t> mode = modeFor(permissions, setIdOwner, owned);
        mode && ::fchmod(descriptor, *mode) != 0) {
        const int error = errno;
        giveBack();
        return ownerChanged && error == EPERM ? -1 : error;
    }
    // The data must be on the disk before the name leads to it.
    if (::fsync(descriptor) != 0) {
        const int error = errno;
        giveBack();
        return error;
    }
    if (::rename(newPath.c_str(), replacedPath.c_str()) != 0) {
        const int error = errno;
        giveBack();
        // A sticky folder lets only the owners replace a file.
        return replacedOwner && (error == EPERM || error == EACCES) ? -1 : error;
    }
    return 0;
}

} // namespace

void commitWholeFile(NewWholeFile& file)
{
    if (file.empty())
        return;
    const int descriptor = file.fileDescriptor;
    const std::filesystem::path folder = folderOf(file.replacedPath);
    if (!file.inPlace) {
        const int renamed = renameOver(file.newPath, descriptor, file.replacedPath, file.replacedOwner,
                                       file.permissions, file.setIdOwner);
        if (renamed > 0)
            throwFileWriteError(file.target, renamed);
        if (renamed == 0) {
            file.newPath.clear();
            // The sync above has reported any failed write.
            file.discard();
            removeLeftFiles(folder, file.replacedPath.filename(), file.nameKey, keptFileKind);
            if (const int error = syncFolder(folder); error != 0)
                throw FileWriteError(file.target, genericError(error), TargetState::replaced);
            return;
        }
        file.inPlace = true;
    }

    std::error_code opened;
    const FileDescriptor replaced = openRegularFile(file.replacedPath, O_WRONLY | O_NOFOLLOW, opened);
    if (!replaced)
        throw FileWriteError(file.target, opened);
    // Held until the copy is synced: another writer, or HDF5 with the file
    // open, neither mixes its bytes in nor reads a file half written.
    if (const int error = lockForCopy(replaced.get(), file.lockWait); error != 0)
        throwFileWriteError(file.target, error);
    struct stat status {};
    struct stat content {};
    if (::fstat(replaced.get(), &status) != 0 || ::fstat(descriptor, &content) != 0)
        throwFileWriteError(file.target, errno);
    // The permissions change before the content, so that a refusal leaves the file as it was.
    if (const std::optional<mode_t> mode = modeFor(file.permissions, file.setIdOwner, status);
        mode && (status.st_mode & 07777) != *mode && ::fchmod(replaced.get(), *mode) != 0)
        throwFileWriteError(file.target, errno);
    // The disk the new content needs is taken before a byte of the old one
    // is overwritten, so that a disk too full refuses the write while the
    // old file is whole.
    const int reservation = content.st_size > 0 ? reserveKeepingSize(replaced.get(), content.st_size) : 0;
    if (reservation != 0 && reservation != EOPNOTSUPP)
        throwFileWriteError(file.target, reservation);
    // From here on the target may change, and the new content is the only
    // whole version: it gets a name that no clean-up of new files takes.
    std::string keptName = file.newPath.native();
    keptName.resize(keptName.size() - std::strlen(newFileKind));
    keptName += keptFileKind;
    const std::filesystem::path kept = keptName;
    if (::rename(file.newPath.c_str(), kept.c_str()) != 0)
        throwFileWriteError(file.target, errno);
    file.newPath = kept;
    if (reservation != 0) {
        // Cut back after a failure, the old file is whole again.
        if (const int error = growWithZeros(replaced.get(), status.st_size, content.st_size); error != 0) {
            if (::ftruncate(replaced.get(), status.st_size) != 0) {
                file.newPath.clear();
                file.discard();
                throw FileWriteError(file.target, genericError(error), TargetState::incomplete, kept);
            }
            throwFileWriteError(file.target, error);
        }
    }
    int error = copyContent(descriptor, replaced.get());
    // The sync reports what a write left for later; closing adds nothing.
    if (error == 0 && ::fsync(replaced.get()) != 0)
        error = errno;
    if (error != 0) {
        file.newPath.clear();
        file.discard();
        throw FileWriteError(file.target, genericError(error), TargetState::incomplete, kept);
    }
    file.discard();
    removeLeftFiles(folder, file.replacedPath.filename(), file.nameKey, keptFileKind);
}

void reportRemovedTemporaryFilesTo(RemovedTemporaryFileReport report) noexcept
{
    removedTemporaryFileReport.store(report);
}

void setInPlaceCopyHookForTesting(InPlaceCopyHook hook) noexcept
{
    inPlaceCopyHook.store(hook);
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
