#include "metadata/xml/XmlDocWrapper.h"

#include "metadata/xml/XmlText.h"
#include "metadata/xml/XmlUtilities.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xercesc/dom/DOM.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace KELMIRO {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string parseError(const std::string& xml)
{
    try {
        xmlParseString(xml);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<parsed>";
}

TEST(XmlParse, DetectsTheEncodingOfTheBytes)
{
    struct Case
    {
        const char* why;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-8 without declaration", "<R a=\"\xC3\xA4\">\xE2\x82\xAC</R>"},
        {"Latin-1 by declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R a=\"\xE4\">&#x20AC;</R>"},
        {"UTF-16LE with byte-order mark",
         std::string("\xFF\xFE<\0R\0 \0a\0=\0\"\0\xE4\0\"\0>\0\xAC\x20<\0/\0R\0>\0", 30)},
    };
    for (const Case& c : cases) {
        const auto doc = xmlParseString(c.bytes);
        const auto* root = xmlGetRootElement(*doc);
        EXPECT_EQ(xmlGetTagName(root), L"R") << c.why;
        EXPECT_EQ(xmlGetAttribute(root, L"a", L""), L"\u00e4") << c.why;
        EXPECT_EQ(xmlGetText(root, false), L"\u20ac") << c.why;
    }
}

TEST(XmlParse, AcceptsWellFormedDocumentsWithoutGrammar)
{
    const auto doc = xmlParseString("<?xml version=\"1.0\"?><a:Root xmlns:a=\"urn:x\"><Child/></a:Root>");
    EXPECT_EQ(xmlGetTagName(xmlGetRootElement(*doc)), L"a:Root");
    // An internal subset is read; its validity errors (undeclared Child) are ignored.
    const auto withDtd = xmlParseString("<!DOCTYPE R [<!ELEMENT R EMPTY>]><R><Child/></R>");
    EXPECT_NE(xmlGetChildElement(xmlGetRootElement(*withDtd), L"Child"), nullptr);
}

TEST(XmlParse, RejectsMalformedDocuments)
{
    struct Case
    {
        const char* why;
        std::string xml;
    };
    const Case cases[] = {
        {"unclosed element", "<Root><Child></Root>"},
        {"empty text", ""},
        {"text after the root", "<Root/>tail"},
        {"undeclared entity", "<Root>&nope;</Root>"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(parseError(c.xml), StartsWith("Error parsing XML: ")) << c.why;
}

class XmlParseOfOutsideInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        write("secret.txt", kSecret);
        write("external.dtd", std::string("<!ENTITY leaked \"") + kSecret + "\">");
    }

    void write(const char* name, const std::string& content) { std::ofstream(folder_ / name) << content; }
    std::string url(const char* name) const { return "file://" + (folder_ / name).string(); }

    static constexpr const char* kSecret = "TOP-SECRET-CONTENT";
    const vk::testing::StdTemporaryFolder temporary_;
    std::filesystem::path folder_ = temporary_.path();
};

TEST_F(XmlParseOfOutsideInput, NeverReadsExternalEntitiesOrDtds)
{
    struct Case
    {
        const char* why;
        std::string xml;
    };
    const Case cases[] = {
        {"external general entity", "<!DOCTYPE R [<!ENTITY x SYSTEM \"" + url("secret.txt") + "\">]><R>&x;</R>"},
        {"external parameter entity",
         "<!DOCTYPE R [<!ENTITY % p SYSTEM \"" + url("external.dtd") + "\"> %p;]><R>&leaked;</R>"},
        {"external DTD subset", "<!DOCTYPE R SYSTEM \"" + url("external.dtd") + "\"><R>&leaked;</R>"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::wstring parsedText;
        try {
            const auto doc = xmlParseString(c.xml);
            parsedText = xmlToWString(xmlGetRootElement(*doc)->getTextContent());
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_THAT(error, StartsWith("Error parsing XML: ")) << c.why;
        EXPECT_THAT(error, Not(HasSubstr(kSecret))) << c.why;
        EXPECT_EQ(parsedText.find(L"TOP-SECRET"), std::wstring::npos) << c.why;
    }
}

TEST(XmlParse, OpensNoConnectionForExternalDtds)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.dtd";

    // Connections are counted and closed at once, so a fetch fails fast
    // instead of waiting for an answer.
    std::atomic<bool> done{false};
    std::atomic<int> connections{0};
    std::thread acceptor([&] {
        while (!done) {
            pollfd pending{listener, POLLIN, 0};
            if (::poll(&pending, 1, 20) == 1) {
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection >= 0) {
                    ++connections;
                    ::close(connection);
                }
            }
        }
    });

    const std::string dtd = parseError("<!DOCTYPE R SYSTEM \"" + url + "\"><R/>");
    const std::string entity = parseError("<!DOCTYPE R [<!ENTITY x SYSTEM \"" + url + "\">]><R>&x;</R>");
    done = true;
    acceptor.join();
    ::close(listener);

    EXPECT_THAT(dtd, StartsWith("Error parsing XML: "));
    EXPECT_THAT(entity, StartsWith("Error parsing XML: "));
    EXPECT_EQ(connections, 0);
}

std::string nestedEntities(int levels, const std::string& use)
{
    std::string xml = "<!DOCTYPE R [<!ENTITY e0 \"lol\">";
    for (int level = 1; level <= levels; ++level) {
        xml += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            xml += "&e" + std::to_string(level - 1) + ";";
        xml += "\">";
    }
    return xml + "]>" + use;
}

