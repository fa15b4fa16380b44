#pragma once

#include "vk/filewriting/WholeFileOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vk::detail {

// What a write gives the file it puts in place: the permissions of the file
// it replaces or the given ones, and for a rename also the old file's owner,
// group, extended attributes (an access ACL is one) and the inode flags its
// owner gave it (no dump, no access time, no copy on write ...). All of it is
// given only to complete content, when the write commits, so that a refused
// or failed write leaves the old file exactly as it was; only the flags that
// an empty file alone takes are given when the new file is made.
struct CarriedAttributes
{
    // The permission bits to give, if any.
    std::optional<mode_t> mode;
    // Set-ID bits of `mode` stay only where the file ends up owned so.
    std::optional<WholeFileOptions::Owner> setIdOwner;
    // The replaced file's owner, for a renamed file; none for a new target.
    std::optional<WholeFileOptions::Owner> replacedOwner;

    // The mode to give a file owned as `status` says.
    std::optional<mode_t> modeFor(const struct stat& status) const noexcept;
};

// Whether the process may set the permissions of a file owned as `status`
// says, as chmod checks it: its owner, or a process that may act as any
// file's owner.
bool mayChangeMode(const struct stat& status) noexcept;

// Gives the new, still empty file at `descriptor` the flags of `from` that
// act on data as it is written (btrfs takes no copy on write only on an empty
// file), and takes those away that it got from its folder and `from` lacks.
// Where it cannot, the commit finds the flags missing; a missing `from` has
// none to give. `from` is taken in `folder` (see nameIn).
void giveFlagsOfAnEmptyFile(const std::filesystem::path& from, int descriptor, int folder = AT_FDCWD) noexcept;

// Gives the new file at `descriptor` exactly the extended attributes of the
// old file open at `from` and its carried inode flags, then `attributes`'
// owner and mode. What describes the old content is not carried, as new
// content never carries set-ID bits it was not given: a file capability, a
// content hash and a signature over it (`security.ima`, `security.evm`).
// 0; -1 where only
// a copy in place keeps what the file had (the process may not give it, or
// not to a file that is no longer empty, or it is a flag such as append-only
// that nobody gives new files), the new file then the process's own again;
// or the errno.
//
// Attributes the process cannot see it cannot carry: without CAP_SYS_ADMIN
// the kernel hides `trusted.*` attributes from every listing and read, so a
// rename by such a process drops them; a copy in place keeps them.
int giveCarriedAttributes(int from, int descriptor, const CarriedAttributes& attributes);

// Whether a failed step of a rename means that the new content is to be
// copied in place instead: the process may not do what the rename needs.
bool refusedByRights(int error) noexcept;

} // namespace vk::detail
