#pragma once

#include "vk/base/FileDescriptor.h"
#include "vk/filewriting/detail/AsideRoom.h"
#include "vk/filewriting/detail/NewFileNames.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace vk::detail {

// Where the content of a copy in place is made and kept when the target's
// folder takes no new files, and where the user's notes of its kept copies
// and unpredictable names live: the process's effective user's own aside
// folder. No other user can name a file in it, so no name another user plants
// is ever met there; and no name another user takes keeps the user from one.
//
// Its places, in the order taken:
// - "<state home>/Vemko/KELMIRO Processing Node/aside", beside the node's data
//   folder, the state home as the base directory rules give it
//   (vk/base/BaseDirectories.h; $XDG_STATE_HOME made, 0700, where missing);
//   then the same under ".local/state" in the home of the user's password
//   entry, where the first is not the user's (root with another user's HOME).
//   Usable where each folder from the home down is the user's own, writable
//   by no other user (its group only where no other user belongs to it), on a
//   writable file system (HomeAsideFolder.h).
// - else in the shared folder (sharedAsideFolder()): "kelmiro-<euid>" where
//   no other user took it, an earlier version's "kelmiro-<euid>.1" to ".7",
//   a folder of the user's own found there once per process, or one made
//   under a name no other user can foresee: a name taken is never fatal
//   (SharedAsideFolder.h).
// A place is taken where its file system has room to spare (AsideRoom.h):
// the room each file system keeps free for others (vk/base/DiskRoom.h) is
// never taken, so a home that another user all but filled passes the files
// aside on to the next place.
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
// 0700). Where `make`, it is the first of the places with `room` (none given:
// with room to spare at all); the places without are added to it. The
// descriptor (O_RDONLY, O_DIRECTORY), its path in `opened` where given, or -1
// with `error` set: ENOENT where it is missing and not made, ENOSPC where no
// place has the room. What is made, opened or removed in it is so through
// that descriptor: its path may lead elsewhere by now.
int openAsideFolder(bool make, std::error_code& error, std::filesystem::path* opened = nullptr,
                    AsideRoom* room = nullptr) noexcept;

// Makes the new file of a write in the first of the places of the user's
// aside folder with `room`, passing over those where making it fails for
// want of room: the file, open and locked, with its folder in `folder` and
// its path in `made`; or -1 with `error` set, ENOSPC where no place has the
// room (`room` says where it looked).
int makeNewFileAside(const WriteFileNames& names, mode_t mode, AsideRoom& room, FileDescriptor& folder,
                     std::filesystem::path& made, std::error_code& error);

// Calls visit(descriptor, path) for each folder of the user's own that holds
// its aside files: the one in use and any other of its places, those of
// earlier versions ("<shared>/kelmiro-<euid>" and its alternatives) and
// those made under unforeseen names included, so nothing kept or noted in one
// is lost when another is taken. Each once, missing ones passed over.
void forEachOwnAsideFolder(const std::function<void(int descriptor, const std::filesystem::path& path)>& visit);

} // namespace vk::detail
