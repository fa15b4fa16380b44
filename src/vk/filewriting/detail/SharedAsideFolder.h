#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace vk::detail {

// The user's aside folder in the shared folder (sharedAsideFolder()), for a
// user without a usable home: "kelmiro-<euid>" where no other user took it,
// an earlier version's "kelmiro-<euid>.1" to ".7", a folder of the user's own
// found there once per process, or one made under a name no other user can
// foresee: a name taken is never fatal.

// Opens it, the one in use first, made where `make` and missing, and checks
// it through the descriptor: reached without following a link, owned by the
// effective user and taken back to 0700. The descriptor, its path in
// `opened` where given, or -1 with `error` set: ENOENT where it is missing
// and not made.
int openInShared(bool make, std::error_code& error, std::filesystem::path* opened);

// Calls visit(descriptor, path) for each of the user's own folders there:
// the earlier versions' names, and those of unforeseen names where another
// user holds "kelmiro-<euid>" (or this process listed or made one before).
void forEachOwnSharedFolder(const std::function<void(int descriptor, const std::filesystem::path& path)>& visit);

} // namespace vk::detail
