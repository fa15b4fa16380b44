/*
 * Checks the DOM helpers against small documents parsed from strings. Tests that share one sample
 * document use a fixture, which parses it anew for each test, so edits in one cannot affect
 * another; table tests parse their own XML for each row. Edits are verified by reading back
 * through the same helpers or by rendering the direct children as a short string. The last tests
 * cover null elements and the tag comparison on its own.
 */
#include "metadata/xml/XmlUtilities.h"

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xercesc/dom/DOM.hpp>

#include <algorithm>
#include <stdexcept>

namespace KELMIRO {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// The sample holds the cases the rules turn on: tags and attributes differing in case, an empty
// attribute, text between elements and a comment of blanks only. `root_` points into the document
// held by `doc_`, which must stay declared first because members are initialized in that order.
class XmlUtilities : public ::testing::Test
{
protected:
    const boost::shared_ptr<XmlDocWrapperClass> doc_
        = xmlParseString("<Root a=\"1\" empty=\"\" B=\"2\">"
                         "  <property name=\"p1\"/>text<Property name=\"p2\"/><other/>"
                         "  <!-- first --><!--   --><!--second-->"
                         "</Root>");
    xercesc::DOMElement* root_ = xmlGetRootElement(*doc_);

    static std::vector<std::wstring> names(const XmlElementList& elements)
    {
        std::vector<std::wstring> result;
        // An element without a name attribute is listed by its tag, which is how <other/> appears
        // as "other".
        for (const auto* element : elements)
            result.push_back(xmlGetAttribute(element, L"name", xmlGetTagName(element)));
        return result;
    }

    // Renders the direct children in order, elements as <tag> and other nodes as [value], without
    // going into nested elements.
    static std::wstring serialized(const xercesc::DOMElement* element)
    {
        std::wstring result;
        for (auto* node = element->getFirstChild(); node != nullptr; node = node->getNextSibling()) {
            if (node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE)
                result += L"<" + xmlToWString(node->getNodeName()) + L">";
            else
                result += L"[" + xmlToWString(node->getNodeValue()) + L"]";
        }
        return result;
    }
};

TEST_F(XmlUtilities, ReadsAttributesByExactNameWithDefaultForAbsentOrEmpty)
{
    struct Case
    {
        const wchar_t* name;
        const wchar_t* expected;
        bool present;
    };
    // The "empty" row is present and still reads as the default. "A" and "b" differ only in case
    // from existing attributes and must not be found.
    const Case cases[] = {
        {L"a", L"1", true},        {L"empty", L"default", true}, {L"missing", L"default", false},
        {L"A", L"default", false}, {L"b", L"default", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmlGetAttribute(root_, c.name, L"default"), c.expected) << c.name;
        EXPECT_EQ(xmlGetAttributeOr(root_, c.name, L"default"), c.expected) << c.name;
        EXPECT_EQ(xmlHasAttribute(root_, c.name), c.present) << c.name;
    }
}

TEST_F(XmlUtilities, FindsChildElementsByTagInAnyCase)
{
    EXPECT_EQ(xmlGetAttribute(xmlGetChildElement(root_, L"Property"), L"name", L""), L"p1");
    EXPECT_EQ(xmlGetChildElement(root_, L""), nullptr);
    // The beginning of a tag is not a match.
    EXPECT_EQ(xmlGetChildElement(root_, L"prop"), nullptr);

    XmlElementList children;
    xmlGetChildElements(root_, children, L"PROPERTY");
    EXPECT_THAT(names(children), ElementsAre(L"p1", L"p2"));

    XmlElementList all;
    xmlGetChildElements(root_, all, L"");
    EXPECT_THAT(names(all), ElementsAre(L"p1", L"p2", L"other"));
}

TEST_F(XmlUtilities, ListsAttributeNamesAfterClearing)
{
    std::vector<std::wstring> attributeNames{L"stale"};
    xmlGetAttributeNames(root_, attributeNames);
    // Compared without regard to order, since a DOM attribute map promises none.
    EXPECT_THAT(attributeNames, UnorderedElementsAre(L"a", L"empty", L"B"));
}

TEST_F(XmlUtilities, AppendsNonEmptyCommentsWithoutClearing)
{
    std::vector<std::wstring> comments;
    xmlGetComments(root_, comments, true);
    // The second call must add the same comments again rather than start over.
    xmlGetComments(root_, comments, true);
    EXPECT_THAT(comments, ElementsAre(L"first", L"second", L"first", L"second"));

    std::vector<std::wstring> untrimmed;
    xmlGetComments(root_, untrimmed, false);
    // Without trimming, the comment of three blanks is not empty and stays in.
    EXPECT_THAT(untrimmed, ElementsAre(L" first ", L"   ", L"second"));
}

TEST(XmlGetText, TakesTheFirstQualifyingDirectTextNode)
{
    struct Case
    {
        const char* xml;
        bool trim;
        const wchar_t* expected;
    };
    // The first two rows share their XML: untrimmed, the two leading blanks already qualify;
    // trimmed, they become empty and the later text node gives "value". CDATA sections and text
    // inside nested elements do not count in either mode.
    const Case cases[] = {
        {"<t>  <a>inner</a> value \n</t>", false, L"  "},
        {"<t>  <a>inner</a> value \n</t>", true, L"value"},
        {"<t><![CDATA[data]]></t>", false, L""},
        {"<t><a>inner</a></t>", true, L""},
        {"<t><!--c--><![CDATA[data]]>after</t>", false, L"after"},
        {"<t/>", true, L""},
    };
    for (const Case& c : cases) {
        const auto doc = xmlParseString(c.xml);
        EXPECT_EQ(xmlGetText(xmlGetRootElement(*doc), c.trim), c.expected) << c.xml << " trim=" << c.trim;
    }
}

TEST(XmlReadAttributeMap, LaterChildWinsForKeysEqualInAnyCase)
{
    const auto doc = xmlParseString(
        "<R><e key=\"A\" value=\"1\"/><E key=\"a\" value=\"2\"/><e value=\"3\"/><x key=\"b\" value=\"4\"/>"
        "<e key=\"c\"/></R>");
    const XmlAttributeMap map = xmlReadAttributeMap(xmlGetRootElement(*doc), L"e", L"key", L"value");
    // Four of the five children match the tag, and "A" and "a" fall together, which leaves three
    // keys: "A", "" for the child without a key, and "c", whose missing value reads as "".
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(L"A"), L"2");
    EXPECT_EQ(map.at(L""), L"3");
    EXPECT_EQ(map.at(L"C"), L"");
    EXPECT_EQ(map.count(L"b"), 0u);
}

