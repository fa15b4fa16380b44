#include "metadata/XmlDocWrapper.h"

#include "metadata/XercesPlatform.h"
#include "metadata/XmlLogger.h"
#include "metadata/XmlText.h"
#include "metadata/XmlUtilities.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

#include <algorithm>
#include <locale>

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

struct XmlDocWrapperClass::Impl {
  Impl() { securityManager.setEntityExpansionLimit(kEntityExpansionLimit); }

  ~Impl() {
    if (createdDocument == nullptr)
      return;
    try {
      createdDocument->release();
    } catch (...) {
      BOOST_LOG_SEV(xmlLogger(), boost::log::trivial::error) << "Releasing a created XML document failed";
    }
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The parser keeps pointers to these, so they are declared before it and
  // outlive it.
  RefusingEntityResolver entityResolver;
  xercesc::SecurityManager securityManager;
  xercesc::HandlerBase errorHandler;

  xercesc::DOMDocument* createdDocument = nullptr;
  // Owns the parsed document; null for a created document.
  std::unique_ptr<xercesc::XercesDOMParser> parser;
};

XmlDocWrapperClass::XmlDocWrapperClass(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XmlDocWrapperClass::~XmlDocWrapperClass() = default;

xercesc::DOMDocument* XmlDocWrapperClass::getDocument() const {
  if (impl_->createdDocument != nullptr)
    return impl_->createdDocument;
  return impl_->parser ? impl_->parser->getDocument() : nullptr;
}

boost::shared_ptr<XmlDocWrapperClass> xmlCreateDocument(const std::wstring& rootTag) {
  ensureXercesInitialized();
  try {
    xercesc::DOMImplementation* dom = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
    auto impl = std::make_unique<XmlDocWrapperClass::Impl>();
    impl->createdDocument = dom->createDocument();
    auto wrapper = boost::make_shared<XmlDocWrapperClass>(std::move(impl));
    xercesc::DOMDocument* doc = wrapper->getDocument();
    doc->appendChild(doc->createElement(xmlFromWString(rootTag).c_str()));
    return wrapper;
  } catch (...) {
    xmlRethrowAsRuntimeError(std::current_exception(), "Error in xmlCreateDocument: ");
  }
}

boost::shared_ptr<XmlDocWrapperClass> xmlParseBuffer(const char* bytes, std::size_t byteCount) {
  ensureXercesInitialized();
  auto impl = std::make_unique<XmlDocWrapperClass::Impl>();
  try {
    impl->parser = std::make_unique<xercesc::XercesDOMParser>();
    xercesc::XercesDOMParser& parser = *impl->parser;
    // Validation errors and warnings are ignored by HandlerBase, only fatal
    // errors throw, so a well-formed document without a grammar is accepted.
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Always);
    parser.setDoNamespaces(true);
    parser.setErrorHandler(&impl->errorHandler);
    // With validation on, Xerces ignores setLoadExternalDTD; the refusing
    // resolver is what keeps external DTDs and entities out.
    parser.setLoadExternalDTD(false);
    parser.setXMLEntityResolver(&impl->entityResolver);
    parser.setDisableDefaultEntityResolution(true);
    parser.setDoSchema(false);
    parser.setLoadSchema(false);
    parser.setSecurityManager(&impl->securityManager);

    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes), byteCount, "bufid", false);
    parser.parse(source);
  } catch (...) {
    impl.reset();
    xmlRethrowAsRuntimeError(std::current_exception(), "Error parsing XML: ");
  }
  return boost::make_shared<XmlDocWrapperClass>(std::move(impl));
}

boost::shared_ptr<XmlDocWrapperClass> xmlParseString(const std::string& xml) {
  return xmlParseBuffer(xml.data(), xml.size());
}

xercesc::DOMElement* xmlGetRootElement(const XmlDocWrapperClass& doc) {
  xercesc::DOMDocument* document = doc.getDocument();
  return document != nullptr ? document->getDocumentElement() : nullptr;
}

void InjectXml(const XmlDocWrapperClass& doc, const std::string& xml) {
  try {
    const std::locale locale;
    std::string text(std::find_if(xml.begin(), xml.end(), [&](char c) { return !std::isspace(c, locale); }),
                     xml.end());
    if (!text.starts_with("<?"))
      text.insert(0, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n");

    const auto injected = xmlParseString(text);
    xercesc::DOMElement* injectedRoot = xmlGetRootElement(*injected);
    xercesc::DOMElement* root = xmlGetRootElement(doc);

    XmlElementList sameTag;
    xmlGetChildElements(root, sameTag, xmlGetTagName(injectedRoot));
    for (xercesc::DOMElement* child : sameTag)
      root->removeChild(child);

    root->appendChild(doc.getDocument()->importNode(injectedRoot, true));
  } catch (...) {
    xmlRethrowAsRuntimeError(std::current_exception(), "Error in InjectXml: ");
  }
}

} // namespace KELMIRO
