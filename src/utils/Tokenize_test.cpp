/*
 * Runs tokenize over a table of texts and delimiter sets and compares the whole list of pieces.
 */
#include "utils/Tokenize.h"

#include <gtest/gtest.h>

namespace {

using KELMIRO::utils::tokenize;
using Pieces = std::vector<std::string>;

TEST(Tokenize, SplitsAtAnyDelimiterAndDropsEmptyPieces)
{
    struct Case { const char* text; const char* delimiters; Pieces expected; };
    // Blanks survive because only the listed characters split. An empty delimiter set matches
    // nothing, so "a,b" comes back whole.
    const Case cases[] = {
        {"sRGB,E", ",", {"sRGB", "E"}},
        {",,a,,b,", ",", {"a", "b"}},
        {" a , b ", ",", {" a ", " b "}},
        {"a;b,c", ",;", {"a", "b", "c"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"a,b", "", {"a,b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenize(c.text, c.delimiters), c.expected) << '"' << c.text << "\" at \"" << c.delimiters << '"';
}

} // namespace
