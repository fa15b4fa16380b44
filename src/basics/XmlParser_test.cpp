/*
 * Checks how XmlParser turns text held in memory into elements and how it reports what it refuses.
 * A test passes its text to rootOf, which parses it and hands back the root element for the
 * attribute and text checks. Calls expected to fail run inside formatFailureOf, which turns the
 * thrown FileFormatException into a value whose message, details and path can be compared. An
 * element depends on its parser, so the tests keep the parser in a local variable for as long as
 * they read from the element.
 */
#include "basics/XmlParser.h"

#include "basics/FileFormatException.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace {

using Libraries::Basics::Exceptions::FileFormatException;
using Libraries::Basics::XML::XmlElement;
using Libraries::Basics::XML::XmlParser;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The exception is returned as a copy, so it outlives the handler. An empty result means the call
// returned normally; an exception of another type passes through and fails the calling test.
std::optional<FileFormatException> formatFailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const FileFormatException& e) {
        return e;
    }
    return std::nullopt;
}

// Takes the parser by reference because the returned element points into that parser's document;
// another call with the same parser invalidates the earlier element. The null check is an EXPECT
// because a fatal ASSERT cannot stand in a function that returns a value.
std::shared_ptr<XmlElement> rootOf(XmlParser& parser, const std::wstring& text)
{
    parser.parse(text);
    auto root = parser.documentElement();
    EXPECT_TRUE(root);
    return root;
}

TEST(XmlParser, ReadsAProgressLine)
{
    XmlParser parser;
    const auto root = rootOf(parser, L"<Progress percent=\" 42 \">  Decoding patterns\t</Progress>");
    EXPECT_EQ(root->tagName(), L"Progress");
    EXPECT_EQ(root->doubleAttribute(L"percent"), 42.0);
    EXPECT_EQ(root->stringAttribute(L"percent"), L"42");
    EXPECT_EQ(root->textContent(), L"Decoding patterns");
}

TEST(XmlParser, KeepsCharactersBeyondLatin1)
{
    XmlParser parser;
    // U+1F600 lies outside the basic plane and takes a surrogate pair in UTF-16, the form Xerces
    // holds text in, so this also covers the conversion in both directions.
    const auto root = rootOf(parser, L"<P name=\"Gr\u00FC\u00DFe \u20AC\">\U0001F600 ok</P>");
    EXPECT_EQ(root->stringAttribute(L"name"), L"Gr\u00FC\u00DFe \u20AC");
    EXPECT_EQ(root->textContent(), L"\U0001F600 ok");
}

TEST(XmlParser, ReadsTheUnitsAsTheyAreWhateverTheDeclarationSays)
{
    XmlParser parser;
    // ISO-8859-1 has no euro sign, so the character survives only if the declared encoding is
    // ignored in favour of the wide text itself.
    const auto root = rootOf(parser, L"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P>\u20AC</P>");
    EXPECT_EQ(root->textContent(), L"\u20AC");
}

TEST(XmlParser, TextContentOfAnEmptyElementIsEmpty)
{
    XmlParser parser;
    for (const std::wstring text : {L"<P/>", L"<P></P>", L"<P>   </P>"})
        EXPECT_EQ(rootOf(parser, text)->textContent(), L"") << text;
}

TEST(XmlParser, TextContentGathersNestedText)
{
    XmlParser parser;
    // The pieces " a", "b" and "c " are joined in document order across the child element, and the
    // outer blanks go: " abc " becomes "abc".
    EXPECT_EQ(rootOf(parser, L"<P> a<b>b</b>c </P>")->textContent(), L"abc");
}

TEST(XmlParser, HasNoElementBeforeTheFirstParse)
{
    const XmlParser parser;
    EXPECT_EQ(parser.documentElement(), nullptr);
}

TEST(XmlParser, ANewParseReplacesTheDocument)
{
    XmlParser parser;
    parser.parse(L"<First/>");
    parser.parse(L"<Second/>");
    EXPECT_EQ(parser.documentElement()->tagName(), L"Second");
}

