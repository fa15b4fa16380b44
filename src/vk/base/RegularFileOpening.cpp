#include "vk/base/RegularFileOpening.h"

#include "vk/base/RegularFileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace vk {

namespace {

std::error_code systemError(int error)
{
    return std::error_code(error, std::generic_category());
}

// Refuses what is not a regular file as the header says.
bool isRegularFile(const struct stat& status, std::error_code& error)
{
    if (S_ISREG(status.st_mode))
        return true;
    // Under O_NOFOLLOW, O_PATH opens a link itself where open(2) refuses it.
    error = systemError(S_ISDIR(status.st_mode) ? EISDIR : S_ISLNK(status.st_mode) ? ELOOP : ENOTSUP);
    return false;
}

// Reads and writes of the caller then wait as on any file.
bool waitLikeAnyFile(int descriptor, int flags, std::error_code& error)
{
    if ((flags & O_NONBLOCK) != 0)
        return true;
    const int current = ::fcntl(descriptor, F_GETFL);
    if (current < 0 || ::fcntl(descriptor, F_SETFL, current & ~O_NONBLOCK) != 0) {
        error = systemError(errno);
        return false;
    }
    return true;
}

bool isSameFile(int descriptor, const struct stat& checked)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 && status.st_dev == checked.st_dev && status.st_ino == checked.st_ino;
}

// Opens the checked file again through its magic link, so that the open
// waits for a lease held elsewhere to be broken, as any open does. Where
// /proc is not the kernel's (none, as in a bare chroot, or a tmpfs of a
// minimal container holding files of those names) the link leads to no file
// or to another one: `noProc` is then set and nothing is opened. It is first
// looked up with O_PATH, which opens nothing, so that such a file is never
// opened for use, truncated or waited on (a FIFO). `flags` must not hold
// O_TRUNC: truncated only once it is known to be the file checked.
FileDescriptor openThroughProc(const FileDescriptor& checked, const struct stat& checkedStatus, int flags,
                               bool& noProc)
{
    const std::string magicLink = "/proc/self/fd/" + std::to_string(checked.get());
    noProc = false;
    {
        const FileDescriptor reached(::open(magicLink.c_str(), O_PATH | O_CLOEXEC));
        if (!reached || !isSameFile(reached.get(), checkedStatus)) {
            noProc = true;
            return {};
        }
    }
    FileDescriptor file(::open(magicLink.c_str(), flags | O_CLOEXEC | O_NOCTTY));
    if (file && !isSameFile(file.get(), checkedStatus)) {
        noProc = true;
        return {};
    }
    if (!file && errno == ENOENT)
        noProc = true;
    return file;
}

// The shared non-blocking open, its refusals said as the header says.
FileDescriptor openNonBlocking(int folder, const std::filesystem::path& path, int flags, std::error_code& error,
                                  mode_t mode)
{
    FileDescriptor file = vk::openWithoutWaiting(folder, path, flags, error, mode);
    if (error.category() == notARegularFileCategory()) {
        const auto kind = static_cast<NotARegularFile>(error.value());
        error = systemError(kind == NotARegularFile::directory ? EISDIR
                            : kind == NotARegularFile::link    ? ELOOP
                                                               : ENOTSUP);
    } else if (error.value() == ENXIO) {
        error = systemError(ENOTSUP);
    }
    return file;
}

