#pragma once

#include <string>
#include <string_view>

namespace KELMIRO::utils {

// The longest run of characters that a and b share, taken from a. Of equally
// long runs the one starting first in a wins (then first in b); a NUL in a
// ends a run. Empty when the strings share no character.
std::wstring longestCommonSubstring(std::wstring_view a, std::wstring_view b);

} // namespace KELMIRO::utils
