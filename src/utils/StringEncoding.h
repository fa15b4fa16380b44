#pragma once

#include <string>
#include <string_view>

namespace KELMIRO::utils {

// The narrow encodings met at the system's borders. On Linux the ANSI and
// console code pages are UTF-8.
enum class StringEncoding : int
{
    Utf8 = 0,                  // strict: ill-formed input throws std::range_error
    CurrentLocale = 1,         // the C library's multibyte conversion of the current locale
    AnsiCodePage = 2,          // UTF-8 that never fails: U+FFFD stands for what cannot be converted
    ConsoleOutputCodePage = 3, // as AnsiCodePage
    ConsoleInputCodePage = 4,  // as AnsiCodePage
    Path = 5,                  // names on the disk: UTF-8 whatever the locale; vk::InvalidPathName for ill-formed names
    PlainAscii = 6,            // bytes widened as signed 8-bit values; '?' for non-ASCII when narrowing
};

// An empty text or an encoding value outside the enumeration gives an empty result.
std::wstring toWideString(std::string_view text, StringEncoding encoding);
std::string toNarrowString(std::wstring_view text, StringEncoding encoding);

std::wstring latin1ToWString(std::string_view text);

// Every character without an ASCII form becomes '?'.
std::string toPlainAscii(std::wstring_view text);

// Throws std::range_error for a character above U+00FF.
std::string toLatin1Strict(std::wstring_view text);

} // namespace KELMIRO::utils
