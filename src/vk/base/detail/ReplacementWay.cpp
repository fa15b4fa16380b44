/*
 * Decides whether a write replaces its target or copies over it in place, and in which folder its
 * new content is made. chooseWay joins the target's link count with whether its folder takes new
 * files, and homesOf names the folders where files of such writes may lie. The aside folder can be
 * changed by tests, so it is read and set under one mutex.
 */
#include "vk/base/detail/ReplacementWay.h"

#include "vk/base/WholeFileWriting.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace vk {
namespace {

std::mutex asideMutex;
std::filesystem::path asideForTesting;

} // namespace

void setAsideFolderForTesting(const std::filesystem::path& folder)
{
    std::lock_guard guard(asideMutex);
    asideForTesting = folder;
}

namespace detail {

std::filesystem::path asideFolder()
{
    std::lock_guard guard(asideMutex);
    // The file-system hierarchy's folder for temporary files kept between
    // boots.
    return asideForTesting.empty() ? std::filesystem::path("/var/tmp") : asideForTesting;
}

bool folderTakesNewFiles(const std::filesystem::path& folder, int folderDescriptor) noexcept
{
    // The empty path with AT_EMPTY_PATH checks the open folder itself, whatever its path names by
    // now.
    if (folderDescriptor != AT_FDCWD)
        return ::faccessat(folderDescriptor, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

ReplacementWay chooseWay(const struct stat* existing, const std::filesystem::path& folder, int folderDescriptor)
{
    ReplacementWay way;
    const bool takesNewFiles = folderTakesNewFiles(folder, folderDescriptor);
    // With two links, a new file under the name would leave the other link with the old content. A
    // missing target is never in place, even where the folder takes no new files.
    way.inPlace = existing != nullptr && (existing->st_nlink != 1 || !takesNewFiles);
    way.home = way.inPlace && !takesNewFiles ? asideFolder() : folder;
    return way;
}

bool pathGivenAnotherFile(const std::error_code& opened) noexcept
{
    // EAGAIN: another file between openRegularFile's check and its open;
    // ELOOP: a link put there, which an open of the file never follows.
    return opened == std::errc::no_such_file_or_directory || opened == std::errc::resource_unavailable_try_again
           || opened == std::errc::too_many_symbolic_link_levels;
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

std::vector<std::filesystem::path> homesOf(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> homes{folder};
    std::error_code error;
    std::filesystem::path aside = asideFolder();
    // On an error equivalent() gives false, so the aside folder is then listed too.
    if (!std::filesystem::equivalent(aside, folder, error))
        homes.push_back(std::move(aside));
    return homes;
}

} // namespace detail
} // namespace vk
