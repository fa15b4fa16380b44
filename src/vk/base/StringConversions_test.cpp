/*
 * Checks the conversions at the edges of their ranges, 0x7F and 0x80 for ASCII, 0xFF and 0x100 for
 * Latin-1, and with malformed, cut and zero-containing input for the locale pair. The locale tests
 * hold a ThreadLocale, which changes the calling thread's locale alone and leaves the process-wide
 * one as it was.
 */
#include "vk/base/StringConversions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale.h>
#include <stdexcept>

namespace {

using namespace std::string_literals;

TEST(StringConversions, Latin1BytesBecomeCharactersOfTheSameValue)
{
    EXPECT_EQ(vk::latin1_to_wstring("A\xE9\x80\xFF"), (std::wstring{L'A', wchar_t(0xE9), wchar_t(0x80), wchar_t(0xFF)}));
    EXPECT_EQ(vk::latin1_to_wstring(""), L"");
}

TEST(StringConversions, PlainAsciiReplacesEverythingAbove7F)
{
    // 0x7F is the last value kept; the four from 0x80 up give one replacement each. 0x1F600 counts
    // as one character because wchar_t is taken to be 32 bits wide.
    const std::wstring text{L'a', wchar_t(0x7F), wchar_t(0x80), wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F600), L'z'};
    EXPECT_EQ(vk::to_plain_ascii_string(text, '?'), "a\x7F????z");
    EXPECT_EQ(vk::to_plain_ascii_string(text, '_'), "a\x7F____z");
}

TEST(StringConversions, StrictLatin1KeepsLatin1AndRejectsTheRest)
{
    EXPECT_EQ(vk::wstring_to_latin1_strict(L"a\u00E9\u00FF\u0080"), "a\xE9\xFF\x80");
    try {
        vk::wstring_to_latin1_strict(L"ab\u20AC");
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "character U+20AC at position 2 is outside Latin-1");
    }
    EXPECT_THROW(vk::wstring_to_latin1_strict(L"\u0100"), std::range_error);
}

// Switches the calling thread to a locale for the test's lifetime.
class ThreadLocale
{
public:
    // newlocale gives a null locale where the name is not installed; the thread then keeps its
    // locale, and active() tells the test.
    explicit ThreadLocale(const char* name) : locale(newlocale(LC_ALL_MASK, name, locale_t(0)))
    {
        if (locale)
            previous = uselocale(locale);
    }
    ~ThreadLocale()
    {
        if (locale) {
            // The thread must leave the locale before it is freed: freeing one still in use is
            // undefined.
            uselocale(previous);
            freelocale(locale);
        }
    }
    // A copy would free the same locale twice.
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;
    bool active() const { return locale != locale_t(0); }

private:
    locale_t locale;
    locale_t previous = locale_t(0);
};

TEST(StringConversions, CurrentLocaleFollowsAUtf8Locale)
{
    ThreadLocale utf8("C.UTF-8");
    if (!utf8.active())
        GTEST_SKIP() << "C.UTF-8 locale not installed";
    EXPECT_EQ(vk::current_locale_to_wstring("a\xC3\xA9\xE2\x82\xAC"), L"a\u00E9\u20AC");
    EXPECT_EQ(vk::wstring_to_current_locale(L"a\u00E9\u20AC"), "a\xC3\xA9\xE2\x82\xAC");
    // The s suffix keeps the length; as plain literals both texts would end at the zero byte.
    EXPECT_EQ(vk::current_locale_to_wstring("a\0b"s), L"a\0b"s);
    EXPECT_EQ(vk::current_locale_to_wstring("a\xFFz"), L"a\uFFFDz");
    // The first two bytes of a three-byte sequence: one U+FFFD stands for both.
    EXPECT_EQ(vk::current_locale_to_wstring("a\xE2\x82"), L"a\uFFFD");
}

TEST(StringConversions, CurrentLocaleNeverFailsInTheAsciiLocale)
{
    ThreadLocale classic("C");
    ASSERT_TRUE(classic.active());
    EXPECT_EQ(vk::wstring_to_current_locale(L"a\u20ACb"), "a?b");
    EXPECT_EQ(vk::current_locale_to_wstring("abc"), L"abc");
}

} // namespace
