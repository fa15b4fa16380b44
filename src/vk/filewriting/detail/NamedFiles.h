#pragma once

#include <fcntl.h>

#include <filesystem>
#include <system_error>

namespace vk::detail {

// The steps below take a file's path, and an open folder: where it is one
// (not AT_FDCWD), the step acts on the path's last name in that folder, so
// that it acts on the folder the write checked whatever its path names by
// now; else on the path itself.
inline std::filesystem::path nameIn(int folder, const std::filesystem::path& path)
{
    return folder == AT_FDCWD ? path : path.filename();
}

// The reason of a write whose new file another writer removed or replaced
// under its name: one whose locks this process does not see (a share without
// a lock service, another host).
std::error_code newFileTakenError();

// Removes `path` if it still names the file open at `descriptor`: another
// writer whose locks this process does not see may have put a file of its own
// under the name. 0, or the errno.
int removeIfSameFile(const std::filesystem::path& path, int descriptor, int folder = AT_FDCWD) noexcept;

// Gives the file open at `descriptor`, named `from`, the name `to`, which
// must not exist, also on file systems whose rename cannot refuse to replace
// (NFS, SMB shares). 0, EEXIST where it does, ESTALE where another writer's
// file took either name meanwhile, or another errno.
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, int descriptor,
                           int folder = AT_FDCWD);

// Whether `path` names the file open at `descriptor`.
bool namesSameFile(const std::filesystem::path& path, int descriptor, int folder = AT_FDCWD) noexcept;

} // namespace vk::detail
