#pragma once

#include <string>

namespace vk::detail {

// Whether the folder open at `descriptor` is one of the effective user's own:
// owned by the user, and, where `othersMayWrite` is false, writable by no
// other user (by its group only where that group is the user's alone).
bool isOwnFolder(int descriptor, bool othersMayWrite);

// Takes the folder open at `descriptor` back to private (0700) where it is
// not, and checks it through the descriptor afterwards: no other user may
// plant or move a name in it.
bool makePrivate(int descriptor);

// Opens the folder `name` in the folder `parent` without following a link:
// the descriptor, or -1 with errno set.
int openStep(int parent, const std::string& name);

} // namespace vk::detail
