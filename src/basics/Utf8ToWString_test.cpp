/*
 * Compares decoded text with the expected wide text for valid UTF-8 and for bytes that must fall
 * back to Latin-1.
 */
#include "basics/Utf8ToWString.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    std::string text;
    std::wstring wide;
    const char* why;
};

TEST(Utf8ToWString, DecodesUtf8AndFallsBackToLatin1)
{
    // In "\xC3\xA9 \xE9" the last byte starts a sequence that never ends, so all four bytes become
    // one character each. Literals are split before "e", which would otherwise belong to the hex
    // escape.
    const Case cases[] = {
        {"", L"", "empty"},
        {"No such file", L"No such file", "ASCII"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", L"Gr\u00FC\u00DFe \u20AC", "valid UTF-8"},
        {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600)), "above U+FFFF is one character"},
        {"Gr\xFC\xDF" "e", L"Gr\u00FC\u00DFe", "Latin-1 bytes"},
        {"\xC3\xA9 \xE9", L"\u00C3\u00A9 \u00E9", "one bad byte turns the whole text to Latin-1"},
        {"\xC0\xAF", L"\u00C0\u00AF", "overlong form is not UTF-8"},
        {"\xED\xA0\x80", L"\u00ED\u00A0\u0080", "encoded surrogate is not UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Libraries::Basics::utf8ToWString(c.text), c.wide) << c.why;
}

} // namespace
