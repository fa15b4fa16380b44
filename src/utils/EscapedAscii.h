#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace KELMIRO::utils {

// A reversible ASCII form of arbitrary text, used for names that must be
// plain ASCII (HDF5 link names, scene object names).
//
// Characters 1..0x7F (and 0xA0..0xFF with keepLatin1) are written as their
// byte unless they are among `excluded` or a pair matches them. A pair "xy"
// matches a character x whose next character's low byte is y; a
// one-character pair "x" matches x at the end of the text. Every other
// character becomes an item "+XXXX" (upper-case hex code point, at least four
// digits) inside an escape "<U...>" shared by consecutive escaped characters;
// a character without a valid code point (U+0000, U+FFFD, a lone surrogate
// value, a value above U+10FFFF) becomes the item "?". A high and a low
// surrogate value in a row are combined into one code point.
std::string toEscapedAscii(std::wstring_view text, bool keepLatin1, std::string_view excluded = {},
                           const std::vector<std::string>& pairs = {});

// Reads what toEscapedAscii wrote; never fails. The text ends at its first
// zero byte. Outside escapes bytes 0x80..0x9F are read as Windows-1252 and
// every other byte as Latin-1. A malformed item becomes U+FFFD.
std::wstring fromEscapedAscii(std::string_view text);

} // namespace KELMIRO::utils
