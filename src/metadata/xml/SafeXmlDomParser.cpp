#include "metadata/xml/SafeXmlDomParser.h"

#include "metadata/xml/XercesPlatform.h"

#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

#include <stdexcept>
#include <string>

namespace KELMIRO {
namespace {

// Every entity or DTD outside the document is refused, so parsing never reads
// a file or opens a connection on behalf of the document. Together with
// disabled default resolution a refusal fails the parse.
class RefusingEntityResolver final : public xercesc::XMLEntityResolver
{
public:
    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier*) override { return nullptr; }
};

// Documents of this system declare few entities, if any. Each expansion may
// copy up to the whole document, so the count also bounds the text an
// internal DTD subset can blow a small document up to.
constexpr XMLSize_t kEntityExpansionLimit = 1000;

constexpr int kMaxElementDepth = 256;

// Deeper documents are refused while they are read: the scanner's cost per
// element grows with the depth, so a few megabytes of nesting would keep it
// busy for hours, and no document of this system nests beyond a few dozen
// levels.
class DepthLimitedDOMParser final : public xercesc::XercesDOMParser
{
public:
    bool refuseDocumentType = false;

    void doctypeDecl(const xercesc::DTDElementDecl& elemDecl, const XMLCh* const publicId, const XMLCh* const systemId,
                     const bool hasIntSubset, const bool hasExtSubset) override
    {
        // Called before the internal subset is read, so no entity is declared.
        if (refuseDocumentType)
            throw std::runtime_error("Error parsing XML: the document has a document type declaration");
        XercesDOMParser::doctypeDecl(elemDecl, publicId, systemId, hasIntSubset, hasExtSubset);
    }

    void startDocument() override
    {
        depth_ = 0;
        XercesDOMParser::startDocument();
    }

    void startElement(const xercesc::XMLElementDecl& elemDecl, const unsigned int urlId, const XMLCh* const elemPrefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>& attrList, const XMLSize_t attrCount,
                      const bool isEmpty, const bool isRoot) override
    {
        if (depth_ >= kMaxElementDepth)
            throw std::runtime_error("Error parsing XML: elements are nested deeper than "
                                     + std::to_string(kMaxElementDepth) + " levels");
        // An empty element reports no end.
        if (!isEmpty)
            ++depth_;
        XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
    }

    void endElement(const xercesc::XMLElementDecl& elemDecl, const unsigned int urlId, const bool isRoot,
                    const XMLCh* const elemPrefix) override
    {
        --depth_;
        XercesDOMParser::endElement(elemDecl, urlId, isRoot, elemPrefix);
    }

private:
    int depth_ = 0;
};

} // namespace

struct SafeXmlDomParser::Impl
{
    explicit Impl(bool refuseDocumentType)
    {
        parser.refuseDocumentType = refuseDocumentType;
        securityManager.setEntityExpansionLimit(kEntityExpansionLimit);

        // Validation errors and warnings are ignored by HandlerBase, only fatal
        // errors throw, so a well-formed document without a grammar is accepted.
        parser.setValidationScheme(xercesc::XercesDOMParser::Val_Always);
        parser.setDoNamespaces(true);
        parser.setErrorHandler(&errorHandler);
        // With validation on, Xerces ignores setLoadExternalDTD; the refusing
        // resolver is what keeps external DTDs and entities out.
        parser.setLoadExternalDTD(false);
        parser.setXMLEntityResolver(&entityResolver);
        parser.setDisableDefaultEntityResolution(true);
        parser.setDoSchema(false);
        parser.setLoadSchema(false);
        parser.setSecurityManager(&securityManager);
    }

    // The parser keeps pointers to these, so they are declared before it and
    // outlive it.
    RefusingEntityResolver entityResolver;
    xercesc::SecurityManager securityManager;
    xercesc::HandlerBase errorHandler;
    DepthLimitedDOMParser parser;
};

SafeXmlDomParser::SafeXmlDomParser(bool refuseDocumentType)
{
    ensureXercesInitialized();
    impl_ = std::make_unique<Impl>(refuseDocumentType);
}

SafeXmlDomParser::~SafeXmlDomParser() = default;

xercesc::XercesDOMParser& SafeXmlDomParser::parser()
{
    return impl_->parser;
}

} // namespace KELMIRO
