/*
 * Runs both conversion directions for each encoding, first on ASCII and empty text, where they
 * must agree, then on input where they differ. Ill-formed bytes and lone surrogates separate the
 * strict conversions, which throw, from the code pages, which substitute U+FFFD. Paths are checked
 * with a shared table of names.
 */
#include "utils/StringEncoding.h"

#include "vk/base/Utf8Path.h"
#include "vk/base/testing/NameTable.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using KELMIRO::utils::StringEncoding;
using KELMIRO::utils::toNarrowString;
using KELMIRO::utils::toWideString;

// Written out by hand: a new enumerator is covered by the ASCII test only once it is added here.
const StringEncoding allEncodings[] = {
    StringEncoding::Utf8,
    StringEncoding::CurrentLocale,
    StringEncoding::AnsiCodePage,
    StringEncoding::ConsoleOutputCodePage,
    StringEncoding::ConsoleInputCodePage,
    StringEncoding::Path,
    StringEncoding::PlainAscii,
};

TEST(StringEncoding, EveryEncodingKeepsAsciiAndEmptyText)
{
    for (const auto encoding : allEncodings) {
        const int value = static_cast<int>(encoding);
        EXPECT_EQ(toWideString("Node 7: ok", encoding), L"Node 7: ok") << value;
        EXPECT_EQ(toNarrowString(L"Node 7: ok", encoding), "Node 7: ok") << value;
        EXPECT_EQ(toWideString("", encoding), L"") << value;
        EXPECT_EQ(toNarrowString(L"", encoding), "") << value;
    }
}

TEST(StringEncoding, UnknownEncodingGivesEmptyText)
{
    // 7 is one past PlainAscii and -1 one below Utf8. The enumeration has a fixed underlying type
    // of int, so both casts are well defined.
    EXPECT_EQ(toWideString("abc", static_cast<StringEncoding>(7)), L"");
    EXPECT_EQ(toNarrowString(L"abc", static_cast<StringEncoding>(7)), "");
    EXPECT_EQ(toWideString("abc", static_cast<StringEncoding>(-1)), L"");
}

TEST(StringEncoding, Utf8IsStrict)
{
    // C3 A9 is U+00E9 and F0 9F 98 80 is U+1F600, which fits one wchar_t where that type has 32
    // bits.
    EXPECT_EQ(toWideString("\xC3\xA9\xF0\x9F\x98\x80", StringEncoding::Utf8), (std::wstring{L'\u00E9', wchar_t(0x1F600)}));
    EXPECT_EQ(toNarrowString(std::wstring{L'\u00E9', wchar_t(0x1F600)}, StringEncoding::Utf8), "\xC3\xA9\xF0\x9F\x98\x80");
    // E9 opens a three-byte sequence, but the text ends there.
    EXPECT_THROW(toWideString("a\xE9", StringEncoding::Utf8), std::range_error);
    // A lone surrogate has no UTF-8 form.
    EXPECT_THROW(toNarrowString(std::wstring{L'a', wchar_t(0xDC00)}, StringEncoding::Utf8), std::range_error);
}

TEST(StringEncoding, CodePagesAreUtf8ThatNeverFails)
{
    for (const auto encoding : {StringEncoding::AnsiCodePage, StringEncoding::ConsoleOutputCodePage,
                                StringEncoding::ConsoleInputCodePage}) {
        const int value = static_cast<int>(encoding);
        EXPECT_EQ(toWideString("\xE2\x82\xAC", encoding), L"\u20AC") << value;
        // z is no continuation byte, so E9 alone is replaced and z is kept.
        EXPECT_EQ(toWideString("a\xE9z", encoding), L"a\uFFFDz") << value;
        EXPECT_EQ(toNarrowString(L"\u20AC", encoding), "\xE2\x82\xAC") << value;
        // EF BF BD is U+FFFD in UTF-8.
        EXPECT_EQ(toNarrowString(std::wstring{L'a', wchar_t(0xD800)}, encoding), "a\xEF\xBF\xBD") << value;
    }
}

TEST(StringEncoding, PlainAsciiWidensBytesAsSignedValues)
{
    const std::wstring wide = toWideString("A\xE9\x80\xFF", StringEncoding::PlainAscii);
    ASSERT_EQ(wide.size(), 4u);
    EXPECT_EQ(wide[0], L'A');
    EXPECT_EQ(static_cast<unsigned>(wide[1]), 0xFFE9u);
    EXPECT_EQ(static_cast<unsigned>(wide[2]), 0xFF80u);
    EXPECT_EQ(static_cast<unsigned>(wide[3]), 0xFFFFu);
    // One '?' for each character, not for each byte it would take in UTF-8.
    EXPECT_EQ(toNarrowString(L"A\u00E9\u20AC", StringEncoding::PlainAscii), "A??");
}

// Registered under C.UTF-8 and under C: names are UTF-8 whatever the locale.
TEST(StringEncodingInAnyLocale, PathIsUtf8)
{
    for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
        const std::string narrow = "/data/" + name.bytes + ".ymf";
        const std::wstring wide = L"/data/" + name.wide + L".ymf";
        EXPECT_EQ(toWideString(narrow, StringEncoding::Path), wide) << narrow;
        EXPECT_EQ(toNarrowString(wide, StringEncoding::Path), narrow) << narrow;
    }
    EXPECT_THROW(toWideString(vk::testing::nameNotUtf8.bytes, StringEncoding::Path), vk::InvalidPathName);
}

TEST(StringEncoding, Latin1HelpersForwardToTheBaseLibrary)
{
    // Latin-1 bytes keep their value as code points, whereas PlainAscii turns 0xE9 into 0xFFE9.
    EXPECT_EQ(KELMIRO::utils::latin1ToWString("\xE9\x80"), (std::wstring{wchar_t(0xE9), wchar_t(0x80)}));
    EXPECT_EQ(KELMIRO::utils::toPlainAscii(L"a\u00E9b"), "a?b");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(KELMIRO::utils::toLatin1Strict(L"a\u00E9b"), "a\xE9" "b");
    EXPECT_THROW(KELMIRO::utils::toLatin1Strict(L"\u20AC"), std::range_error);
}

} // namespace
