/*
 * Parses XML held in memory with Xerces and gives access to its elements as wide strings and
 * numbers. parse hands the text over as UTF-16 and turns whatever the parser throws into a
 * FileFormatException; documentElement then wraps the root of the resulting document, so parse has
 * to come first. Attribute and text values are trimmed at both ends, and a missing attribute or a
 * malformed number is reported the same way as bad XML.
 */
#include "basics/XmlParser.h"

#include "basics/FileFormatException.h"
#include "metadata/xml/SafeXmlDomParser.h"
#include "metadata/xml/XmlText.h"
#include "vk/base/StringConversions.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cctype>
#include <charconv>
#include <locale>

namespace Libraries::Basics::XML {
namespace {

using Exceptions::FileFormatException;

std::wstring trimmed(const XMLCh* text)
{
    std::wstring wide = KELMIRO::xmlToWString(text);
    boost::algorithm::trim(wide, std::locale());
    return wide;
}

[[noreturn]] void throwFormatError(const std::wstring& details)
{
    // The text comes from memory, so there is no file to name and the path stays empty.
    throw FileFormatException(boost::filesystem::path(), details);
}

std::wstring formatError(const XMLCh* message)
{
    return (boost::wformat(L"XML format error: %s", std::locale::classic()) % KELMIRO::xmlToWString(message)).str();
}

// from_chars takes no '+', so one is skipped here; a sign after it, or a '+'
// with nothing after it, is not a number.
bool parseDouble(const std::string& text, double& value)
{
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    while (begin != end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin == end || *begin == '+' || *begin == '-')
            return false;
    }
    // The whole text must be used up: "1.5mm" stops at the 'm' and "1,5" at the comma, whatever
    // the locale. "1e400" fails with a range error.
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc() && stop == end;
}

} // namespace

std::wstring XmlElement::tagName() const
{
    return KELMIRO::xmlToWString(element_->getTagName());
}

std::wstring XmlElement::stringAttribute(const std::wstring& name) const
{
    const std::u16string xmlName = KELMIRO::xmlFromWString(name);
    // getAttribute gives an empty string for a missing attribute too, so only hasAttribute can
    // tell the two apart. An attribute that is present but empty is returned as empty text.
    if (element_->hasAttribute(xmlName.c_str())) {
        if (const XMLCh* value = element_->getAttribute(xmlName.c_str()))
            return trimmed(value);
    }
    throwFormatError((boost::wformat(L"Element \"%s\" has no attribute \"%s\"", std::locale::classic()) % tagName()
                      % name)
                         .str());
}

double XmlElement::doubleAttribute(const std::wstring& name) const
{
    const std::wstring text = stringAttribute(name);
    double value = 0.0;
    // A '?' is never part of a number, so text that holds one after the conversion is refused. The
    // error below quotes the text as it was before the conversion.
    if (parseDouble(vk::to_plain_ascii_string(text, '?'), value))
        return value;
    throwFormatError((boost::wformat(L"The attribute \"%s\" of element \"%s\" has an invalid double value \"%s\"",
                                     std::locale::classic())
                      % name % tagName() % text)
                         .str());
}

std::wstring XmlElement::textContent() const
{
    return trimmed(element_->getTextContent());
}

XmlParser::XmlParser() : parser_(std::make_unique<KELMIRO::SafeXmlDomParser>()) {}

XmlParser::~XmlParser() = default;

void XmlParser::parse(const std::wstring& text)
{
    // Xerces reads UTF-16; the encoding is forced, so a declaration in the
    // text cannot make it read the units as anything else.
    const std::u16string units = KELMIRO::xmlFromWString(text);
    // The length is in bytes, two for each unit: "<a/>" has 4 units and gives 8. The final false
    // leaves the buffer with units, which must therefore outlive the parse call.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(units.data()),
                                      units.size() * sizeof(char16_t), "Source", false);
    source.setEncoding(xercesc::XMLUni::fgUTF16EncodingString);

    try {
        parser_->parser().parse(source);
    } catch (const xercesc::XMLException& e) {
        throwFormatError(formatError(e.getMessage()));
    } catch (const xercesc::DOMException& e) {
        // An exception thrown in one handler is not caught by the handlers beside it, so the
        // FileFormatException leaves parse unchanged, past the catch-all too.
        throwFormatError(formatError(e.getMessage()));
    } catch (const xercesc::SAXParseException& e) {
        // SAXParseException derives from SAXException and must be caught before it, or the line
        // and column would be lost.
        throwFormatError((boost::wformat(L"XML format error: %s at line %d, column %d", std::locale::classic())
                          % KELMIRO::xmlToWString(e.getMessage()) % e.getLineNumber() % e.getColumnNumber())
                             .str());
    } catch (const xercesc::SAXException& e) {
        throwFormatError(formatError(e.getMessage()));
    } catch (...) {
        throwFormatError(L"XML format error");
    }
}

std::shared_ptr<XmlElement> XmlParser::documentElement() const
{
    const xercesc::DOMDocument* document = parser_->parser().getDocument();
    xercesc::DOMElement* root = document != nullptr ? document->getDocumentElement() : nullptr;
    // Null when there is no document or it has no root. The shared pointer owns only the wrapper;
    // the node itself belongs to the document that parser_ holds.
    return root != nullptr ? std::make_shared<XmlElement>(root) : nullptr;
}

} // namespace Libraries::Basics::XML
