/*
 * Pins down the value syntax of definition files with tables of texts and expected results, where
 * std::nullopt marks a text that must be refused. Each table mixes accepted spellings with near
 * misses, and the text is printed on failure to identify the row.
 */
#include "metadata/YmfDefinitionFormat.h"

#include "ymf/core/NodeNames.h"

#include <gtest/gtest.h>

namespace Libraries::Materials::MetaData {
namespace {

TEST(YmfDefinitionFormat, MatchesDataTypeNamesIgnoringCase)
{
    EXPECT_EQ(definitionDataType(L""), YmfDataType::String);
    EXPECT_EQ(definitionDataType(L"decimal"), YmfDataType::Decimal);
    EXPECT_EQ(definitionDataType(L"ENUMERATION"), YmfDataType::Enumeration);
    EXPECT_EQ(definitionDataType(L"DateTime"), YmfDataType::DateTime);
    // Structure exists as a data type but may not be named by a property, so it is refused like
    // the unknown "Float".
    EXPECT_EQ(definitionDataType(L"structure"), std::nullopt);
    EXPECT_EQ(definitionDataType(L"Float"), std::nullopt);
}

TEST(YmfDefinitionFormat, ReadsBooleanWords)
{
    // The words are matched whole and untrimmed: a leading blank is enough to refuse " true".
    const struct
    {
        const wchar_t* text;
        std::optional<bool> value;
    } cases[] = {
        {L"yes", true},       {L"NO", false},        {L"True", true},     {L"fAlSe", false},
        {L"1", std::nullopt}, {L"on", std::nullopt}, {L"", std::nullopt}, {L" true", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDefinitionBoolean(c.text), c.value) << c.text;
}

TEST(YmfDefinitionFormat, ReadsIntegers)
{
    // Covers both ends of the 32-bit range and the first value above it. The minimum is written as
    // -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const struct
    {
        const wchar_t* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {L"  +5", 5},
        {L"-17", -17},
        {L"2147483647", 2147483647},
        {L"-2147483648", -2147483647 - 1},
        {L"2147483648", std::nullopt},
        {L"+-5", std::nullopt},
        {L"5 ", std::nullopt},
        {L"", std::nullopt},
        {L"+", std::nullopt},
        {L"1.5", std::nullopt},
        {L"\u0665", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDefinitionInteger(c.text), c.value) << c.text;
}

TEST(YmfDefinitionFormat, ReadsDecimals)
{
    // Leading blanks are allowed but trailing ones are not, and 1e99 is well formed yet too large
    // for a float.
    const struct
    {
        const wchar_t* text;
        std::optional<float> value;
    } cases[] = {
        {L" +2.5", 2.5f},       {L"-0.25", -0.25f},          {L"1e3", 1000.0f},       {L"+", std::nullopt},
        {L"+-1", std::nullopt}, {L"++1", std::nullopt},      {L"abc", std::nullopt},  {L"2.5 ", std::nullopt},
        {L"", std::nullopt},    {L"2\u00b75", std::nullopt}, {L"1e99", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDefinitionDecimal(c.text), c.value) << c.text;
}

TEST(YmfDefinitionFormat, SplitsNodePaths)
{
    // Runs of separators collapse only between names; at either end they leave an empty name, as
    // "/a" and "a/" show.
    const struct
    {
        const wchar_t* text;
        YmfNodePath path;
    } cases[] = {
        {L"com.vemko/Material", {"com.vemko", "Material"}},
        {L"a//b\\\\c", {"a", "b", "c"}},
        {L"/a", {"", "a"}},
        {L"a/", {"a", ""}},
        {L"", {""}},
        {L" a / b ", {"a", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDefinitionNodePath(c.text), c.path) << c.text;
    // Letters outside ASCII must come out exactly as the node-name escaping produces them.
    EXPECT_EQ(parseDefinitionNodePath(L"x/Gr\u00fc\u00dfe").back(), ymf::escapeNodeName(L"Gr\u00fc\u00dfe"));
}

} // namespace
} // namespace Libraries::Materials::MetaData
