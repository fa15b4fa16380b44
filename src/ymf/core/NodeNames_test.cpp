/*
 * Pins down the name functions, mostly with tables of inputs and expected results. Escaping is
 * checked both for its exact form and for being reversible, and index parsing at its limits,
 * including the wording of its error.
 */
#include "ymf/core/NodeNames.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ymf {
namespace {

TEST(NodeNames, EscapesCharactersThatNodeNamesMustNotHold)
{
    const struct
    {
        std::wstring wide;
        std::string node;
        const char* why;
    } cases[] = {
        {L"Layer 1", "Layer 1", "plain ASCII is kept"},
        {L"M\u00FCller", "M<U+00FC>ller", "Latin-1 is escaped"},
        {L"a/b", "a<U+002F>b", "separator"},
        {L"a\\b", "a<U+005C>b", "backslash"},
        {L"a*b", "a<U+002A>b", "asterisk"},
        {L"*?", "<U+002A+003F>", "consecutive escapes share one sequence"},
        {L"x.", "x<U+002E>", "trailing point"},
        {L".", "<U+002E>", "a single point"},
        {L"a.b", "a.b", "inner point is kept"},
        {L"$(A)", "<U+0024>(A)", "a placeholder start"},
        {L"$x", "$x", "a dollar not followed by ( is kept"},
        {L"<tag>", "<U+003C>tag<U+003E>", "angle brackets of the text itself"},
        {L"\"|:", "<U+0022+007C+003A>", "the other excluded characters"},
    };
    for (const auto& c : cases) {
        // Each row is checked in both directions, so the escaped form has to be exact and also
        // lead back to the same text.
        EXPECT_EQ(escapeNodeName(c.wide), c.node) << c.why;
        EXPECT_EQ(unescapeNodeName(c.node), c.wide) << c.why;
    }
}

TEST(NodeNames, UnescapingGivesEveryBmpNameBack)
{
    std::wstring name;
    // A sample rather than each character: 1, 8, 15 and so on below 0x3000, gathered into one long
    // name. Starting at 1 keeps the zero character out.
    for (wchar_t c = 1; c < 0x3000; c += 7) {
        if (c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF))
            continue;
        name.push_back(c);
    }
    // Adds a character near the top of the plane and, at the very end, a point, which is escaped
    // only in that position.
    name += L"\uFFFC\u4E2D.";
    EXPECT_EQ(unescapeNodeName(escapeNodeName(name)), name);
    // Where char is signed, a byte above 127 is negative, so the lower bound catches it as well as
    // a zero byte.
    for (char c : escapeNodeName(name))
        EXPECT_TRUE(c > 0 && c < 128);
}

TEST(NodeNames, ReplacesSeparatorsAndSplitsPaths)
{
    EXPECT_EQ(replaceSeparators("a/b\\c"), "a_b_c");
    const struct
    {
        std::string path;
        std::vector<std::string> components;
    } cases[] = {
        {"/a//b\\c/", {"a", "b", "c"}},
        {"///", {}},
        {"", {}},
        {"name", {"name"}},
    };
    for (const auto& c : cases) {
        // The old entry would still be there if splitPath only appended.
        std::vector<std::string> components{"stale"};
        splitPath(c.path, components);
        EXPECT_EQ(components, c.components) << c.path;
    }
}

TEST(NodeNames, MakesUniqueNamesWithTheFirstFreeCounter)
{
    EXPECT_EQ(makeUniqueName("Layer", std::vector<std::string>{"Layer", "Layer_1"}, "_"), "Layer_2");
    EXPECT_EQ(makeUniqueName("Layer", std::vector<std::string>{}, "_"), "Layer");
    // Counting starts at 1 and takes the first gap; it does not go on from the highest number in
    // use.
    EXPECT_EQ(makeUniqueName("Layer", std::set<std::string>{"Layer", "Layer-2"}, "-"), "Layer-1");
}

TEST(NodeNames, ParsesIndices)
{
    EXPECT_EQ(parseIndex(" 42"), 42u);
    EXPECT_EQ(parseIndex("+7"), 7u);
    EXPECT_EQ(parseIndex("12abc"), 12u);
    EXPECT_EQ(parseIndex("18446744073709551615"), 18446744073709551615ull);
    for (const char* bad : {"-1", "", "  ", "+", "++1", "+-1", "x1"})
        EXPECT_THROW(parseIndex(bad), std::invalid_argument) << bad;
    // One above the largest 64-bit value has to throw rather than wrap to 0.
    EXPECT_THROW(parseIndex("18446744073709551616"), std::out_of_range);
    try {
        // If nothing were thrown this block would pass unnoticed, but the loop above already
        // requires the exception for "-1".
        parseIndex("-1");
    } catch (const std::invalid_argument& e) {
        // The text expects a platform where std::uint64_t is unsigned long, as on 64-bit Linux.
        EXPECT_EQ(std::string(e.what()), "failed to interpret \"-1\" as a number of type unsigned long");
    }
}

TEST(NodeNames, TellsIndexNames)
{
    EXPECT_EQ(indexToString(0), "0");
    EXPECT_EQ(indexToString(10), "10");
    EXPECT_EQ(intToString(-5), "-5");
    // "05" and "00" are refused because otherwise one index could go by several names.
    const struct
    {
        const char* name;
        bool index;
    } cases[] = {{"0", true}, {"10", true}, {"05", false}, {"", false}, {"1a", false}, {"-1", false}, {"00", false}};
    for (const auto& c : cases)
        EXPECT_EQ(isIndexName(c.name), c.index) << c.name;
}

} // namespace
} // namespace ymf
