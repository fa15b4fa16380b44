#pragma once

#include "vk/base/RegularFileOpening.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace vk::detail {

// The file a write of `target` replaces: the target, or where its symbolic
// links lead, followed by the kernel itself so that it refuses what it
// refuses any open (fs.protected_symlinks: another user's link in a shared
// sticky folder). Such a file may be missing. Throws FileWriteError naming
// the target, with the reason where the kernel's protection refused a link.
std::filesystem::path replacedFileOf(const std::filesystem::path& target);

// The folder of `replaced`, where the kernel's walk of the target ended,
// opened once (O_PATH): every later step of the write is taken in it, so
// that a folder on the way swapped for a link meanwhile does not lead the
// write elsewhere. A folder reached through a link the kernel does not
// follow for this process is refused with its "Permission denied". Throws
// FileWriteError naming the target.
FileDescriptor openFolderOf(const std::filesystem::path& target, const std::filesystem::path& replaced);

// Whether `target` leads to `replaced` still, through the links the kernel
// follows, and that names the file open at `descriptor` in `folder` (see
// nameIn): after a wait, the target may have been moved, replaced or
// removed, or a link on the way pointed elsewhere. Throws as replacedFileOf
// does.
bool leadsTo(const std::filesystem::path& target, const std::filesystem::path& replaced, int descriptor,
             int folder = AT_FDCWD);

// 0 where the process may write the file `replaced` in `folder` now, as the
// kernel judges it for its effective ids; else why not (EACCES, EROFS).
// Asked again after every wait: its owner may have made it read-only.
int writeRefusal(const std::filesystem::path& replaced, int folder) noexcept;

// A whole write is a creating write: where the kernel refuses a creating
// open of the existing file `replaced` in `folder` (fs.protected_regular:
// another user's file in a shared sticky folder), throws FileWriteError
// naming `target` and saying why, before anything is written. A missing file
// passes.
void refuseWhereCreatingIsRefused(const std::filesystem::path& target, const std::filesystem::path& replaced,
                                  int folder = AT_FDCWD);

// Opens the existing file `replaced` in `folder` for the write, `access`
// being O_RDONLY, O_WRONLY, or -1 for whichever its permissions allow
// (reading first), by a creating open: the kernel makes its checks of a
// whole write (fs.protected_regular) on the very file written, and a refusal
// throws FileWriteError as refuseWhereCreatingIsRefused does. Only the file
// `expected` names is kept; where the path names another file or none by
// now, the descriptor is empty and `opened` says EAGAIN (a file this open
// made is removed again). Otherwise an empty descriptor carries the open's
// error in `opened`.
FileDescriptor openReplacedFile(const std::filesystem::path& target, const std::filesystem::path& replaced,
                                int folder, int access, const struct stat& expected, std::error_code& opened);

} // namespace vk::detail
