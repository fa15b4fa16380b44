#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace vk {

struct WholeFileOptions
{
    // The new file's permission bits. Without them it keeps those of the file
    // it replaces, and a new name gets what a created file gets (0666 less
    // the umask).
    std::optional<std::filesystem::perms> permissions;

    struct Owner
    {
        uid_t user;
        gid_t group;
    };
    // The owner of copied content: as a copy does, the set-user-ID and
    // set-group-ID bits of `permissions` stay only where the file written
    // ends up owned by this user and group.
    std::optional<Owner> setIdOwner;

    // How long a write waits for another writer, or a program that holds the
    // file locked, to let go of the target before it fails.
    std::chrono::milliseconds lockWait = std::chrono::seconds(60);

    // Asked while the write waits for such a program: true ends the wait,
    // and the write throws FileWriteError (stopped()) with the target as it
    // was. Never asked once the target may change.
    std::function<bool()> stopRequested;
};

} // namespace vk
