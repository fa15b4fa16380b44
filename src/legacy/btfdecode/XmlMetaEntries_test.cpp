/*
 * Checks the rewriting of a measurement header's "meta" element by running the two public
 * functions on header texts and reading the outcome back. Two helpers parse the result as plain
 * XML, one for the order of the root's children and one for the entries, and several tests also
 * feed it to XmlInfo, the reader of such headers. The failing cases compare the header with its
 * copy afterwards, since a refused call has to leave the caller's text as it was.
 */
#include "legacy/btfdecode/XmlMetaEntries.h"

#include "legacy/btfdecode/XmlInfo.h"
#include "legacy/testing/AllocationCap.h"
#include "metadata/xml/XmlDocWrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace KELMIRO::legacy::btfdecode {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Entry
{
    // Name comes before value because lastMetaEntries fills the struct by position.
    std::wstring name;
    std::wstring value;
    bool operator==(const Entry&) const = default;
};

// The empty tag asks for children of every name, so the result shows both what was removed and
// where the new element stands.
std::vector<std::wstring> rootChildTags(const std::string& header)
{
    const auto doc = xmlParseString(header);
    XmlElementList children;
    xmlGetChildElements(xmlGetRootElement(*doc), children, L"");
    std::vector<std::wstring> tags;
    for (const auto* child : children)
        tags.push_back(xmlGetTagName(child));
    return tags;
}

// The entries of the root's last child, which must be "meta".
std::vector<Entry> lastMetaEntries(const std::string& header)
{
    const auto doc = xmlParseString(header);
    XmlElementList children;
    xmlGetChildElements(xmlGetRootElement(*doc), children, L"");
    EXPECT_FALSE(children.empty());
    if (children.empty() || xmlGetTagName(children.back()) != L"meta")
        return {};
    XmlElementList entries;
    xmlGetChildElements(children.back(), entries, L"");
    std::vector<Entry> result;
    for (const auto* entry : entries) {
        EXPECT_EQ(xmlGetTagName(entry), L"entry");
        // The fallback "?" keeps an entry without a name apart from one whose name is empty.
        result.push_back({xmlGetAttribute(entry, L"name", L"?"), xmlGetAttribute(entry, L"value", L"")});
    }
    return result;
}

// Turns the outcome into text so that one substring check covers it. Running out of memory gives
// "bad_alloc" and a call that succeeds gives "rewritten"; neither contains a message the caller
// expects, so both fail the check.
std::string thrownBy(std::string& header, const XmlAttributeMap& entries)
{
    try {
        setXmlMetaEntries(header, entries);
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "rewritten";
}

TEST(XmlMetaEntries, RepeatedMetaElementsEndAsOneLastChild)
{
    // Three elements have to go: one with an entry, one in upper case and one that is empty. They
    // stand between the other children, which shows that removal does not stop at the first match.
    std::string header = R"(<?xml version="1.0" encoding="UTF-8"?><measurement>
        <meta><entry name="old" value="1"/></meta><rect left="1"/><META><entry name="older" value="2"/></META>
        <pixelsize width="2"/><meta/></measurement>)";
    setXmlMetaEntries(header, {{L"Name", L"Blue"}, {L"colorspace", L"sRGB,E"}});

    EXPECT_THAT(rootChildTags(header), ElementsAre(L"rect", L"pixelsize", L"meta"));
    // Keys come in the map's case-insensitive order.
    EXPECT_THAT(lastMetaEntries(header), ElementsAre(Entry{L"colorspace", L"sRGB,E"}, Entry{L"Name", L"Blue"}));
    // Reading through XmlInfo shows that the entry written as "Name" is also found as "NAME".
    XmlInfo info;
    info.parse(header, {});
    EXPECT_EQ(info.meta.size(), 2u);
    EXPECT_EQ(info.meta[L"NAME"], L"Blue");
}

TEST(XmlMetaEntries, HeaderWithoutMetaGainsOneAndKeepsItsOrder)
{
    std::string header = R"(<measurement><b/><a x="1">text</a><c/></measurement>)";
    // An empty map still produces a "meta" element, just without entries.
    setXmlMetaEntries(header, {});
    EXPECT_THAT(rootChildTags(header), ElementsAre(L"b", L"a", L"c", L"meta"));
    EXPECT_TRUE(lastMetaEntries(header).empty());
    EXPECT_THAT(header, HasSubstr("<meta/>"));
}

