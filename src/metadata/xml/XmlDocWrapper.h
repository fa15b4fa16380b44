#pragma once

#include <boost/shared_ptr.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <memory>
#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO {

// A parsed or created XML document. Every DOM node taken from it lives exactly
// as long as the wrapper, so keep the shared pointer while using its nodes.
class XmlDocWrapperClass
{
public:
    struct Impl;

    explicit XmlDocWrapperClass(std::unique_ptr<Impl> impl);
    ~XmlDocWrapperClass();

    XmlDocWrapperClass(const XmlDocWrapperClass&) = delete;
    XmlDocWrapperClass& operator=(const XmlDocWrapperClass&) = delete;

    // The created document when there is one, else the parsed one.
    xercesc::DOMDocument* getDocument() const;

private:
    std::unique_ptr<Impl> impl_;
};

// A new document holding one empty root element `rootTag`.
boost::shared_ptr<XmlDocWrapperClass> xmlCreateDocument(const std::wstring& rootTag);

// Parses a whole document from memory; the encoding is detected from a
// byte-order mark or the XML declaration, UTF-8 without either. Documents
// without a grammar are accepted. DTDs and external entities are never
// loaded (a document that needs one fails) and entity expansion is bounded.
// Throws std::runtime_error "Error parsing XML: ..."; nothing is left behind.
boost::shared_ptr<XmlDocWrapperClass> xmlParseBuffer(const char* bytes, std::size_t byteCount);
boost::shared_ptr<XmlDocWrapperClass> xmlParseString(const std::string& xml);

xercesc::DOMElement* xmlGetRootElement(const XmlDocWrapperClass& doc);

// Appends the root element of `xml` to the root element of `doc`, first
// removing the children whose tag matches it case-insensitively. Text without
// an XML declaration is read as ISO-8859-1.
// Throws std::runtime_error "Error in InjectXml: ..." or "Error parsing XML: ...".
void InjectXml(const XmlDocWrapperClass& doc, const std::string& xml);

} // namespace KELMIRO