TEST(XmlParse, StopsExponentialEntityExpansion)
{
    EXPECT_THAT(parseError(nestedEntities(9, "<R>&e9;</R>")), StartsWith("Error parsing XML: "));
    // Small enough to finish quickly should the bound ever be missing.
    EXPECT_THAT(parseError(nestedEntities(5, "<R a=\"&e5;\"/>")), StartsWith("Error parsing XML: "));
}

TEST(XmlParse, RefusesElementsNestedDeeperThan256Levels)
{
    const auto nested = [](int depth) {
        std::string xml;
        for (int i = 0; i < depth; ++i)
            xml += "<E>";
        for (int i = 0; i < depth; ++i)
            xml += "</E>";
        return xml;
    };
    // Siblings after a deep branch are walked too.
    EXPECT_NO_THROW(xmlParseString("<R>" + nested(255) + "<S/>" + nested(3) + "</R>"));
    EXPECT_THAT(parseError("<R><S/>" + nested(256) + "</R>"), StartsWith("Error parsing XML: "));
    EXPECT_THAT(parseError(nested(10000)), HasSubstr("nested deeper than 256 levels"));
    // Refused while read: the scanner's cost per element grows with the depth,
    // so reading all of this before refusing it would take hours.
    EXPECT_THAT(parseError(nested(1000000)), HasSubstr("nested deeper than 256 levels"));
}

TEST(XmlParse, ExpandsModestEntityUseAndAnyNumberOfPredefinedEntities)
{
    const auto nested = xmlParseString(nestedEntities(2, "<R a=\"&e2;\"/>"));
    EXPECT_EQ(xmlGetAttribute(xmlGetRootElement(*nested), L"a", L"").size(), 300u);

    std::string many = "<R>";
    for (int i = 0; i < 20000; ++i)
        many += "&amp;&#x41;";
    const auto predefined = xmlParseString(many + "</R>");
    EXPECT_EQ(xmlGetText(xmlGetRootElement(*predefined), false).size(), 40000u);
}

TEST(XmlCreateDocument, HoldsOneEmptyRootElement)
{
    const auto doc = xmlCreateDocument(L"R\u00f6\u00f6t");
    const auto* root = xmlGetRootElement(*doc);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(xmlGetTagName(root), L"R\u00f6\u00f6t");
    EXPECT_EQ(root->getFirstChild(), nullptr);
}

TEST(XmlCreateDocument, RefusesAnInvalidTag)
{
    try {
        xmlCreateDocument(L"no spaces");
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), StartsWith("Error in xmlCreateDocument: "));
    }
}

std::vector<std::wstring> childTags(const xercesc::DOMElement* element)
{
    XmlElementList children;
    xmlGetChildElements(element, children, L"");
    std::vector<std::wstring> tags;
    for (const auto* child : children)
        tags.push_back(xmlGetTagName(child));
    return tags;
}

TEST(InjectXml, ReplacesChildrenOfTheSameTagInAnyCase)
{
    const auto doc = xmlParseString("<Root><chip/><Other/><CHIP/></Root>");
    InjectXml(*doc, "  <Chip/>");
    EXPECT_EQ(childTags(xmlGetRootElement(*doc)), (std::vector<std::wstring>{L"Other", L"Chip"}));
    InjectXml(*doc, "  <Chip/>");
    EXPECT_EQ(childTags(xmlGetRootElement(*doc)), (std::vector<std::wstring>{L"Other", L"Chip"}));
}

TEST(InjectXml, CopiesTheWholeSubtreeIntoTheTarget)
{
    const auto doc = xmlCreateDocument(L"Root");
    InjectXml(*doc, "<Chip id=\"7\"><Part>text</Part></Chip>");
    const auto* chip = xmlGetChildElement(xmlGetRootElement(*doc), L"chip");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(xmlGetAttribute(chip, L"id", L""), L"7");
    EXPECT_EQ(xmlGetText(xmlGetChildElement(chip, L"Part"), false), L"text");
    EXPECT_EQ(chip->getOwnerDocument(), doc->getDocument());
}

TEST(InjectXml, ReadsTextWithoutDeclarationAsLatin1)
{
    struct Case
    {
        const char* why;
        std::string xml;
    };
    const Case cases[] = {
        {"no declaration: Latin-1", "<Chip name=\"\xE4\"/>"},
        {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Chip name=\"\xC3\xA4\"/>"},
        {"leading blanks before the declaration",
         " \n<?xml version=\"1.0\" encoding=\"UTF-8\"?><Chip name=\"\xC3\xA4\"/>"},
    };
    for (const Case& c : cases) {
        const auto doc = xmlCreateDocument(L"Root");
        InjectXml(*doc, c.xml);
        EXPECT_EQ(xmlGetAttribute(xmlGetChildElement(xmlGetRootElement(*doc), L"Chip"), L"name", L""), L"\u00e4")
            << c.why;
    }
}

TEST(InjectXml, KeepsTheParseErrorText)
{
    const auto doc = xmlCreateDocument(L"Root");
    try {
        InjectXml(*doc, "<Chip>");
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), StartsWith("Error parsing XML: "));
    }
    EXPECT_TRUE(childTags(xmlGetRootElement(*doc)).empty());
}

} // namespace
} // namespace KELMIRO
