#include "vk/base/Utf8.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace std::string_literals;

struct ValidCase
{
    std::string bytes;
    std::wstring wide;
    const char* why;
};

TEST(Utf8, ConvertsWellFormedTextBothWays)
{
    const ValidCase cases[] = {
        {"", L"", "empty"},
        {"abc", L"abc", "ASCII"},
        {"a\0b"s, L"a\0b"s, "embedded zero byte"},
        {"\xC3\xA9", L"\u00E9", "two bytes"},
        {"\xC2\xB5m", L"\u00B5m", "micro sign and m"},
        {"\xE2\x82\xAC", L"\u20AC", "three bytes"},
        {"\xEF\xBF\xBF", L"\uFFFF", "last BMP value"},
        {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600)), "four bytes give one wchar_t"},
        {"\xF4\x8F\xBF\xBF", std::wstring(1, wchar_t(0x10FFFF)), "last code point"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vk::fromUtf8(c.bytes), c.wide) << c.why;
        EXPECT_EQ(vk::toUtf8(c.wide), c.bytes) << c.why;
    }
}

struct InvalidCase
{
    std::string bytes;
    std::wstring replaced;
    const char* why;
};

TEST(Utf8, RejectsIllFormedSequencesAndReplacesMaximalSubparts)
{
    const InvalidCase cases[] = {
        {"a\x80z", L"a\uFFFDz", "lone continuation byte"},
        {"\xC0\xAF", L"\uFFFD\uFFFD", "overlong two-byte slash"},
        {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD", "overlong three-byte form"},
        {"\xF0\x80\x80\xAF", L"\uFFFD\uFFFD\uFFFD\uFFFD", "overlong four-byte form"},
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD", "encoded surrogate"},
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD", "above U+10FFFF"},
        {"\xF5\x80", L"\uFFFD\uFFFD", "invalid lead byte"},
        {"\xE2\x82", L"\uFFFD", "truncated at the end"},
        {"\xE2\x82z", L"\uFFFDz", "truncated before ASCII keeps the ASCII"},
        {"\xF0\x9F\x98", L"\uFFFD", "truncated four-byte form"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(vk::fromUtf8(c.bytes), std::range_error) << c.why;
        EXPECT_FALSE(vk::tryFromUtf8(c.bytes).has_value()) << c.why;
        EXPECT_EQ(vk::fromUtf8Replacing(c.bytes), c.replaced) << c.why;
    }
}

TEST(Utf8, ErrorNamesTheOffsetOfTheBadSequence)
{
    try {
        vk::fromUtf8("abc\xFF");
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_NE(std::string(e.what()).find("offset 3"), std::string::npos) << e.what();
    }
}

TEST(Utf8, ValuesWithoutUtf8FormThrowOrBecomeReplacementCharacter)
{
    const std::wstring cases[] = {
        std::wstring{L'a', wchar_t(0xD800)},
        std::wstring{L'a', wchar_t(0xDFFF)},
        std::wstring{L'a', wchar_t(0x110000)},
    };
    for (const auto& text : cases) {
        EXPECT_THROW(vk::toUtf8(text), std::range_error);
        EXPECT_EQ(vk::toUtf8Replacing(text), "a\xEF\xBF\xBD");
    }
}

} // namespace