// Opens the checked regular file by its path with the caller's O_CREAT, so
// that the kernel refuses it where it refuses any creating open: another
// user's file in a shared sticky folder (fs.protected_regular). A reopen
// through the checked descriptor would not ask for O_CREAT and so would pass.
// Non-blocking, in case the path names a FIFO or a device by now, and
// without O_TRUNC until the file opened is known to be the one checked.
FileDescriptor openCheckedFileCreating(int folder, const std::filesystem::path& path, int flags,
                                       const FileDescriptor& checked, const struct stat& checkedStatus,
                                       std::error_code& error, mode_t mode)
{
    const int pathFlags = (flags & ~(O_EXCL | O_TRUNC)) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    FileDescriptor file(::openat(folder, path.c_str(), pathFlags, mode));
    // Held while the path is opened again, so that no lease conflicting with
    // the caller's access can be taken in between.
    FileDescriptor waiting;
    if (!file && errno == EWOULDBLOCK) {
        // A lease held elsewhere is being broken. The kernel's refusals come
        // before that, but of whatever file the path named then: wait for the
        // break through the checked file, then open by path again.
        bool noProc = false;
        waiting = openThroughProc(checked, checkedStatus, flags & O_ACCMODE, noProc);
        if (noProc) {
            // The non-blocking open waits for the break by trying again.
            file = openNonBlocking(folder, path, flags & ~(O_EXCL | O_TRUNC), error, mode);
            if (!file)
                return {};
        } else if (!waiting) {
            error = systemError(errno);
            return {};
        } else {
            file = FileDescriptor(::openat(folder, path.c_str(), pathFlags, mode));
        }
    }
    if (!file) {
        error = systemError(errno == ENXIO ? ENOTSUP : errno);
        return {};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        error = systemError(errno);
        return {};
    }
    if (!isRegularFile(status, error))
        return {};
    if (status.st_dev != checkedStatus.st_dev || status.st_ino != checkedStatus.st_ino) {
        // Replaced since it was checked: nothing of the other file is kept.
        error = systemError(EAGAIN);
        return {};
    }
    if ((flags & O_TRUNC) != 0 && ::ftruncate(file.get(), 0) != 0) {
        error = systemError(errno);
        return {};
    }
    if (!waitLikeAnyFile(file.get(), flags, error))
        return {};
    return file;
}

} // namespace

FileDescriptor openRegularFile(const std::filesystem::path& path, int flags, std::error_code& error, mode_t mode)
{
    return openRegularFileAt(AT_FDCWD, path, flags, error, mode);
}

FileDescriptor openRegularFileAt(int folder, const std::filesystem::path& path, int flags, std::error_code& error,
                                 mode_t mode)
{
    error.clear();
    if ((flags & O_CREAT) != 0) {
        // A file this open creates is new and regular, and nobody holds it.
        FileDescriptor created(::openat(folder, path.c_str(), flags | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (created)
            return created;
        if (errno != EEXIST || (flags & O_EXCL) != 0) {
            error = systemError(errno);
            return {};
        }
    }

    // An O_PATH descriptor does not open the file itself: it cannot wait for
    // a FIFO's peer or a device, nor break a lease.
    const FileDescriptor checked(::openat(folder, path.c_str(), O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW)));
    if (!checked) {
        // A link to a missing file, or a file removed since the creation
        // failed: the plain open creates it as the caller's flags say.
        if (errno == ENOENT && (flags & O_CREAT) != 0)
            return openNonBlocking(folder, path, flags, error, mode);
        error = systemError(errno);
        return {};
    }
    struct stat status {};
    if (::fstat(checked.get(), &status) != 0) {
        error = systemError(errno);
        return {};
    }
    if (!isRegularFile(status, error))
        return {};
    if ((flags & O_CREAT) != 0)
        return openCheckedFileCreating(folder, path, flags, checked, status, error, mode);

    // Reopened through the checked descriptor, the file opened is the one
    // checked, whatever the path names by now, and it waits for a lease to be
    // broken as any open does. The magic link is a link itself: O_NOFOLLOW
    // would refuse it.
    bool noProc = false;
    FileDescriptor file = openThroughProc(checked, status, flags & ~(O_EXCL | O_NOFOLLOW | O_TRUNC), noProc);
    if (noProc) {
        // The non-blocking open by the path is all there is: kept only if it
        // is the file checked.
        file = openNonBlocking(folder, path, flags & ~O_TRUNC, error, mode);
        if (!file)
            return {};
        if (!isSameFile(file.get(), status)) {
            error = systemError(EAGAIN);
            return {};
        }
    } else if (!file) {
        error = systemError(errno);
        return {};
    }
    if ((flags & O_TRUNC) != 0 && ::ftruncate(file.get(), 0) != 0) {
        error = systemError(errno);
        return {};
    }
    return file;
}

} // namespace vk
