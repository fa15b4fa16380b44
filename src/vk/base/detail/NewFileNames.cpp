#include "vk/base/detail/NewFileNames.h"

#include "vk/base/RegularFileOpening.h"
#include "vk/base/WholeFileWriting.h"
#include "vk/base/detail/FileLocks.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace vk {
namespace detail {
namespace {

// Room for the marks around the target's name within the 255 bytes a name
// may have.
constexpr std::size_t namedPartBytes = 200;

const char* suffixOf(WriteFileKind kind) noexcept
{
    return kind == WriteFileKind::newContent ? "tmp" : "kept";
}

std::atomic<RemovedTemporaryFileReport> removedFileReport{nullptr};

// The number of an unpredictable name: no other user can make the file first
// to block or steer the write.
bool randomNumber(std::uint64_t& number) noexcept
{
    for (;;) {
        const ssize_t got = ::getrandom(&number, sizeof number, 0);
        if (got == static_cast<ssize_t>(sizeof number))
            return true;
        if (got < 0 && errno != EINTR)
            return false;
    }
}

// Locks the file just made under `name` and open at `descriptor`. 0 once it
// is locked (or the file system keeps no locks) and still named. Otherwise
// the file is closed and, where the name still leads to it, removed: EAGAIN
// where another write's clean-up found it before the lock (it holds it, or
// has removed it already), and the next name may be tried; else the errno,
// which every other name would meet as well.
int lockNewFile(int descriptor, const std::filesystem::path& name, int folder) noexcept
{
    int error = lockOpenFile(descriptor, F_WRLCK);
    if (error == 0 || error == ENOLCK) {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0)
            error = errno;
        else if (status.st_nlink > 0)
            return 0;
        else
            error = EAGAIN;
    } else if (error == EACCES) {
        error = EAGAIN;
    }
    (void)removeIfSameFile(name, descriptor, folder);
    ::close(descriptor);
    return error;
}

} // namespace

WriteFileNames::WriteFileNames(const struct stat& folder, const std::filesystem::path& targetName)
{
    shortenedName = targetName.native();
    if (shortenedName.size() > namedPartBytes) {
        std::size_t cut = namedPartBytes;
        // Keeps the name UTF-8 where the target's is.
        while (cut > 0 && (static_cast<unsigned char>(shortenedName[cut]) & 0xC0) == 0x80)
            --cut;
        shortenedName.resize(cut);
    }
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
    identity = hash;
}

std::filesystem::path WriteFileNames::slot(const std::filesystem::path& home, unsigned number,
                                           WriteFileKind kind) const
{
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%016llx.%x.%s", static_cast<unsigned long long>(identity), number,
                  suffixOf(kind));
    return home / ("." + shortenedName + suffix);
}

std::filesystem::path WriteFileNames::unpredictable(const std::filesystem::path& home, WriteFileKind kind) const
{
    std::uint64_t number = 0;
    if (!randomNumber(number))
        return {};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%016llx.%016llx.%s", static_cast<unsigned long long>(identity),
                  static_cast<unsigned long long>(number), suffixOf(kind));
    return home / ("." + shortenedName + suffix);
}

std::filesystem::path WriteFileNames::earlierSlot(const std::filesystem::path& home, unsigned number,
                                                  WriteFileKind kind) const
{
    const auto key = static_cast<std::uint32_t>(identity ^ (identity >> 32)) & 0x0FFFFFFFu;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.%s", static_cast<unsigned>((key << 4) | number), suffixOf(kind));
    return home / ("." + shortenedName + suffix);
}

std::filesystem::path WriteFileNames::candidate(const std::filesystem::path& home, unsigned attempt,
                                               WriteFileKind kind) const
{
    return attempt < slots ? slot(home, attempt, kind) : unpredictable(home, kind);
}

