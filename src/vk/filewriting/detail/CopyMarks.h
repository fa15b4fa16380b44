#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk::detail {

// The marks copies in place leave on the file they go over: each copy gives
// the file a mark of its own before the first byte changes, and records it in
// the note of its kept copy. A byte copy of the disk made before the copy
// began holds the same file, with the same lasting identity, but not the
// mark: only the file that bears it is the one the copy went over. A write
// that completes the file removes the marks; one that fails and leaves the
// file as it was leaves them as they were.
//
// One user attribute holds them all, the oldest first, separated by spaces:
// a file left part old, part new by several copies bears the mark of each,
// and each of their kept copies goes with the write that completes it.
inline constexpr const char* copyMarksAttribute = "user.kelmiro.copies";

// The most marks the attribute keeps: the oldest go first, and their kept
// copies stay.
inline constexpr std::size_t mostCopyMarks = 64;

// A new mark: a random number, as 16 hex digits. Empty where none can be had.
std::string newCopyMark() noexcept;

// The marks the file open at `descriptor` bears, none where it bears none.
// Nothing where they cannot be read (a file system without user attributes,
// a file the process may write but not read): a mark set there could not be
// found again.
std::optional<std::vector<std::string>> copyMarksOf(int descriptor) noexcept;

// Gives the file exactly `marks` (the last mostCopyMarks), removing the
// attribute where there are none. 0, or the errno.
int giveCopyMarks(int descriptor, const std::vector<std::string>& marks) noexcept;

// Whether `marks` holds `mark`.
bool bearsCopyMark(const std::vector<std::string>& marks, std::string_view mark) noexcept;

} // namespace vk::detail
