#pragma once

#include <string>
#include <string_view>

namespace vk {

// Wide strings are UTF-32 here, while files and the wire carry UTF-16 units.
// Characters above U+FFFF become surrogate pairs; a lone surrogate value in
// the wide text passes through as one unit, so no unit is ever lost.
std::u16string toUtf16(std::wstring_view text);

// Inverse of toUtf16: a valid surrogate pair becomes one character, a lone
// surrogate unit is kept as its own value.
std::wstring fromUtf16(std::u16string_view units);

// Number of UTF-16 units toUtf16 would produce.
std::size_t utf16Length(std::wstring_view text) noexcept;

} // namespace vk
