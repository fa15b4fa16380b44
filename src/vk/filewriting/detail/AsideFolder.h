#pragma once

#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

namespace vk::detail {

// Where the content of a copy in place is made and kept when the target's
// folder takes no new files, and where the user's notes of its kept copies
// and unpredictable names live: the process's effective user's own aside
// folder. No other user can name a file in it, so no name another user plants
// is ever met there; and since it is found under the user's home first, no
// other user can take its name either.
//
// Its places, in the order taken:
// - "<state home>/Vemko/KELMIRO Processing Node/aside", beside the node's data
//   folder: the state home is $XDG_STATE_HOME, else "$HOME/.local/state", else
//   ".local/state" in the home of the user's password entry where HOME is
//   unset. Usable where that home is a folder of the user's own on a
//   writable file system.
// - else "<shared>/kelmiro-<euid>", then "<shared>/kelmiro-<euid>.1" to ".7"
//   (sharedAsideFolder()): a name another user took first is passed over.
// Kept copies there outlive a reboot; "/tmp" and $TMPDIR, which a boot may
// empty, are never used.

// The shared folder that holds the aside folders of users without a usable
// home, and those of earlier versions: "/var/tmp", the file-system
// hierarchy's folder for temporary files kept between boots, or the one set
// by setAsideFolderForTesting.
std::filesystem::path sharedAsideFolder();

// Opens the aside folder, made first where `make` and missing (0700, each
// folder made on the way too, with its name synced), and checks it through
// the descriptor: every step below the home or the shared folder reached
// without following a link, owned by the effective user and writable by no
// one else (the aside folder itself, where the user's own, is taken back to
// 0700). The descriptor (O_RDONLY, O_DIRECTORY), its path in `opened` where
// given, or -1 with `error` set: ENOENT where it is missing and not made,
// asideFolderNotOwnError() where other users took every name in the shared
// folder.
int openAsideFolder(bool make, std::error_code& error, std::filesystem::path* opened = nullptr) noexcept;

// Calls visit(descriptor, path) for each folder of the user's own that holds
// its aside files: the one in use and any other of its places, those of
// earlier versions ("<shared>/kelmiro-<euid>") included, so nothing kept or
// noted in one is lost when another is taken. Each once, missing ones passed
// over.
void forEachOwnAsideFolder(const std::function<void(int descriptor, const std::filesystem::path& path)>& visit);

// The paths forEachOwnAsideFolder visits.
std::vector<std::filesystem::path> ownAsideFolders();

// Other users took the name of the user's aside folder in the shared folder
// and every alternative to it, and the user has no usable home.
std::error_code asideFolderNotOwnError();

} // namespace vk::detail
