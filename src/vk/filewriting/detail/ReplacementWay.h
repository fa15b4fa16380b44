#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace vk::detail {

// How a write puts its content in place of an existing file, and where it
// makes the new file.
struct ReplacementWay
{
    // A rename keeps what the old file had only where the file has no other
    // links and the process may create files in its folder; owner, group,
    // attributes and a sticky folder's refusal are found out when the rename
    // is tried. Otherwise the content is copied over the file in place.
    bool inPlace = false;
    // Whether the new file is made in the user's aside folder (AsideFolder.h)
    // rather than the target's, which takes no new files: the content becomes
    // the only whole copy while the copy runs, so it lives where a reboot
    // does not empty it.
    bool aside = false;
};

// `folderDescriptor`, where open, is `folder` as the write opened it.
ReplacementWay chooseWay(const struct stat* existing, const std::filesystem::path& folder,
                         int folderDescriptor = AT_FDCWD);

bool folderTakesNewFiles(const std::filesystem::path& folder, int folderDescriptor = AT_FDCWD) noexcept;

// Whether an open of the replaced file without O_CREAT failed because its
// path leads to another file or none since the write looked at it: the write
// then decides again on what the path names.
bool pathGivenAnotherFile(const std::error_code& opened) noexcept;

} // namespace vk::detail
