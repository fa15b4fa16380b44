#include "legacy/btfdecode/XmlMetaEntries.h"

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlSerialization.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {
namespace {

const std::string kLatin1Declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>";

std::string lowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The encoding named by an XML declaration ("" without one).
std::string declaredEncoding(const std::string& declaration)
{
    const std::size_t key = declaration.find("encoding");
    if (key == std::string::npos)
        return {};
    const std::size_t open = declaration.find_first_of("\"'", key);
    if (open == std::string::npos)
        return {};
    const std::size_t close = declaration.find(declaration[open], open + 1);
    if (close == std::string::npos)
        return {};
    return declaration.substr(open + 1, close - open - 1);
}

// The element text without a leading XML declaration, which may not stand
// inside the new root. The new header is declared ISO-8859-1, so the element
// must be in that encoding (or plain ASCII).
std::string elementBody(const std::string& element)
{
    const std::size_t start = element.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || element.compare(start, 5, "<?xml") != 0)
        return element;
    const std::size_t end = element.find("?>", start);
    if (end == std::string::npos)
        return element;
    const std::string encoding = declaredEncoding(element.substr(start, end - start));
    const std::string name = lowerAscii(encoding);
    if (!name.empty() && name != "iso-8859-1" && name != "latin1" && name != "us-ascii")
        throw std::runtime_error("Error injecting an XML element: an element in " + encoding
                                 + " cannot go into a new ISO-8859-1 header");
    const std::size_t body = element.find_first_not_of(" \t\r\n", end + 2);
    return body == std::string::npos ? std::string() : element.substr(body);
}

} // namespace

void setXmlMetaEntries(std::string& header, const XmlAttributeMap& entries)
{
    const auto meta = xmlCreateDocument(L"meta");
    xercesc::DOMElement* root = xmlGetRootElement(*meta);
    for (const auto& [name, value] : entries) {
        xercesc::DOMElement* entry = xmlAddChildElement(root, L"entry");
        xmlSetAttribute(entry, L"name", name);
        xmlSetAttribute(entry, L"value", value);
    }
    injectXmlElement(header, xmlSerializeToLatin1(*meta));
}

void injectXmlElement(std::string& header, const std::string& element)
{
    if (header.empty()) {
        std::string created = kLatin1Declaration + "\n<measurement>\n" + elementBody(element) + "\n</measurement>\n";
        // Nothing else parses the element on this path; a header that would not
        // parse is refused here rather than by its next reader.
        static_cast<void>(xmlParseString(created));
        header = std::move(created);
        return;
    }
    const auto document = xmlParseString(header);
    InjectXml(*document, element);
    header = xmlSerializeToUtf8(*document);
}

} // namespace KELMIRO::legacy::btfdecode
