#include "vk/filewriting/detail/KernelProtections.h"

#include "vk/base/FileIo.h"
#include "vk/base/RegularFileReading.h"
#include "vk/filewriting/FileWriteError.h"
#include "vk/filewriting/detail/NamedFiles.h"
#include "vk/filewriting/detail/ReplacementWay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vk::detail {
namespace {

// Where the system gives up following links.
constexpr int linkLimit = 40;

enum class Protection
{
    link = 1,
    file,
};

class ProtectionCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "kernel protection"; }
    std::string message(int reason) const override
    {
        if (reason == static_cast<int>(Protection::link))
            return "It is reached through another user's symbolic link in a shared sticky folder, which the system "
                   "follows only for the link's owner or the folder's owner";
        return "It is another user's file in a shared sticky folder, which the system lets only its owner or the "
               "folder's owner create anew";
    }
};

std::error_code protectionError(Protection protection)
{
    static const ProtectionCategory category;
    return std::error_code(static_cast<int>(protection), category);
}

[[noreturn]] void throwError(const std::filesystem::path& target, int error)
{
    throw FileWriteError(target, std::error_code(error, std::generic_category()));
}

// A setting of /proc/sys/fs; one that cannot be read is taken as on, since
// the kernel has refused already.
int protectionLevel(const char* setting)
{
    int level = 1;
    InputFileStream(std::string("/proc/sys/fs/") + setting) >> level;
    return level;
}

// Only to say why the kernel refused: the refusal itself is the kernel's.
bool inSharedStickyFolderOfOthers(const std::filesystem::path& entry, mode_t othersMayWrite, int at = AT_FDCWD)
{
    struct stat item {};
    struct stat folder {};
    if (::fstatat(at, nameIn(at, entry).c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0
        || (at == AT_FDCWD ? ::stat(folderOf(entry).c_str(), &folder) : ::fstat(at, &folder)) != 0)
        return false;
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & othersMayWrite) != 0 && item.st_uid != ::geteuid()
           && item.st_uid != folder.st_uid;
}

std::filesystem::path linkContent(const std::filesystem::path& link, int& error)
{
    std::error_code read;
    std::filesystem::path content = std::filesystem::read_symlink(link, read);
    error = read.value();
    return content;
}

} // namespace

std::filesystem::path replacedFileOf(const std::filesystem::path& target)
{
    std::filesystem::path current = target;
    for (int links = 0; links <= linkLimit; ++links) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT)
                return current;
            throwError(target, errno);
        }
        if (!S_ISLNK(status.st_mode))
            return current;
        // The kernel follows the link, or refuses it as it refuses any open.
        const FileDescriptor reached(::open(current.c_str(), O_PATH | O_CLOEXEC));
        if (!reached && errno != ENOENT) {
            const int error = errno;
            if (error == EACCES && protectionLevel("protected_symlinks") != 0
                && inSharedStickyFolderOfOthers(current, S_IWOTH))
                throw FileWriteError(target, protectionError(Protection::link));
            throwError(target, error);
        }
        if (reached) {
            // Where the kernel's walk ended; its links are all followed. A
            // /proc that is not the kernel's (a copy in a minimal container)
            // holds links of its own, so the name is taken only where it is
            // the file reached.
            struct stat file {};
            struct stat named {};
            int error = 0;
            const std::filesystem::path where
                = linkContent("/proc/self/fd/" + std::to_string(reached.get()), error);
            if (error == 0 && ::fstat(reached.get(), &file) == 0 && file.st_nlink > 0
                && ::lstat(where.c_str(), &named) == 0 && named.st_dev == file.st_dev && named.st_ino == file.st_ino)
                return where;
            // Removed or renamed meanwhile, or no /proc of the kernel's: one
            // step at a time.
        }
        // A link the kernel follows (it refuses a protected one before it
        // looks up what it names) to a file that is missing, made there.
        int error = 0;
        const std::filesystem::path next = linkContent(current, error);
        if (error == EINVAL)
            continue;
        if (error != 0)
            throwError(target, error);
        current = next.is_absolute() ? next : folderOf(current) / next;
    }
    throwError(target, ELOOP);
}