TEST_F(XmlUtilities, SetsAndReplacesAttributes)
{
    xmlSetAttribute(root_, L"a", L"new");
    // The ampersand is given unescaped and must come back unchanged.
    xmlSetAttribute(root_, L"added", L"x & \u00e4");
    xmlSetAttribute(root_, L"blank", L"");
    EXPECT_EQ(xmlGetAttribute(root_, L"a", L""), L"new");
    EXPECT_EQ(xmlGetAttribute(root_, L"added", L""), L"x & \u00e4");
    EXPECT_TRUE(xmlHasAttribute(root_, L"blank"));
    EXPECT_EQ(xmlGetAttribute(root_, L"blank", L"default"), L"default");
}

TEST_F(XmlUtilities, NamesTheAttributeXercesRefused)
{
    try {
        // The blank makes this an invalid XML name. In the message the non-ASCII letter turns into
        // '?', while the blank stays.
        xmlSetAttribute(root_, L"\u00e4 b", L"x");
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), StartsWith("Error putting attribute '? b': "));
    }
}

TEST_F(XmlUtilities, SetTextReplacesAllChildren)
{
    // Fetched before the text is replaced, to look at the detached node afterwards; the document
    // still owns its memory.
    auto* property = xmlGetChildElement(root_, L"property");
    xmlSetText(root_, L"only");
    EXPECT_EQ(serialized(root_), L"[only]");
    EXPECT_EQ(xmlGetChildElement(root_, L"property"), nullptr);
    EXPECT_EQ(property->getParentNode(), nullptr);
    xmlSetText(root_, L"");
    EXPECT_EQ(root_->getFirstChild(), nullptr);
}

