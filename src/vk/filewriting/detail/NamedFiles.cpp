#include "vk/filewriting/detail/NamedFiles.h"

#include "vk/filewriting/testing/WriterSeams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace vk {
namespace detail {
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

} // namespace detail

void setNoReplaceRenameForTesting(bool available) noexcept
{
    detail::noReplaceRenameForTesting.store(available);
}
} // namespace vk
