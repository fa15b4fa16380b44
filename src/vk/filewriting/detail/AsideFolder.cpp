#include "vk/filewriting/detail/AsideFolder.h"

#include "vk/filewriting/detail/FolderSync.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace vk {
namespace {

std::mutex sharedAsideMutex;
std::filesystem::path sharedAsideForTesting;

class AsideFolderNotOwnCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "aside folder"; }
    std::string message(int) const override
    {
        return "Its folder for files made aside, " + detail::asideFolder().string()
               + ", is not a folder of the node's user's own (another user made it, or may write in it)";
    }
};

} // namespace

void setAsideFolderForTesting(const std::filesystem::path& folder)
{
    std::lock_guard guard(sharedAsideMutex);
    sharedAsideForTesting = folder;
}

namespace detail {

std::filesystem::path sharedAsideFolder()
{
    std::lock_guard guard(sharedAsideMutex);
    return sharedAsideForTesting.empty() ? std::filesystem::path("/var/tmp") : sharedAsideForTesting;
}

std::filesystem::path asideFolder()
{
    return sharedAsideFolder() / ("kelmiro-" + std::to_string(::geteuid()));
}

std::error_code asideFolderNotOwnError()
{
    static const AsideFolderNotOwnCategory category;
    return std::error_code(1, category);
}

int openAsideFolder(bool make, std::error_code& error) noexcept
{
    try {
        const std::filesystem::path folder = asideFolder();
        // Made private from the start: no other user may reach it while it is
        // checked. One that exists is checked as any other.
        const bool made = make && ::mkdir(folder.c_str(), 0700) == 0;
        if (make && !made && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return -1;
        }
        // A link under the name, or anything but a folder, is refused by
        // the open itself.
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0) {
            const int failed = errno;
            error = failed == ELOOP || failed == ENOTDIR ? asideFolderNotOwnError()
                                                         : std::error_code(failed, std::generic_category());
            return -1;
        }
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            error = std::error_code(errno, std::generic_category());
            ::close(descriptor);
            return -1;
        }
        if (status.st_uid != ::geteuid()
            || ((status.st_mode & 077) != 0 && ::fchmod(descriptor, 0700) != 0)) {
            error = asideFolderNotOwnError();
            ::close(descriptor);
            return -1;
        }
        // What is kept in it must outlive a power cut: its name first. In a
        // shared folder that may not be read (1733), through its file system.
        if (made)
            if (const int failed = syncFolder(sharedAsideFolder(), descriptor); failed != 0) {
                error = std::error_code(failed, std::generic_category());
                ::close(descriptor);
                return -1;
            }
        error.clear();
        return descriptor;
    } catch (...) {
        error = std::make_error_code(std::errc::not_enough_memory);
        return -1;
    }
}

} // namespace detail
} // namespace vk
