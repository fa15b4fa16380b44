#include "vk/filewriting/detail/ReplacementWay.h"

#include "vk/filewriting/detail/AsideFolder.h"

#include <fcntl.h>
#include <unistd.h>

namespace vk {
namespace detail {

bool folderTakesNewFiles(const std::filesystem::path& folder, int folderDescriptor) noexcept
{
    if (folderDescriptor != AT_FDCWD)
        return ::faccessat(folderDescriptor, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

ReplacementWay chooseWay(const struct stat* existing, const std::filesystem::path& folder, int folderDescriptor)
{
    ReplacementWay way;
    const bool takesNewFiles = folderTakesNewFiles(folder, folderDescriptor);
    way.inPlace = existing != nullptr && (existing->st_nlink != 1 || !takesNewFiles);
    way.aside = way.inPlace && !takesNewFiles;
    return way;
}

bool pathGivenAnotherFile(const std::error_code& opened) noexcept
{
    // EAGAIN: another file between openRegularFile's check and its open;
    // ELOOP: a link put there, which an open of the file never follows.
    return opened == std::errc::no_such_file_or_directory || opened == std::errc::resource_unavailable_try_again
           || opened == std::errc::too_many_symbolic_link_levels;
}

std::vector<std::filesystem::path> homesOf(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> homes{folder};
    // Only folders of the user's own: files under its names elsewhere are
    // no write's.
    for (std::filesystem::path& aside : ownAsideFolders()) {
        std::error_code error;
        if (!std::filesystem::equivalent(aside, folder, error))
            homes.push_back(std::move(aside));
    }
    return homes;
}

} // namespace detail
} // namespace vk