TEST(XmlMetaEntries, Latin1HeaderComesBackAsUtf8WithEveryCharacter)
{
    // "Bl\xE4u" is Latin-1 in the header; the entries hold one character
    // beyond Latin-1, which the ISO-8859-1 element carries as a reference.
    std::string header = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><measurement name=\"Bl\xE4u\"/>";
    setXmlMetaEntries(header, {{L"price", L"M\u00fcller \u20ac"}});

    EXPECT_THAT(header, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\""));
    // The single Latin-1 byte E4 becomes the two bytes C3 A4 in UTF-8.
    EXPECT_THAT(header, HasSubstr("Bl\xC3\xA4u"));
    XmlInfo info;
    info.parse(header, {});
    EXPECT_EQ(info.meta[L"PRICE"], L"M\u00fcller \u20ac");
}

TEST(XmlMetaEntries, EmptyHeaderGetsTheMeasurementWrapper)
{
    std::string header;
    setXmlMetaEntries(header, {{L"Name", L"Gr\u00fcn"}, {L"3DUnit", L"cm"}});

    EXPECT_THAT(header, StartsWith("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<measurement>\n<meta>"));
    // The search starts at 1 to pass over the declaration at position 0. A second hit would mean
    // that the serialised element kept its own declaration inside the root.
    EXPECT_EQ(header.find("<?xml", 1), std::string::npos);
    // The blank line comes from two line ends, one closing the serialised element and one added by
    // the wrapper. The bare "<meta/>" injected below brings none, so only the wrapper's remains.
    EXPECT_THAT(header, ::testing::EndsWith("</meta>\n\n</measurement>\n"));
    XmlInfo info;
    info.parse(header, {});
    EXPECT_EQ(info.meta[L"name"], L"Gr\u00fcn");
    EXPECT_FLOAT_EQ(info.unit, 10.0f);

    std::string injected;
    injectXmlElement(injected, "<meta/>");
    EXPECT_EQ(injected, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<measurement>\n<meta/>\n</measurement>\n");
}

TEST(XmlMetaEntries, FailuresLeaveTheHeaderUnchanged)
{
    // The first three cases have a header to parse, and either it or the element is malformed. The
    // last three take the empty-header path: there "</measurement><measurement>" would close the
    // wrapper early and leave two roots, and the UTF-8 element is refused before the wrapper is
    // parsed.
    const struct
    {
        std::string header;
        std::string element;
        std::string error;
    } cases[] = {
        {"<measurement><meta/>", "<meta/>", "Error parsing XML"},
        {"<measurement/>", "<meta>", "Error parsing XML"},
        {"<measurement/>", "<meta/><meta/>", "Error parsing XML"},
        {"", "<meta>", "Error parsing XML"},
        {"", "</measurement><measurement>", "Error parsing XML"},
        {"", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><meta/>", "an element in UTF-8 cannot go into"},
    };
    for (const auto& c : cases) {
        std::string header = c.header;
        try {
            injectXmlElement(header, c.element);
            ADD_FAILURE() << "accepted " << c.element;
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.error)) << c.header << " + " << c.element;
        }
        EXPECT_EQ(header, c.header);
    }
}

TEST(XmlMetaEntries, HostileHeadersFailUnderTheAllocationCap)
{
    // Ten references per level over seven levels: 10^7 copies of 1000 bytes.
    std::string laughs = "<!DOCTYPE m [<!ENTITY a \"" + std::string(1000, 'x') + "\">";
    for (char level = 'b'; level <= 'h'; ++level) {
        std::string refs;
        for (int i = 0; i < 10; ++i)
            refs += std::string("&") + static_cast<char>(level - 1) + ";";
        // Each entity refers ten times to the one before it, so "b" holds ten "&a;" and "h" ends
        // the chain.
        laughs += std::string("<!ENTITY ") + level + " \"" + refs + "\">";
    }
    laughs += "]><m>&h;</m>";
    const struct
    {
        std::string header;
        std::string error;
    } cases[] = {
        {laughs, "more than '1000' entity expansions"},
        {R"(<!DOCTYPE m [<!ENTITY e SYSTEM "file:///etc/passwd">]><m>&e;</m>)", "unable to open external entity"},
        {R"(<!DOCTYPE m SYSTEM "http://127.0.0.1:9/m.dtd"><m/>)", "unable to open DTD document"},
        {[] {
             // The elements are never closed, yet the depth message is expected: parsing has to
             // stop at the limit, before it reaches the end of the text.
             std::string deep;
             for (int i = 0; i < 100000; ++i)
                 deep += "<m>";
             return deep;
         }(),
         "nested deeper than 256 levels"},
    };
    // 64 MiB, far below the 10^10 bytes the full expansion would need. The cap is set after the
    // table is built, so making the inputs does not count against it.
    testing::AllocationCap cap(std::size_t{64} << 20);
    for (const auto& c : cases) {
        std::string header = c.header;
        EXPECT_THAT(thrownBy(header, {{L"colorspace", L"sRGB,E"}}), HasSubstr(c.error)) << c.header.substr(0, 80);
        EXPECT_EQ(header, c.header);
    }
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
