#pragma once

#include <filesystem>

namespace vk::detail {

// Puts what was renamed or made in `folder` on the disk: the folder open at
// `opened` where that is given (the one the caller renamed in, an O_PATH
// descriptor will do), else the one its path names. Where the folder cannot
// be opened for reading (a folder the process may write but not read, mode
// 0300), its file system is synced as a whole through `fileInIt`, a
// descriptor of a file in it (-1: none). 0, or the errno of the failure,
// whichever step failed: the caller's rename is not durable then.
int syncFolder(const std::filesystem::path& folder, int fileInIt, int opened = -1) noexcept;

} // namespace vk::detail
