#include "vk/base/Utf16.h"

#include <gtest/gtest.h>

namespace {

struct Utf16Case
{
    std::wstring wide;
    std::u16string units;
    const char* why;
};

TEST(Utf16, ConvertsBothWays)
{
    const Utf16Case cases[] = {
        {L"", u"", "empty"},
        {L"ab", u"ab", "ASCII"},
        {L"\u20AC\u00E9", u"\u20AC\u00E9", "BMP characters are single units"},
        {std::wstring(1, wchar_t(0x1F600)), std::u16string{char16_t(0xD83D), char16_t(0xDE00)}, "emoji as a pair"},
        {std::wstring(1, wchar_t(0x10FFFF)), std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}, "last code point"},
        {std::wstring(1, wchar_t(0xD800)), std::u16string{char16_t(0xD800)}, "lone surrogate kept"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vk::toUtf16(c.wide), c.units) << c.why;
        EXPECT_EQ(vk::utf16Length(c.wide), c.units.size()) << c.why;
        EXPECT_EQ(vk::fromUtf16(c.units), c.wide) << c.why;
    }
}

TEST(Utf16, ReversedPairStaysTwoUnits)
{
    const std::u16string reversed{char16_t(0xDE00), char16_t(0xD83D)};
    EXPECT_EQ(vk::fromUtf16(reversed), (std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}));
}

} // namespace
