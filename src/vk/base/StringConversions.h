#pragma once

#include <string>
#include <string_view>

namespace vk {

// Each byte becomes the character of the same (unsigned) value.
std::wstring latin1_to_wstring(std::string_view text);

// Characters below 0x80 are kept; every other character becomes `replacement`.
std::string to_plain_ascii_string(std::wstring_view text, char replacement);

// Each character up to U+00FF becomes its byte; any other character throws
// std::range_error naming the character and its position.
std::string wstring_to_latin1_strict(std::wstring_view text);

// Conversions through the C library's multibyte conversion of the calling
// thread's current locale (LC_CTYPE, as set by setlocale or uselocale).
// They never fail: a byte sequence the locale cannot read becomes U+FFFD,
// a character the locale cannot write becomes '?'.
std::wstring current_locale_to_wstring(std::string_view text);
std::string wstring_to_current_locale(std::wstring_view text);

} // namespace vk
