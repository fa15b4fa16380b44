#include "vk/filewriting/detail/ReplacementWay.h"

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

} // namespace detail
} // namespace vk