bool WriteFileNames::isUnpredictable(const std::string& name, WriteFileKind kind) const
{
    char identityPart[24];
    std::snprintf(identityPart, sizeof identityPart, ".%016llx.", static_cast<unsigned long long>(identity));
    const std::string prefix = "." + shortenedName + identityPart;
    const std::string suffix = std::string(".") + suffixOf(kind);
    constexpr std::size_t digits = 16;
    if (name.size() != prefix.size() + digits + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(prefix.size() + digits, suffix.size(), suffix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.begin() + static_cast<std::ptrdiff_t>(prefix.size() + digits),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int createNewFile(const WriteFileNames& names, const std::filesystem::path& home, mode_t mode,
                  std::filesystem::path& created, int folder)
{
    for (unsigned attempt = 0; attempt < WriteFileNames::attempts; ++attempt) {
        const std::filesystem::path candidate = names.candidate(home, attempt, WriteFileKind::newContent);
        if (candidate.empty())
            return -1;
        const int descriptor = ::openat(folder, nameIn(folder, candidate).c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor < 0) {
            // A live writer's file, or anyone's file under the name.
            if (errno == EEXIST)
                continue;
            return -1;
        }
        const int error = lockNewFile(descriptor, candidate, folder);
        if (error == 0) {
            created = candidate;
            return descriptor;
        }
        if (error != EAGAIN) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

namespace {

std::atomic<bool> noReplaceRenameForTesting{true};

} // namespace

int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, int descriptor,
                           int folder)
{
    const std::filesystem::path fromName = nameIn(folder, from);
    const std::filesystem::path toName = nameIn(folder, to);
    if (noReplaceRenameForTesting.load()) {
        if (::renameat2(folder, fromName.c_str(), folder, toName.c_str(), RENAME_NOREPLACE) == 0)
            return namesSameFile(to, descriptor, folder) ? 0 : ESTALE;
        // A file system without the flag (NFS, SMB shares) says so.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return errno;
    }
    // A link is never made over an existing name either. Between the link
    // and the removal both names lead to the file: a clean-up of new files
    // may take the first, never the second.
    if (::linkat(folder, fromName.c_str(), folder, toName.c_str(), 0) != 0)
        return errno;
    // Another writer's file under either name stays.
    if (!namesSameFile(to, descriptor, folder))
        return ESTALE;
    if (const int error = removeIfSameFile(from, descriptor, folder); error != 0) {
        (void)removeIfSameFile(to, descriptor, folder);
        return error;
    }
    return 0;
}

std::filesystem::path keepNewContent(const WriteFileNames& names, const std::filesystem::path& current,
                                     int descriptor, int folder)
{
    // The journal must hold the whole content before the target changes.
    if (::fsync(descriptor) != 0)
        return {};
    // Only the writer's own file becomes the journal.
    if (!namesSameFile(current, descriptor, folder)) {
        errno = ESTALE;
        return {};
    }
    const std::filesystem::path home = current.parent_path();
    for (unsigned attempt = 0; attempt < WriteFileNames::attempts; ++attempt) {
        const std::filesystem::path candidate = names.candidate(home, attempt, WriteFileKind::keptContent);
        if (candidate.empty())
            return {};
        const int error = renameWithoutReplacing(current, candidate, descriptor, folder);
        if (error == EEXIST)
            continue;
        if (error != 0) {
            errno = error;
            return {};
        }
        if (const int synced = syncFolder(home); synced != 0) {
            // The target is unchanged: the write leaves nothing.
            (void)removeIfSameFile(candidate, descriptor, folder);
            errno = synced;
            return {};
        }
        return candidate;
    }
    errno = EEXIST;
    return {};
}

namespace {

// Removes `candidate` if it is a file of the process's user that no process
// holds: a writer locks its files until it is done with them, so one without
// the lock was left by a process that died. One that cannot be opened to
// check is left alone.
void removeIfLeft(const std::filesystem::path& candidate)
{
    std::error_code error;
    const FileDescriptor file = openRegularFile(candidate, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
    if (!file)
        return;
    struct stat held {};
    // The lock, held until the file is gone, keeps a writer from taking the
    // file meanwhile; the name must still lead to what was checked.
    const bool removed = ::fstat(file.get(), &held) == 0 && held.st_uid == ::geteuid()
                         && lockOpenFile(file.get(), F_RDLCK) == 0 && removeIfSameFile(candidate, file.get()) == 0;
    const RemovedTemporaryFileReport report = removedFileReport.load();
    if (removed && report)
        report(candidate);
}

} // namespace

void removeLeftFiles(const WriteFileNames& names, const std::vector<std::filesystem::path>& homes,
                     WriteFileKind kind)
{
    for (const std::filesystem::path& home : homes) {
        // Removes the file under the name if it may be a leftover; whether
        // anything is under it.
        const auto removeIfOwn = [](const std::filesystem::path& candidate) {
            struct stat status {};
            if (::lstat(candidate.c_str(), &status) != 0)
                return false;
            if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
                removeIfLeft(candidate);
            return true;
        };
        unsigned taken = 0;
        for (unsigned number = 0; number < WriteFileNames::slots; ++number) {
            if (removeIfOwn(names.slot(home, number, kind)))
                ++taken;
            (void)removeIfOwn(names.earlierSlot(home, number, kind));
        }
        if (taken < WriteFileNames::slots)
            continue;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(home, error), end; !error && entry != end;
             entry.increment(error))
            if (names.isUnpredictable(entry->path().filename().native(), kind))
                removeIfLeft(entry->path());
    }
}

namespace {

class NewFileTakenCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "whole file"; }
    std::string message(int) const override { return "Another writer removed or replaced its new file"; }
};

} // namespace

std::error_code newFileTakenError()
{
    static const NewFileTakenCategory category;
    return std::error_code(1, category);
}

bool namesSameFile(const std::filesystem::path& path, int descriptor, int folder) noexcept
{
    struct stat named {};
    struct stat open {};
    return ::fstatat(folder, nameIn(folder, path).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
           && ::fstat(descriptor, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

int removeIfSameFile(const std::filesystem::path& path, int descriptor, int folder) noexcept
{
    if (!namesSameFile(path, descriptor, folder))
        return ESTALE;
    return ::unlinkat(folder, nameIn(folder, path).c_str(), 0) == 0 ? 0 : errno;
}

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

} // namespace detail

void setNoReplaceRenameForTesting(bool available) noexcept
{
    detail::noReplaceRenameForTesting.store(available);
}

void reportRemovedTemporaryFilesTo(RemovedTemporaryFileReport report) noexcept
{
    detail::removedFileReport.store(report);
}

} // namespace vk
