/*
 * Checks the search with a table of input pairs and one extra case where the shared run occurs
 * twice in the first string.
 */
#include "utils/LongestCommonSubstring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct LcsCase
{
    std::wstring a;
    std::wstring b;
    std::wstring expected;
    // Printed when the row fails, to tell which rule was broken.
    const char* why;
};

TEST(LongestCommonSubstring, FindsTheFirstLongestSharedRun)
{
    // The s suffix keeps the characters after the NUL; a plain literal would end there when
    // converted to std::wstring.
    const LcsCase cases[] = {
        {L"Seat_Cover_Leather", L"vmg_Leather", L"_Leather", "suffix shared"},
        {L"abc", L"xyz", L"", "nothing shared"},
        {L"", L"abc", L"", "empty input"},
        {L"abXcd", L"cdab", L"ab", "equal lengths: first in a wins"},
        {L"ab\0cd"s, L"ab\0cd"s, L"ab", "a NUL in a ends the run"},
        {L"Leather", L"LEATHER", L"L", "case counts"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KELMIRO::utils::longestCommonSubstring(c.a, c.b), c.expected) << c.why;
}

TEST(LongestCommonSubstring, OfEqualRunsTakesTheOneAtTheFirstPositionOfA)
{
    const std::wstring a = L"abab";
    const std::wstring result = KELMIRO::utils::longestCommonSubstring(a, L"ab");
    EXPECT_EQ(result, L"ab");
    EXPECT_EQ(a.find(result), 0u);
}

} // namespace
