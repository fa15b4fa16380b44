/*
 * Checks which encoding a text gets, that it converts back unchanged, and how narrow forms, lists
 * and fixed-width columns behave at their edges. Expected bytes are written as hex escapes, so the
 * results do not depend on the source file's encoding.
 */
#include "ymf/core/YmfText.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ymf {
namespace {

TEST(YmfText, StoresLatin1WhenPossibleAndUtf8Otherwise)
{
    // Each row is converted to stored form and back, so it pins the bytes, the flag and the round
    // trip together.
    const struct
    {
        std::wstring wide;
        std::string bytes;
        bool utf8;
        const char* why;
    } cases[] = {
        {L"Gr\u00FCn", "Gr\xFCn", false, "Latin-1"},
        {L"5 \u20AC", "5 \xE2\x82\xAC", true, "the euro sign has a Windows-1252 code but no Latin-1 one"},
        {L"a\u0085", "a\xC2\x85", true, "C1 controls are not Latin-1 text"},
        {L"", "", false, "empty"},
    };
    for (const auto& c : cases) {
        const YmfText text = YmfText::fromWide(c.wide);
        EXPECT_EQ(text.bytes, c.bytes) << c.why;
        EXPECT_EQ(text.utf8, c.utf8) << c.why;
        EXPECT_EQ(text.toWide(), c.wide) << c.why;
    }
}

TEST(YmfText, ConvertsToNarrowAndTypeKeys)
{
    // C3 BC decodes to U+00FC, which fits in one byte; the euro sign on the next line is U+20AC
    // and does not.
    EXPECT_EQ((YmfText{"Gr\xC3\xBCn", true}.toNarrow()), "Gr\xFCn");
    EXPECT_THROW((YmfText{"\xE2\x82\xAC", true}.toNarrow()), std::range_error);
    // Without the flag the bytes come back untouched, with no decoding.
    EXPECT_EQ((YmfText{"raw\xFC", false}.toNarrow()), "raw\xFC");
    EXPECT_EQ((YmfText{"com.vemko.Regular", true}.toTypeKey()), "com.vemko.Regular");
    EXPECT_EQ((YmfText{"com.\xC3\xBC", true}.toTypeKey()), "com.?");
}

TEST(YmfText, ListsShareOneEncoding)
{
    // The first text alone would fit Latin-1; the Greek one forces UTF-8 on both, so the first is
    // expected with two bytes for its accented letter.
    const YmfTextList mixed = YmfTextList::fromWide({L"Gr\u00FCn", L"\u03B1\u03B2"});
    EXPECT_TRUE(mixed.utf8);
    EXPECT_EQ(mixed.bytes, (std::vector<std::string>{"Gr\xC3\xBCn", "\xCE\xB1\xCE\xB2"}));
    // The old entry proves that toWide clears its output instead of appending.
    std::vector<std::wstring> back{L"stale"};
    mixed.toWide(back);
    EXPECT_EQ(back, (std::vector<std::wstring>{L"Gr\u00FCn", L"\u03B1\u03B2"}));
    EXPECT_FALSE(YmfTextList::fromWide({}).utf8);
    EXPECT_FALSE(YmfTextList::fromWide({L"a", L"\u00E9"}).utf8);
}

TEST(YmfText, SplitsFixedWidthFields)
{
    // Three records of four bytes: one padded with two NULs, one with a single NUL, and one that
    // fills its width without any.
    const char records[] = "ab\0\0xyz\0cdef";
    EXPECT_EQ(splitFixedWidthStrings(records, 0, 4, 3), (std::vector<std::string>{"ab", "xyz", "cdef"}));
    EXPECT_EQ(splitFixedWidthStrings(records, 4, 4, 2), (std::vector<std::string>{"xyz", "cdef"}));
}

TEST(YmfText, ConvertsWindows1252AndLatin1)
{
    EXPECT_EQ(tryToWindows1252(L"\u20AC"), std::optional<std::string>("\x80"));
    EXPECT_EQ(tryToWindows1252(L"\u4E2D"), std::nullopt);
    EXPECT_EQ(latin1ToWide("\xE9"), L"\u00E9");
    const std::string name = "n";
    EXPECT_EQ(nameOrEmpty(&name), "n");
    EXPECT_EQ(nameOrEmpty(nullptr), "");
}

} // namespace
} // namespace ymf
