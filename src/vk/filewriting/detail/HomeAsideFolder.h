#pragma once

#include "vk/base/BaseDirectories.h"
#include "vk/base/FileDescriptor.h"
#include "vk/filewriting/detail/AsideRoom.h"

#include <vector>

namespace vk::detail {

// The places of the user's aside folder under a home, in the order taken:
// "<state home>/Vemko/KELMIRO Processing Node/aside", the state home as the
// base directory rules give it; then the same under ".local/state" in the
// home of the user's password entry, where the first is not it (root with
// another user's HOME).
std::vector<BaseDirectoryPlace> homeAsidePlaces();

enum class HomeLook
{
    unusable,
    missing, // usable, but a step is still to be made
    full,    // the user's own, without the room looked for
    open,
};

// Opens the aside folder at `place`, each step made where `make` (0700, its
// name synced). Usable where each folder from the home down is the user's
// own, writable by no other user (the aside folder itself taken back to
// 0700), on a writable file system; and where `make`, with `room`
// (hasRoomFor). `failure` is the errno where making or syncing a step failed
// on a home that is otherwise the user's own.
HomeLook openInHome(BaseDirectoryPlace place, bool make, FileDescriptor& folder, int& failure,
                    const AsideRoom& room = {});

} // namespace vk::detail
