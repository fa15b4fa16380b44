#pragma once

#include "ymf/core/detail/StableFileImage.h"

#include <sys/stat.h>

#include <chrono>
#include <string>

// The file's status as the ways of taking an image look at it: once it has
// settled, and whether it changed since.
namespace ymf::detail {

// What tells that the file may have changed: another file under the
// descriptor's name is no concern, the descriptor keeps the one it opened.
bool unchanged(const struct stat& before, const struct stat& after) noexcept;

// The pause before copy number `attempt` (from 1) of a file that changed.
std::chrono::milliseconds quietMoment(unsigned attempt) noexcept;

// The file's status once every write stamped before `began` (set here) has
// landed and, where its stamps tell, once the step of its last change has
// passed: any later change then stamps another time. False, with `failure`
// set, where the file cannot be looked at or is no regular file.
bool settledStatus(int descriptor, const std::string& path, long fileSystemType, struct stat& status,
                   std::chrono::nanoseconds& began, ImageFailure& failure);

} // namespace ymf::detail
