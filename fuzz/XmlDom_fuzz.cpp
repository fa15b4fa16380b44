// A document from outside parsed with the DOM helpers and read the way the
// system's XML readers read it: every element's tag, attributes, texts,
// comments, children by tag and attribute maps; then written out again. An
// input holding a NUL byte is split there, and the part after it is injected
// into the document before it.

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlSerialization.h"
#include "metadata/xml/XmlUtilities.h"

#include <xercesc/dom/DOMElement.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

// Deep documents are walked no further than readers go in practice; the
// parser itself has already taken the whole depth.
constexpr int maximumDepth = 64;

void readElement(xercesc::DOMElement* element, int depth)
{
    using namespace KELMIRO;
    const std::wstring tag = xmlGetTagName(element);
    xmlTagMatches(tag, L"Progress");

    std::vector<std::wstring> names;
    xmlGetAttributeNames(element, names);
    for (const auto& name : names) {
        xmlGetAttribute(element, name, L"default");
        xmlGetAttributeOr(element, name, std::wstring());
        xmlHasAttribute(element, name);
    }
    xmlGetText(element, true);
    xmlGetText(element, false);
    std::vector<std::wstring> comments;
    xmlGetComments(element, comments, true);
    xmlReadAttributeMap(element, std::wstring(), L"name", L"value");

    XmlElementList children;
    xmlGetChildElements(element, children, std::wstring());
    if (!children.empty()) {
        const std::wstring firstTag = xmlGetTagName(children.front());
        xmlGetChildElement(element, firstTag);
        XmlElementList sameTag;
        xmlGetChildElements(element, sameTag, firstTag);
    }
    if (depth < maximumDepth)
        for (auto* child : children)
            readElement(child, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string document = input.substr(0, split);
    try {
        const auto parsed = KELMIRO::xmlParseBuffer(document.data(), document.size());
        if (split != std::string::npos) {
            try {
                KELMIRO::InjectXml(*parsed, input.substr(split + 1));
            } catch (const std::runtime_error&) {
            }
        }
        if (auto* root = KELMIRO::xmlGetRootElement(*parsed))
            readElement(root, 0);
        KELMIRO::xmlSerializeToUtf8(*parsed);
        KELMIRO::xmlSerializeToLatin1(*parsed);
    } catch (const std::runtime_error&) {
        // The helpers report every malformed document this way.
    }
    return 0;
}
