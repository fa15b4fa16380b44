/*
 * Checks the text rules for metadata values in both directions. Tables of cases feed texts to the
 * number and bool parsers and to parseDocValue, and a further table turns values back into text
 * with docValueToWString. Two tests capture the log: one expects a note when a date is recognised,
 * the other expects toBool and toFloat to stay silent.
 */
#include "metadata/YmfDocValueText.h"

#include "ymf/core/testing/YmfTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ymf {
namespace {

TEST(DocTextRules, AcceptOnlyWholeNumbers)
{
    struct Case
    {
        const wchar_t* text;
        std::optional<std::int32_t> integer;
        std::optional<bool> flag;
        std::optional<float> number;
    };
    // 128 is an integer but no bool, as it lies outside -128 .. 127, while 2 lies inside and fails
    // for being neither 0 nor 1. 2147483648 is one above the largest 32-bit integer, yet a float
    // holds it exactly. The accented letter becomes '?' in the ASCII form, so that text is refused
    // despite its digit.
    const std::vector<Case> cases = {
        {L"1", 1, true, 1.0f},
        {L"  +1", 1, true, 1.0f},
        {L"-0", 0, false, -0.0f},
        {L"001", 1, true, 1.0f},
        {L"2", 2, std::nullopt, 2.0f},
        {L"1 ", std::nullopt, std::nullopt, std::nullopt},
        {L"+-1", std::nullopt, std::nullopt, std::nullopt},
        {L"+", std::nullopt, std::nullopt, std::nullopt},
        {L"128", 128, std::nullopt, 128.0f},
        {L"2147483648", std::nullopt, std::nullopt, 2147483648.0f},
        {L"12.5", std::nullopt, std::nullopt, 12.5f},
        {L"1e-3", std::nullopt, std::nullopt, 1e-3f},
        {L"true", std::nullopt, std::nullopt, std::nullopt},
        {L"nan", std::nullopt, std::nullopt, std::nullopt},
        {L"-inf", std::nullopt, std::nullopt, std::nullopt},
        {L"infinity", std::nullopt, std::nullopt, std::nullopt},
        {L"\u00e91", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(parseIntText(test.text), test.integer) << std::wstring(test.text).size();
        EXPECT_EQ(parseBoolText(test.text), test.flag);
        // -0.0f compares equal to 0.0f, so the "-0" row does not check the sign of the result.
        EXPECT_EQ(parseFloatText(test.text), test.number);
    }
}

TEST(ParseDocValue, ReadsTextsByDataTypeName)
{
    struct Case
    {
        const wchar_t* text;
        const wchar_t* type;
        YmfDocValue expected;
    };
    // "5" without a type name gives a Decimal because that kind is tried first, and "12.5" as
    // Integer gives 0, not 12, because the whole text has to fit. "DateTime" is not one of the
    // known names and takes the same route as an empty one. "04-03-2021" is read day first, so it
    // becomes 4 March at midnight.
    const std::vector<Case> cases = {
        {L"Yes", L"boolean", YmfDocValue(true)},
        {L"FALSE", L"Boolean", YmfDocValue(false)},
        {L"2", L"Boolean", YmfDocValue(false)},
        {L"1", L"Boolean", YmfDocValue(true)},
        {L"5", L"", YmfDocValue(5.0f)},
        {L"5", L"Integer", YmfDocValue(std::int32_t{5})},
        {L"12.5", L"Integer", YmfDocValue(std::int32_t{0})},
        {L"x", L"Decimal", YmfDocValue(0.0f)},
        {L"5", L"String", YmfDocValue(std::wstring(L"5"))},
        {L"5", L"enumeration", YmfDocValue(std::wstring(L"5"))},
        {L"2021-03-04 05:06:07", L"DateTime", YmfDocValue(std::wstring(L"2021-03-04T05:06:07"))},
        {L"2021-03-04T05:06:07Z", L"", YmfDocValue(std::wstring(L"2021-03-04T05:06:07"))},
        {L"2021/03/04 05:06:07", L"", YmfDocValue(std::wstring(L"2021-03-04T05:06:07"))},
        {L"04-03-2021", L"", YmfDocValue(std::wstring(L"2021-03-04T00:00:00"))},
        {L"not a date", L"DateTime", YmfDocValue(std::wstring(L"not a date"))},
        {L"a-b", L"", YmfDocValue(std::wstring(L"a-b"))},
    };
    for (const Case& test : cases) {
        const YmfDocValue value = parseDocValue(test.text, test.type);
        EXPECT_TRUE(docValuesEqual(value, test.expected))
            << std::string(test.text, test.text + std::wcslen(test.text)) << " as " << docValueTypeName(value);
    }
}

TEST(ParseDocValue, NotesRecognisedDates)
{
    // Exists before the parse, so that the note written during it is captured.
    testing::CapturedLog log;
    parseDocValue(L"04-03-2021", L"");
    EXPECT_TRUE(log.contains("info|recognized 04-03-2021 as date and converted to iso standard 2021-03-04T00:00:00"));
}

TEST(DocValueText, WritesEveryKind)
{
    // Elements not set here are zero, which the expected texts rely on.
    boost::multi_array<float, 2> rows(boost::extents[2][2]);
    rows[0][0] = 1;
    rows[1][1] = 0.5f;
    boost::multi_array<float, 3> slices(boost::extents[2][1][2]);
    slices[1][0][1] = 7;
    // A value with no elements gives an empty text, without brackets, even for a 2 x 0 array. A
    // MultiDimArrayFloat is written flat, so its shape {2, 2} leaves no trace, whereas the 2 x 1 x
    // 2 array shows its two slices.
    const std::vector<std::pair<YmfDocValue, std::wstring>> cases = {
        {YmfDocValue(true), L"1"},
        {YmfDocValue(std::int32_t{-4}), L"-4"},
        {YmfDocValue(0.1f), L"0.1"},
        {YmfDocValue(1234567.0f), L"1.23457e+06"},
        {YmfDocValue(std::vector<std::int32_t>{}), L""},
        {YmfDocValue(std::vector<std::int32_t>{1, 2}), L"[1 2]"},
        {YmfDocValue(std::vector<std::wstring>{L"a", L"b c"}), L"[a b c]"},
        {YmfDocValue(rows), L"[1 0][0 0.5]"},
        {YmfDocValue(boost::multi_array<float, 2>(boost::extents[2][0])), L""},
        {YmfDocValue(slices), L"[[0 0] [0 7]]"},
        {YmfDocValue(MultiDimArrayFloat{{1, 2, 3, 4}, {2, 2}}), L"[1 2 3 4]"},
        {YmfDocValue(vk::MatrixT<float, 3, 3>::Identity().eval()), L"1 0 0\n0 1 0\n0 0 1"},
        {YmfDocValue(vk::MatrixT<float, 3, 1>(1, 2.5f, 3)), L"1 2.5 3"},
        {YmfDocValue(vk::SizeT<std::int32_t>{640, 480}), L"640 x 480"},
        {YmfDocValue(std::wstring(L"plain")), L"plain"},
    };
    for (const auto& [value, expected] : cases) {
        std::wstring text;
        EXPECT_TRUE(docValueToWString(value, text));
        EXPECT_EQ(text, expected) << docValueTypeName(value);
    }
}

TEST(DocValueFallbacks, ReadBoolAndFloatWithoutWarnings)
{
    testing::CapturedLog log;
    bool flag = false;
    // Flag and fallback are both false here, so the true can only come from the NaN itself.
    EXPECT_TRUE(YmfDocValue(std::numeric_limits<float>::quiet_NaN()).toBool(flag, false));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(YmfDocValue(std::wstring(L"yes")).toBool(flag, true));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(YmfDocValue(std::wstring(L"0")).toBool(flag, true));
    EXPECT_FALSE(flag);
    float number = 0;
    EXPECT_TRUE(YmfDocValue(std::wstring(L" 2.5")).toFloat(number, -1));
    EXPECT_EQ(number, 2.5f);
    EXPECT_FALSE(YmfDocValue(std::vector<float>{1}).toFloat(number, -1));
    EXPECT_EQ(number, -1.0f);
    EXPECT_EQ(log.text(), "");
}

} // namespace
} // namespace ymf
