#pragma once

#include <filesystem>
#include <system_error>

namespace vk::detail {

// The shared folder that holds each user's aside folder: "/var/tmp", the
// file-system hierarchy's folder for temporary files kept between boots
// (never "/tmp" or $TMPDIR, which a boot may empty), or the one set by
// setAsideFolderForTesting.
std::filesystem::path sharedAsideFolder();

// The process's effective user's own aside folder, "<shared>/kelmiro-<euid>":
// where the content of a copy in place is made and kept when the target's
// folder takes no new files, and where the user's notes of its kept copies
// and unpredictable names live. No other user can name a file in it, so no
// name another user plants is ever met there.
std::filesystem::path asideFolder();

// Opens the aside folder, made first where `make` and missing (0700), and
// checks it through the descriptor: a folder reached without following a
// link, owned by the effective user and writable by no one else (one the
// user owns whose mode lets others in is taken back to 0700). The descriptor
// (O_RDONLY, O_DIRECTORY), or -1 with `error` set: ENOENT where it is
// missing and not made, asideFolderNotOwnError() where it is not the user's.
int openAsideFolder(bool make, std::error_code& error) noexcept;

// Another user made a file or folder under the name of the user's aside
// folder, or gave its own one to others.
std::error_code asideFolderNotOwnError();

} // namespace vk::detail