TEST(XmlParser, RefusesDeepNestingAndStaysUsable)
{
    XmlParser parser;
    std::wstring deep;
    // The 300 nested elements are closed again below, so the text is well-formed and its depth is
    // the one reason to refuse it.
    for (int i = 0; i < 300; ++i)
        deep += L"<E>";
    for (int i = 0; i < 300; ++i)
        deep += L"</E>";
    EXPECT_THROW(parser.parse(deep), FileFormatException);
    // Reuses the parser that has just thrown: a refused text must not keep it from taking the next
    // document.
    parser.parse(L"<Progress value=\"1\"/>");
    ASSERT_NE(parser.documentElement(), nullptr);
    EXPECT_EQ(parser.documentElement()->tagName(), L"Progress");
}

TEST(XmlElementDoubleAttribute, ReadsWholeNumbersOnly)
{
    struct Case
    {
        std::wstring value;
        std::optional<double> number; // none: invalid
    };
    // Besides stray characters, the refused values cover doubled signs, a decimal comma,
    // hexadecimal notation, 1e999, which exceeds the range of double (about 1.8e308), and the
    // Arabic-Indic digits four and two, which are digits in Unicode but not in this number format.
    const Case cases[] = {
        {L" 42 ", 42.0},
        {L"+1.5", 1.5},
        {L"-2e3", -2000.0},
        {L"\t0.25\n", 0.25},
        {L".5", 0.5},
        {L"100", 100.0},
        {L"42a", std::nullopt},
        {L"   ", std::nullopt},
        {L"", std::nullopt},
        {L"+", std::nullopt},
        {L"++1", std::nullopt},
        {L"+-1", std::nullopt},
        {L"4 2", std::nullopt},
        {L"1,5", std::nullopt},
        {L"0x10", std::nullopt},
        {L"1e999", std::nullopt},
        {L"\u0664\u0662", std::nullopt},
    };
    XmlParser parser;
    for (const Case& c : cases) {
        const auto root = rootOf(parser, L"<Progress percent=\"" + c.value + L"\"/>");
        const auto failure = formatFailureOf([&] { root->doubleAttribute(L"percent"); });
        if (c.number) {
            EXPECT_FALSE(failure) << "value \"" << std::string(c.value.begin(), c.value.end()) << "\"";
            if (!failure) {
                EXPECT_EQ(root->doubleAttribute(L"percent"), *c.number);
            }
            continue;
        }
        // Prints the length instead of the value, since a refused value may hold characters that
        // do not fit the narrow string used for the accepted ones.
        ASSERT_TRUE(failure) << "value of " << c.value.size() << " characters";
        // The message quotes the value after trimming, so for the blank value "   " the expected
        // quotation is empty.
        std::wstring trimmed = root->stringAttribute(L"percent");
        EXPECT_EQ(failure->message(), L"The file has an invalid format (The attribute \"percent\" of element "
                                      L"\"Progress\" has an invalid double value \"" + trimmed + L"\").");
        EXPECT_EQ(failure->path(), boost::filesystem::path());
    }
}

TEST(XmlElementDoubleAttribute, QuotesTheTrimmedText)
{
    XmlParser parser;
    const auto root = rootOf(parser, L"<Progress percent=\"  42a \" blank=\"   \"/>");
    const auto letter = formatFailureOf([&] { root->doubleAttribute(L"percent"); });
    ASSERT_TRUE(letter);
    EXPECT_EQ(letter->details(), L"The attribute \"percent\" of element \"Progress\" has an invalid double value \"42a\"");
    const auto blank = formatFailureOf([&] { root->doubleAttribute(L"blank"); });
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->details(), L"The attribute \"blank\" of element \"Progress\" has an invalid double value \"\"");
}

