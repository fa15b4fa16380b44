#pragma once

#include <filesystem>

namespace vk::detail {

// The file a write of `target` replaces: the target, or where its symbolic
// links lead, followed by the kernel itself so that it refuses what it
// refuses any open (fs.protected_symlinks: another user's link in a shared
// sticky folder). Such a file may be missing. Throws FileWriteError naming
// the target, with the reason where the kernel's protection refused a link.
std::filesystem::path replacedFileOf(const std::filesystem::path& target);

// Whether `target` leads to `replaced` still, through the links the kernel
// follows, and that names the file open at `descriptor`: after a wait, the
// target may have been moved, replaced or removed, or a link on the way
// pointed elsewhere. Throws as replacedFileOf does.
bool leadsTo(const std::filesystem::path& target, const std::filesystem::path& replaced, int descriptor);

// A whole write is a creating write: where the kernel refuses a creating
// open of the existing file `replaced` (fs.protected_regular: another user's
// file in a shared sticky folder), throws FileWriteError naming `target` and
// saying why, before anything is written. A missing file passes.
void refuseWhereCreatingIsRefused(const std::filesystem::path& target, const std::filesystem::path& replaced);

} // namespace vk::detail
