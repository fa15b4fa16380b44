#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KELMIRO::utils {

// Text that comes from outside the node (a master's name, the names and paths
// of a job, a tool's output) reaches error messages, the job log and the
// console only up to this many characters, so that a peer cannot flood them.
// The longest path Linux accepts (4096 bytes) stays whole.
inline constexpr std::size_t defaultDisplayLength = 4096;

// The text itself when it has at most `maximumLength` characters; otherwise
// its first `maximumLength` characters followed by "[... cut, N characters in
// all]". Only what is shown is cut: callers keep and use the whole text.
std::wstring cutForDisplay(std::wstring_view text, std::size_t maximumLength = defaultDisplayLength);

// Control characters (U+0000 to U+001F and U+007F to U+009F) written as
// escapes a reader recognises: "\t", "\n", "\r", otherwise "\x" and two
// lower-case hexadecimal digits ("\x1b"). The line and paragraph separators
// (U+2028, U+2029) and the bidirectional formatting characters (U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) become "\u" and four
// hexadecimal digits ("\u202e"). Every other character stays as it is, so a
// peer's text can neither start a line of its own, reorder what the line
// shows nor steer the terminal, while ordinary text reads as before.
std::wstring escapeControlCharacters(std::wstring_view text);

} // namespace KELMIRO::utils
