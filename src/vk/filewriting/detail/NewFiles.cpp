#include "vk/filewriting/detail/NewFiles.h"

#include "vk/filewriting/detail/FileLocks.h"
#include "vk/filewriting/detail/FolderSync.h"
#include "vk/filewriting/detail/NamedFiles.h"
#include "vk/filewriting/detail/Notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vk {
namespace detail {
namespace {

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
            // Only the note tells the next write where a leftover of this
            // one is. A write killed before it is noted leaves its file.
            if (attempt >= WriteFileNames::slots)
                (void)noteFile(names, WriteFileKind::newContent, candidate, descriptor, std::nullopt);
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

std::filesystem::path keepNewContent(const WriteFileNames& names, const std::filesystem::path& current,
                                     int descriptor, const std::optional<LastingIdentity>& target,
                                     const struct timespec& begun, const std::string& mark, int folder)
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
        if (const int synced = syncFolder(home, descriptor, folder); synced != 0) {
            // The target is unchanged: the write leaves nothing.
            (void)removeIfSameFile(candidate, descriptor, folder);
            errno = synced;
            return {};
        }
        // What lets a later write remove it; without it, it stays.
        (void)noteFile(names, WriteFileKind::keptContent, candidate, descriptor, target, begun, mark);
        return candidate;
    }
    errno = EEXIST;
    return {};
}

} // namespace detail
} // namespace vk
