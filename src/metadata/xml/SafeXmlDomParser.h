#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <memory>

XERCES_CPP_NAMESPACE_BEGIN
class XercesDOMParser;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO {

// A Xerces DOM parser set up for XML from outside the program: DTDs and
// external entities are never loaded (a document that needs one fails),
// entity expansion is bounded, elements nested deeper than 256 levels throw
// std::runtime_error while the document is read, namespaces are processed,
// validation errors and warnings are ignored and fatal errors throw
// xercesc::SAXParseException, so a well-formed document without a grammar is
// accepted. The parser owns the
// parsed document. Construction initialises Xerces once per process.
//
// The entity bound counts expansions, not their size: one large internal
// entity referenced a thousand times still expands to a thousand copies.
// Readers of formats that never carry a document type declaration refuse it
// (`refuseDocumentType`), which keeps entities out altogether.
class SafeXmlDomParser
{
public:
    explicit SafeXmlDomParser(bool refuseDocumentType = false);
    ~SafeXmlDomParser();

    SafeXmlDomParser(const SafeXmlDomParser&) = delete;
    SafeXmlDomParser& operator=(const SafeXmlDomParser&) = delete;

    xercesc::XercesDOMParser& parser();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace KELMIRO