TEST(XmlSetTextNode, SetsTheFirstTextChildAndKeepsTheRest)
{
    struct Case
    {
        const char* xml;
        const wchar_t* expected;
    };
    // In the first row only "old" changes, and "more" stays although it is text as well. The other
    // rows have no text child, so one is appended.
    const Case cases[] = {
        {"<t><a/>old<b/>more</t>", L"<a>[new]<b>[more]"},
        {"<t><a/></t>", L"<a>[new]"},
        {"<t/>", L"[new]"},
    };
    for (const Case& c : cases) {
        const auto doc = xmlParseString(c.xml);
        auto* root = xmlGetRootElement(*doc);
        xmlSetTextNode(root, L"new");
        std::wstring result;
        // Same notation as the fixture's helper, which is a protected member and out of reach for
        // a plain TEST.
        for (auto* node = root->getFirstChild(); node != nullptr; node = node->getNextSibling())
            result += node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE
                ? L"<" + xmlToWString(node->getNodeName()) + L">"
                : L"[" + xmlToWString(node->getNodeValue()) + L"]";
        EXPECT_EQ(result, c.expected) << c.xml;
    }
}

TEST_F(XmlUtilities, AddsChildElementsLast)
{
    auto* added = xmlAddChildElement(root_, L"Added");
    // A fatal check, because the lines below dereference the pointer.
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(root_->getLastChild(), added);
    EXPECT_EQ(added->getOwnerDocument(), doc_->getDocument());
    try {
        // An angle bracket is not allowed in a name, so Xerces refuses to create the element.
        xmlAddChildElement(root_, L"<bad>");
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), StartsWith("Error adding new DOM child: "));
    }
}

TEST_F(XmlUtilities, RemovesChildElementsByTagInAnyCaseOrAll)
{
    // Removes both spellings, <property> and <Property>.
    xmlRemoveChildElements(root_, L"PROPERTY");
    XmlElementList left;
    xmlGetChildElements(root_, left, L"");
    EXPECT_THAT(names(left), ElementsAre(L"other"));

    xmlRemoveChildElements(root_, L"");
    EXPECT_EQ(xmlGetChildElement(root_, L"other"), nullptr);
    // Only elements go: text and comments stay.
    EXPECT_EQ(xmlGetText(root_, true), L"text");
    std::vector<std::wstring> comments;
    xmlGetComments(root_, comments, true);
    // Two of the three comments remain after trimming, as the blank one is dropped on reading.
    EXPECT_EQ(comments.size(), 2u);
}

TEST(XmlUtilitiesOnMissingElement, ReadAsEmptyAndWriteNothing)
{
    const xercesc::DOMElement* missing = nullptr;
    EXPECT_EQ(xmlGetTagName(missing), L"");
    EXPECT_EQ(xmlGetChildElement(missing, L"x"), nullptr);
    EXPECT_EQ(xmlGetAttribute(missing, L"a", L"default"), L"default");
    EXPECT_FALSE(xmlHasAttribute(missing, L"a"));
    EXPECT_EQ(xmlGetText(missing, true), L"");
    EXPECT_TRUE(xmlReadAttributeMap(missing, L"", L"k", L"v").empty());
    // A filled vector shows that the names are cleared even when there is no element to read.
    std::vector<std::wstring> names{L"stale"};
    xmlGetAttributeNames(missing, names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(xmlAddChildElement(nullptr, L"x"), nullptr);
    EXPECT_NO_THROW(xmlSetAttribute(nullptr, L"a", L"b"));
    // The empty tag asks for all children, which for a null element are none.
    EXPECT_NO_THROW(xmlRemoveChildElements(nullptr, L""));
}

TEST(XmlTagMatches, ComparesUpperCaseFormsOfEqualLength)
{
    EXPECT_TRUE(xmlTagMatches(L"property", L"PROPERTY"));
    EXPECT_TRUE(xmlTagMatches(L"", L""));
    // Names of different length are unequal before any character is compared, so a shared
    // beginning does not help.
    EXPECT_FALSE(xmlTagMatches(L"property", L"properties"));
    EXPECT_FALSE(xmlTagMatches(L"prop", L"pro"));
}

} // namespace
} // namespace KELMIRO
