/*
 * Compares both display functions with literal results: a table of texts for the escapes, and
 * lengths just below, at and above the limit for the cut.
 */
#include "utils/logging/DisplayText.h"

#include <gtest/gtest.h>

namespace {

using KELMIRO::utils::cutForDisplay;
using KELMIRO::utils::escapeControlCharacters;

struct EscapeCase
{
    std::wstring text;
    std::wstring expected;
    const char* why;
};

TEST(DisplayText, EscapesControlCharactersAndKeepsEverythingElse)
{
    // Inputs hold the real characters, expectations a doubled backslash, which is one backslash in
    // the output. The NUL case passes its length of 3, because a string built from the pointer
    // alone would end after "a".
    const EscapeCase cases[] = {
        {L"", L"", "empty"},
        {L"C:\\jobs\\scan 1/\"out\"", L"C:\\jobs\\scan 1/\"out\"", "backslashes and quotes stay"},
        {L"line\nforged\r\tend", L"line\\nforged\\r\\tend", "line breaks and tabs by their letters"},
        {L"\x1b[31mred", L"\\x1b[31mred", "an escape sequence cannot colour the terminal"},
        {std::wstring(L"a\0b", 3), L"a\\x00b", "NUL"},
        {L"\x7f\x85\x9f", L"\\x7f\\x85\\x9f", "DEL and the C1 range"},
        {L"\xa0\u00e9\u4e2d\U0001F600", L"\xa0\u00e9\u4e2d\U0001F600", "text above the control range stays"},
        {L"file\u202Etxt.exe", L"file\\u202etxt.exe", "a right-to-left override cannot reverse the line"},
        {L"one\u2028two\u2029three", L"one\\u2028two\\u2029three", "line and paragraph separators"},
        {L"\u200E\u200F\u202A\u2066\u2069", L"\\u200e\\u200f\\u202a\\u2066\\u2069", "other direction marks"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and `why` tells which row failed.
    for (const EscapeCase& c : cases)
        EXPECT_EQ(escapeControlCharacters(c.text), c.expected) << c.why;
}

TEST(DisplayText, CutsOnlyTextLongerThanTheLimitAndSaysSo)
{
    // Empty text fits even a limit of 0, so no notice is added.
    EXPECT_EQ(cutForDisplay(L"", 0), L"");
    EXPECT_EQ(cutForDisplay(L"abcd", 4), L"abcd") << "exactly the limit stays whole";
    EXPECT_EQ(cutForDisplay(L"abcde", 4), L"abcd[... cut, 5 characters in all]");
    EXPECT_EQ(cutForDisplay(L"\U0001F600\U0001F600\U0001F600", 2), L"\U0001F600\U0001F600[... cut, 3 characters in all]")
        << "counted in characters";

    // With the default limit 904 of the 5000 characters are dropped, yet the notice names the full
    // length; exactly 4096 characters come back unchanged.
    const std::wstring path(5000, L'p');
    const std::wstring shown = cutForDisplay(path);
    EXPECT_EQ(shown.substr(0, 4096), path.substr(0, 4096));
    EXPECT_EQ(shown.substr(4096), L"[... cut, 5000 characters in all]");
    EXPECT_EQ(cutForDisplay(path.substr(0, 4096)), path.substr(0, 4096)) << "the longest Linux path stays whole";
}

} // namespace