TEST(XmlElementAttributes, AMissingAttributeNamesTheTagFirst)
{
    XmlParser parser;
    const auto root = rootOf(parser, L"<Progress other=\"1\">text</Progress>");
    // Both readers must fail with the same details, so a missing number is reported as missing and
    // not as an invalid double.
    for (const auto& read : std::initializer_list<std::function<void()>>{
             [&] { root->stringAttribute(L"percent"); }, [&] { root->doubleAttribute(L"percent"); }}) {
        const auto failure = formatFailureOf(read);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->details(), L"Element \"Progress\" has no attribute \"percent\"");
        EXPECT_STREQ(failure->what(),
                     "The file has an invalid format (Element \"Progress\" has no attribute \"percent\").");
    }
}

TEST(XmlElementAttributes, AnEmptyAttributeIsPresent)
{
    XmlParser parser;
    EXPECT_EQ(rootOf(parser, L"<P a=\"\"/>")->stringAttribute(L"a"), L"");
}

// Gives the narrow failure text. When the parse succeeds it returns "<parsed>", which matches none
// of the expected beginnings, so an unexpected success shows up as a readable mismatch.
std::string parseFailure(const std::wstring& text)
{
    XmlParser parser;
    const auto failure = formatFailureOf([&] { parser.parse(text); });
    return failure ? failure->what() : "<parsed>";
}

TEST(XmlParserParse, MalformedTextNamesTheLineAndColumn)
{
    struct Case
    {
        std::wstring text;
        const char* line;
    };
    const Case cases[] = {
        {L"<Progress percent=\"1\">text", "1"},
        {L"<P>\n<a></b>\n</P>", "2"},
        {L"Progress 42%", "1"},
        {L"", "1"},
        {L"<P a=\"1\" a=\"2\"/>", "1"},
        {L"<P>&undefined;</P>", "1"},
        {L"<a/><b/>", "1"},
    };
    for (const Case& c : cases) {
        const std::string what = parseFailure(c.text);
        EXPECT_THAT(what, StartsWith("The file has an invalid format (XML format error: "));
        // MatchesRegex must match the whole text, so the position has to come last. The column may
        // be any number; the line is fixed by the case.
        EXPECT_THAT(what, MatchesRegex(std::string(".* at line ") + c.line + ", column [0-9]+\\)\\."));
    }
}

TEST(XmlParserParse, NeverLoadsExternalEntities)
{
    const vk::testing::TemporaryFolder temp;
    const auto secret = temp.writeFile("secret.txt", "SECRET");
    const std::wstring url = L"file://" + vk::widePath(secret);
    // The first text pulls the file in through an entity used in the content, the second names it
    // as the external DTD. Both must be refused with a format error; a successful parse fails the
    // test even if the file's text does not appear.
    for (const std::wstring& text :
         {L"<!DOCTYPE P [<!ENTITY x SYSTEM \"" + url + L"\">]><P>&x;</P>", L"<!DOCTYPE P SYSTEM \"" + url + L"\"><P/>"}) {
        XmlParser parser;
        const auto failure = formatFailureOf([&] { parser.parse(text); });
        if (failure) {
            EXPECT_THAT(failure->what(), StartsWith("The file has an invalid format (XML format error"));
            continue;
        }
        ADD_FAILURE() << "parsed with an external entity";
        EXPECT_THAT(parser.documentElement()->textContent(), ::testing::Not(HasSubstr(L"SECRET")));
    }
}

TEST(XmlParserParse, BoundsEntityExpansion)
{
    // Each level refers ten times to the one below, so e1 stands for 10 copies of "lol", e2 for
    // 100 and e12 for 10^12, about 3 * 10^12 characters from a short text. Without a bound the
    // parse would exhaust memory or time.
    std::wstring text = L"<!DOCTYPE P [<!ENTITY e0 \"lol\">";
    for (int level = 1; level <= 12; ++level) {
        text += L"<!ENTITY e" + std::to_wstring(level) + L" \"";
        for (int i = 0; i < 10; ++i)
            text += L"&e" + std::to_wstring(level - 1) + L";";
        text += L"\">";
    }
    text += L"]><P>&e12;</P>";
    EXPECT_THAT(parseFailure(text), StartsWith("The file has an invalid format (XML format error"));
}

} // namespace