FileDescriptor openFolderOf(const std::filesystem::path& target, const std::filesystem::path& replaced)
{
    FileDescriptor folder(::open(folderOf(replaced).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        throwError(target, errno);
    return folder;
}

bool leadsTo(const std::filesystem::path& target, const std::filesystem::path& replaced, int descriptor, int folder)
{
    return namesSameFile(replaced, descriptor, folder) && replacedFileOf(target) == replaced;
}

int writeRefusal(const std::filesystem::path& replaced, int folder) noexcept
{
    return ::faccessat(folder, nameIn(folder, replaced).c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                                           : errno;
}

namespace {

// Where a creating open of `replaced` in `folder` was refused (EACCES) for
// every access: the kernel's protection, named, or the refusal as it is.
bool protectedFromCreating(const std::filesystem::path& replaced, int folder)
{
    const int level = protectionLevel("protected_regular");
    return level != 0 && inSharedStickyFolderOfOthers(replaced, level >= 2 ? S_IWOTH | S_IWGRP : S_IWOTH, folder);
}

[[noreturn]] void throwCreatingRefused(const std::filesystem::path& target, const std::filesystem::path& replaced,
                                       int folder)
{
    if (protectedFromCreating(replaced, folder))
        throw FileWriteError(target, protectionError(Protection::file));
    throwError(target, EACCES);
}

// Removes the file `opened` if this open made it where `replaced` was gone
// meanwhile: the write itself makes the target, and a failed write must not
// leave it.
void removeIfMadeByTheOpen(const std::filesystem::path& replaced, int folder, int opened,
                           const struct stat& expected) noexcept
{
    struct stat made {};
    if (::fstat(opened, &made) == 0 && (made.st_dev != expected.st_dev || made.st_ino != expected.st_ino)
        && made.st_size == 0 && made.st_uid == ::geteuid() && made.st_nlink == 1)
        (void)removeIfSameFile(replaced, opened, folder);
}

} // namespace

void refuseWhereCreatingIsRefused(const std::filesystem::path& target, const std::filesystem::path& replaced,
                                  int folder)
{
    struct stat checked {};
    if (::fstatat(folder, nameIn(folder, replaced).c_str(), &checked, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(checked.st_mode))
        return;
    // The kernel checks a creating open before the file's own permissions,
    // which may allow reading or writing only.
    for (const int access : {O_RDONLY, O_WRONLY}) {
        const FileDescriptor opened(::openat(folder, nameIn(folder, replaced).c_str(),
                                             access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                                             0600));
        if (opened) {
            removeIfMadeByTheOpen(replaced, folder, opened.get(), checked);
            return;
        }
        // A lease being broken or a running program: the kernel's refusals
        // of a creating open come before those.
        if (errno != EACCES)
            return;
    }
    throwCreatingRefused(target, replaced, folder);
}

FileDescriptor openReplacedFile(const std::filesystem::path& target, const std::filesystem::path& replaced,
                                int folder, int access, const struct stat& expected, std::error_code& opened)
{
    const std::filesystem::path name = nameIn(folder, replaced);
    FileDescriptor file;
    for (const int mode : {O_RDONLY, O_WRONLY}) {
        if (access != -1 && access != mode)
            continue;
        file = openRegularFileAt(folder, name, mode | O_CREAT | O_NOFOLLOW, opened, 0600);
        if (file || opened != std::errc::permission_denied)
            break;
    }
    if (!file) {
        // Where the kernel protects the file from creating opens it refuses
        // any such open, whatever the file's own permissions.
        if (opened == std::errc::permission_denied && protectedFromCreating(replaced, folder))
            throw FileWriteError(target, protectionError(Protection::file));
        return {};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        opened = std::error_code(errno, std::generic_category());
        return {};
    }
    if (status.st_dev != expected.st_dev || status.st_ino != expected.st_ino) {
        removeIfMadeByTheOpen(replaced, folder, file.get(), expected);
        opened = std::make_error_code(std::errc::resource_unavailable_try_again);
        return {};
    }
    return file;
}

} // namespace vk::detail
