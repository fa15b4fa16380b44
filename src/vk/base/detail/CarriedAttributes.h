#pragma once

#include "vk/base/WholeFileWriting.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vk::detail {

// What a write gives the file it puts in place: the permissions of the file
// it replaces or the given ones, and for a rename also the old file's owner,
// group and extended attributes (an access ACL is one). All of it is given
// only to complete content, when the write commits, so that a refused or
// failed write leaves the old file exactly as it was.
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

// Gives the new file at `descriptor` exactly the extended attributes of
// `from`, except a file capability, which new content never carries (as it
// never carries set-ID bits it was not given), then `attributes`' owner and
// mode. 0; -1 where only a copy in place keeps what the file had (the
// process may not do it), the new file then the process's own again; or the
// errno.
int giveCarriedAttributes(const std::filesystem::path& from, int descriptor, const CarriedAttributes& attributes);

// Whether a failed step of a rename means that the new content is to be
// copied in place instead: the process may not do what the rename needs.
bool refusedByRights(int error) noexcept;

} // namespace vk::detail
