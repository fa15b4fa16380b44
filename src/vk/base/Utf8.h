#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vk {

// UTF-8 <-> wide text (UTF-32 here, one wchar_t per code point).
//
// The strict forms accept only well-formed UTF-8: no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no truncated sequence. The
// replacing forms never fail: each maximal ill-formed subsequence becomes
// one U+FFFD, as the Unicode standard recommends and the platform code-page
// conversions do.

// Throws std::range_error naming the byte offset of the first ill-formed sequence.
std::wstring fromUtf8(std::string_view bytes);

// No value when the bytes are not well-formed UTF-8.
std::optional<std::wstring> tryFromUtf8(std::string_view bytes);

std::wstring fromUtf8Replacing(std::string_view bytes);

// Never fails and loses nothing: each byte of an ill-formed sequence becomes
// the four characters "\xNN" (lower-case hexadecimal), the form in which the
// node shows bytes that are not text. For names that are not UTF-8.
std::wstring fromUtf8Escaping(std::string_view bytes);

// Narrow text from libraries and the operating system: UTF-8 when it is
// well-formed, otherwise Latin-1 (one character per byte), so no text is lost.
std::wstring fromUtf8OrLatin1(std::string_view bytes);

// Throws std::range_error for a surrogate value or a value above U+10FFFF,
// which have no UTF-8 form.
std::string toUtf8(std::wstring_view text);

// Writes U+FFFD for every value that has no UTF-8 form.
std::string toUtf8Replacing(std::wstring_view text);

} // namespace vk
