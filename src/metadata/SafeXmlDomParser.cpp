#include "metadata/SafeXmlDomParser.h"

#include "metadata/XercesPlatform.h"

#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

namespace KELMIRO {
namespace {

// Every entity or DTD outside the document is refused, so parsing never reads
// a file or opens a connection on behalf of the document. Together with
// disabled default resolution a refusal fails the parse.
class RefusingEntityResolver final : public xercesc::XMLEntityResolver {
public:
  xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier*) override { return nullptr; }
};

// Documents of this system declare few entities, if any. Each expansion may
// copy up to the whole document, so the count also bounds the text an
// internal DTD subset can blow a small document up to.
constexpr XMLSize_t kEntityExpansionLimit = 1000;

} // namespace

struct SafeXmlDomParser::Impl {
  Impl() {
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
  xercesc::XercesDOMParser parser;
};

SafeXmlDomParser::SafeXmlDomParser() {
  ensureXercesInitialized();
  impl_ = std::make_unique<Impl>();
}

SafeXmlDomParser::~SafeXmlDomParser() = default;

xercesc::XercesDOMParser& SafeXmlDomParser::parser() { return impl_->parser; }

} // namespace KELMIRO
