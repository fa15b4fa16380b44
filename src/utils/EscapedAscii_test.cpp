/*
 * Tests writing and reading separately against tables, then together. The tables fix the exact
 * output for edge cases such as surrogates, pairs and cut-off items. The combined tests show that
 * reading inverts writing for valid text when '<' is excluded, and what comes back when the text
 * is invalid or '<' is left in.
 */
#include "utils/EscapedAscii.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace std::string_literals;
using KELMIRO::utils::fromEscapedAscii;
using KELMIRO::utils::toEscapedAscii;

std::wstring units(std::initializer_list<unsigned> values)
{
    std::wstring text;
    for (unsigned v : values)
        text.push_back(static_cast<wchar_t>(v));
    return text;
}

// One call of the writer with its expected bytes; `why` is printed when the case fails.
struct WriteCase
{
    std::wstring text;
    bool keepLatin1;
    std::string excluded;
    std::vector<std::string> pairs;
    std::string expected;
    const char* why;
};

TEST(EscapedAscii, WritesEscapesForNonPlainCharacters)
{
    const WriteCase cases[] = {
        {L"", false, "", {}, "", "empty"},
        {L"Layer_01 (copy)", false, "", {}, "Layer_01 (copy)", "ASCII unchanged"},
        {L"\x7F", false, "", {}, "\x7F", "DEL is plain"},
        {L"a\u20ACb", false, "", {}, "a<U+20AC>b", "euro between letters"},
        {L"\u4E2D\u6587", false, "", {}, "<U+4E2D+6587>", "consecutive characters share one escape"},
        {L"\u00E9a\u00E9", false, "", {}, "<U+00E9>a<U+00E9>", "escape closes before a plain character"},
        {units({0x1F600}), false, "", {}, "<U+1F600>", "above U+FFFF"},
        {units({0xD83D, 0xDE00}), false, "", {}, "<U+1F600>", "surrogate pair values combine"},
        {L"\u00E9\u0080\u00FF", true, "", {}, "\xE9<U+0080>\xFF", "Latin-1 kept, C1 escaped"},
        {L"a?b", false, "?", {}, "a<U+003F>b", "excluded question mark"},
        {L"*a:b", false, "?:*", {}, "<U+002A>a<U+003A>b", "several exclusions"},
        {L"$(x)$y", false, "", {"$("}, "<U+0024>(x)$y", "pair escapes only the first character"},
        {L"$\u0128", false, "", {"$("}, "<U+0024+0128>", "pair compares the next character's low byte"},
        {L"a.b.", false, "", {"."}, "a.b<U+002E>", "one-character pair matches at the end"},
        {L".\u0100", false, "", {"."}, "<U+002E+0100>", "one-character pair matches a zero low byte"},
        {units({'a', 0}), false, "", {}, "a<U?>", "U+0000"},
        {L"\uFFFD", false, "", {}, "<U?>", "U+FFFD"},
        {units({0xDC00, 'a'}), false, "", {}, "<U?>a", "lone low surrogate"},
        {units({'a', 0xD800}), false, "", {}, "a<U?>", "high surrogate at the end"},
        {units({0xD800, 'A'}), false, "", {}, "<U?>A", "high surrogate without partner keeps the next character"},
        {units({0xD800, 0xD83D, 0xDE00}), false, "", {}, "<U?+1F600>", "next character may start a pair"},
        {units({0x110000}), false, "", {}, "<U?>", "beyond the last code point"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toEscapedAscii(c.text, c.keepLatin1, c.excluded, c.pairs), c.expected) << c.why;
}

// The text is a std::string so that it can carry a zero byte in its middle.
struct ReadCase
{
    std::string text;
    std::wstring expected;
    const char* why;
};

TEST(EscapedAscii, ReadsEscapesAndRawBytes)
{
    // The last case needs its s suffix: built from a plain literal, the string would already end
    // before the zero byte and prove nothing.
    const ReadCase cases[] = {
        {"<U+0041>", L"A", "one item"},
        {"<U+41+42>", L"AB", "two items"},
        {"<U+0000041>", L"A", "leading zeros are skipped"},
        {"<U+00ab>", L"\u00AB", "lower-case digits"},
        {"<U+1F600>", units({0x1F600}), "above U+FFFF is one character"},
        {"<U+10FFFF>", units({0x10FFFF}), "last code point"},
        {"<U?>", L"\uFFFD", "question item"},
        {"<U+41?+42>", L"A\uFFFDB", "question item between items"},
        {"<U+D800>", L"\uFFFD", "surrogate value"},
        {"<U+0>", L"\uFFFD", "zero"},
        {"<U+>", L"\uFFFD", "no digits"},
        {"<U+110000>", L"\uFFFD", "beyond the last code point"},
        {"<U+1234567>", L"\uFFFD", "seven digits"},
        {"<U+41x", L"\uFFFDx", "item not followed by + > or ? is rejected"},
        {"<U+41", L"\uFFFD", "truncated item"},
        {"<U+41>>", L"A>", "only one > closes"},
        {"<U+41<U+42>", L"\uFFFD\u0042", "a new escape right after an item"},
        {"a<b", L"a<b", "plain less-than"},
        {"<Ux>", L"<Ux>", "no item after <U"},
        {"<u+41>", L"<u+41>", "lower-case u is no escape"},
        {"<U", L"<U", "cut after <U"},
        {"\x80\x81\x8D\x8F\x90\x9D\x9F", L"\u20AC\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u0178", "Windows-1252 bytes"},
        {"\x7F\xA0\xE9\xFF", L"\u007F\u00A0\u00E9\u00FF", "other bytes as Latin-1"},
        {"ab\0<U+41>"s, L"ab", "text ends at a zero byte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromEscapedAscii(c.text), c.expected) << c.why;
}

// Texts drawn from every class of character the writer treats differently,
// including the characters of the escape syntax itself.
std::wstring randomText(std::mt19937& random)
{
    // Each syntax character has a range of its own and so comes up at least once in 14 draws on
    // average, which makes accidental escapes likely. U+0000, the surrogates and U+FFFD are left
    // out because they cannot survive the round trip.
    const std::vector<std::pair<unsigned, unsigned>> ranges = {
        {'<', '<'}, {'U', 'U'}, {'+', '+'}, {'>', '>'}, {'?', '?'}, {'$', '$'}, {'(', '('}, {'.', '.'},
        {1, 0x7F},  {0x80, 0x9F}, {0xA0, 0xFF}, {0x100, 0xD7FF}, {0xE000, 0xFFFC}, {0x10000, 0x10FFFF},
    };
    std::uniform_int_distribution<std::size_t> length(0, 12);
    std::uniform_int_distribution<std::size_t> pick(0, ranges.size() - 1);
    std::wstring text;
    // The length is drawn once, from 0 to 12, so empty texts occur too.
    for (std::size_t n = length(random); n > 0; --n) {
        const auto [low, high] = ranges[pick(random)];
        text.push_back(static_cast<wchar_t>(std::uniform_int_distribution<unsigned>(low, high)(random)));
    }
    return text;
}

TEST(EscapedAscii, ReadingInvertsWritingWhenLessThanIsExcluded)
{
    // A fixed seed repeats the same texts on each run with the same standard library, so a failure
    // can be reproduced.
    std::mt19937 random(20230228);
    const std::vector<std::string> pairs = {"$(", "."};
    for (int i = 0; i < 2000; ++i) {
        const std::wstring text = randomText(random);
        for (const bool keepLatin1 : {false, true}) {
            // With '<' excluded, a '<' of the text is written as <U+003C>, so every raw '<' in the
            // output opens a real escape.
            const std::string written = toEscapedAscii(text, keepLatin1, "<?", pairs);
            // Read as unsigned, so that bytes from 0x80 up compare as large numbers and not as
            // negative ones. None may fall in 0x80 to 0x9F, which the reader would change.
            for (unsigned char byte : written)
                ASSERT_TRUE(byte < 0x80 || (keepLatin1 && byte >= 0xA0)) << written;
            ASSERT_EQ(fromEscapedAscii(written), text) << written;
        }
    }
}

TEST(EscapedAscii, InvalidCharactersComeBackAsReplacementCharacter)
{
    const std::wstring text = units({'a', 0, 0xDC00, 'b', 0xD800, 0xD83D, 0xDE00, 0xFFFD});
    EXPECT_EQ(fromEscapedAscii(toEscapedAscii(text, false, "<")), units({'a', 0xFFFD, 0xFFFD, 'b', 0xFFFD, 0x1F600, 0xFFFD}));
}

TEST(EscapedAscii, UnexcludedLessThanCanBeReadAsAnEscape)
{
    // The text is all plain, so it is written unchanged and then read as an escape. Excluding '<'
    // gives "<U+003C>U+0041>" instead, which reads back as the original.
    EXPECT_EQ(fromEscapedAscii(toEscapedAscii(L"<U+0041>", false)), L"A");
    EXPECT_EQ(fromEscapedAscii(toEscapedAscii(L"<U+0041>", false, "<")), L"<U+0041>");
}

} // namespace
