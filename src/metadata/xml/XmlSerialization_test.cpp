/*
 * Checks the serializer on whole documents, on a single element and on failures. Documents are
 * built or parsed with the XML helpers, written, and compared as raw bytes; the encoding test also
 * parses the bytes again to show that nothing was lost. The two failure tests cover the two routes
 * to an error: a write that returns false and an exception coming from the target.
 */
#include "metadata/xml/XmlSerialization.h"

#include "metadata/xml/XmlUtilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <functional>
#include <stdexcept>

namespace KELMIRO {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(XmlSerialization, Utf8DocumentHasDeclarationAndIndentedElements)
{
    const auto doc = xmlCreateDocument(L"Root");
    xmlAddChildElement(xmlGetRootElement(*doc), L"Child");
    const std::string xml = xmlSerializeToUtf8(*doc);
    EXPECT_THAT(xml, StartsWith("<?xml "));
    EXPECT_THAT(xml, HasSubstr("encoding=\"UTF-8\""));
    // Xerces puts blank lines around child elements; only the indentation counts.
    EXPECT_THAT(xml, HasSubstr("\n<Root>\n"));
    // Pretty printing indents by two blanks per level, and an element without children is written
    // in the short form.
    EXPECT_THAT(xml, HasSubstr("\n  <Child/>\n"));
}

TEST(XmlSerialization, EncodesTextInTheNamedEncodingAndReadsBack)
{
    struct Case
    {
        const char* why;
        std::function<std::string(const XmlDocWrapperClass&)> serialize;
        std::string declaration;
        std::string bytes;
    };
    // The same text gives different bytes: U+00FC is FC in Latin-1 but C3 BC in UTF-8. The euro
    // sign U+20AC has no Latin-1 byte and becomes a character reference there, while UTF-8 writes
    // it as E2 82 AC.
    const Case cases[] = {
        {"Latin-1: one byte per character, others as references", xmlSerializeToLatin1, "encoding=\"ISO-8859-1\"",
         "Gr\xFC\xDF"
         "e &#x20AC;"},
        {"UTF-8", xmlSerializeToUtf8, "encoding=\"UTF-8\"",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
    };
    const std::wstring text = L"Gr\u00fc\u00dfe \u20ac";
    for (const Case& c : cases) {
        const auto doc = xmlCreateDocument(L"Root");
        // The tag has a non-ASCII letter too, so names as well as contents go through the
        // encoding.
        auto* child = xmlAddChildElement(xmlGetRootElement(*doc), L"T\u00e4g");
        xmlSetText(child, text);
        xmlSetAttribute(child, L"a", text);
        const std::string xml = c.serialize(*doc);
        EXPECT_THAT(xml, HasSubstr(c.declaration)) << c.why;
        // Either the text or the attribute could satisfy this search; reading both back below
        // checks each of them.
        EXPECT_THAT(xml, HasSubstr(c.bytes)) << c.why;

        const auto reread = xmlParseString(xml);
        const auto* rereadChild = xmlGetChildElement(xmlGetRootElement(*reread), L"T\u00e4g");
        EXPECT_EQ(xmlGetText(rereadChild, false), text) << c.why;
        EXPECT_EQ(xmlGetAttribute(rereadChild, L"a", L""), text) << c.why;
    }
}

TEST(XmlSerialization, WritesAnElementWithoutDeclaration)
{
    const auto doc = xmlParseString("<Root><Child a=\"1\"/></Root>");
    xercesc::MemBufFormatTarget target;
    // Starting at an element instead of the document leaves out the XML declaration, and without
    // pretty printing the output can be compared as a whole.
    xmlSerializeNode(xmlGetChildElement(xmlGetRootElement(*doc), L"Child"), &target, "UTF-8", false);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen()), "<Child a=\"1\"/>");
}

TEST(XmlSerialization, ReportsWhatCannotBeWritten)
{
    struct Case
    {
        const char* why;
        std::wstring tag;
        std::string encoding;
        std::string expected;
    };
    // A character reference is allowed in text but not in a name, so a euro sign in a tag cannot
    // be written as Latin-1 at all.
    const Case cases[] = {
        {"tag outside the encoding", L"T\u20ac", "ISO-8859-1", "Unknown error in xmlSerializeNode"},
        {"unknown encoding", L"T", "NO-SUCH-ENCODING", "Unknown error in xmlSerializeNode"},
    };
    for (const Case& c : cases) {
        const auto doc = xmlCreateDocument(c.tag);
        xercesc::MemBufFormatTarget target;
        try {
            xmlSerializeNode(doc->getDocument(), &target, c.encoding, true);
            ADD_FAILURE() << c.why << ": nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), StartsWith(c.expected)) << c.why;
        }
    }
}

// Fails like a file target on a full disk.
class FailingTarget : public xercesc::XMLFormatTarget
{
public:
    void writeChars(const XMLByte*, XMLSize_t, xercesc::XMLFormatter*) override
    {
        // Throwing, rather than returning a failure, takes the exception route, whose message gets
        // the prefix.
        ThrowXML(xercesc::XMLPlatformUtilsException, xercesc::XMLExcepts::File_CouldNotWriteToFile);
    }
};

TEST(XmlSerialization, ReportsAFailingTargetWithPrefix)
{
    const auto doc = xmlCreateDocument(L"Root");
    FailingTarget target;
    try {
        xmlSerializeNode(doc->getDocument(), &target, "UTF-8", true);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), StartsWith("Error in xmlSerializeNode: "));
        // Something must follow the prefix, so the message of the Xerces exception may not get
        // lost.
        EXPECT_GT(std::string(e.what()).size(), std::string("Error in xmlSerializeNode: ").size());
    }
}

} // namespace
} // namespace KELMIRO
