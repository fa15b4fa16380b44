/*
 * Creates or parses XML documents and keeps each one alive inside a wrapper, whose document comes
 * either from the DOM implementation or from a parser that owns it. Xerces is initialised before
 * either kind is made. Parsed input passes a nesting check before a wrapper is handed out, so
 * recursive readers can rely on a bounded depth. Injection parses a fragment through the same path
 * and copies its root into an existing document. Failures are rethrown as runtime errors with a
 * prefix naming the operation.
 */
#include "metadata/XmlDocWrapper.h"

#include "metadata/SafeXmlDomParser.h"
#include "metadata/XercesPlatform.h"
#include "metadata/XmlLogger.h"
#include "metadata/XmlText.h"
#include "metadata/XmlUtilities.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <algorithm>
#include <locale>
#include <stdexcept>
#include <string>

namespace KELMIRO {

// Holds one of two owners: a created document, which has to be released by hand, or a parser,
// which frees its document itself. Copying is disabled because two copies would release the same
// document twice.
struct XmlDocWrapperClass::Impl {
  Impl() = default;

  ~Impl() {
    if (createdDocument == nullptr)
      return;
    // An exception leaving a destructor would end the program, so a failed release is logged
    // instead.
    try {
      createdDocument->release();
    } catch (...) {
      BOOST_LOG_SEV(xmlLogger(), base::logging::ESeverity::error) << "Releasing a created XML document failed";
    }
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  xercesc::DOMDocument* createdDocument = nullptr;
  // Owns the parsed document; null for a created document.
  std::unique_ptr<SafeXmlDomParser> parser;
};

XmlDocWrapperClass::XmlDocWrapperClass(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XmlDocWrapperClass::~XmlDocWrapperClass() = default;

// The pointer stays owned by the wrapper and is valid no longer than it. Null results when there
// is neither a created document nor a parser.
xercesc::DOMDocument* XmlDocWrapperClass::getDocument() const {
  if (impl_->createdDocument != nullptr)
    return impl_->createdDocument;
  return impl_->parser ? impl_->parser->parser().getDocument() : nullptr;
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

namespace {

// Deeper documents are refused: every reader of XML here walks the tree
// recursively, and no document of this system nests beyond a few dozen levels.
constexpr int kMaxElementDepth = 256;

// Walks iteratively, so the check itself is safe on any depth.
void checkElementDepth(const xercesc::DOMDocument* document) {
  const xercesc::DOMElement* element = document != nullptr ? document->getDocumentElement() : nullptr;
  int depth = 1;
  while (element != nullptr) {
    // The root counts as 1, so 256 levels pass and the 257th throws.
    if (depth > kMaxElementDepth)
      throw std::runtime_error("Error parsing XML: elements are nested deeper than " + std::to_string(kMaxElementDepth) + " levels");
    if (const xercesc::DOMElement* child = element->getFirstElementChild()) {
      element = child;
      ++depth;
      continue;
    }
    // Climbs until an ancestor has a next sibling. For a root a with children b and c, depth goes
    // 1, 2 for b, 2 for c, then back to 1 at a; the parent of a is the document and not an
    // element, which ends the walk.
    while (element != nullptr && element->getNextElementSibling() == nullptr) {
      const xercesc::DOMNode* parent = element->getParentNode();
      element = parent != nullptr && parent->getNodeType() == xercesc::DOMNode::ELEMENT_NODE
                    ? static_cast<const xercesc::DOMElement*>(parent)
                    : nullptr;
      --depth;
    }
    if (element != nullptr)
      element = element->getNextElementSibling();
  }
}

} // namespace

boost::shared_ptr<XmlDocWrapperClass> xmlParseBuffer(const char* bytes, std::size_t byteCount) {
  ensureXercesInitialized();
  auto impl = std::make_unique<XmlDocWrapperClass::Impl>();
  try {
    impl->parser = std::make_unique<SafeXmlDomParser>();
    // The last argument leaves the buffer with the caller, so the bytes need to stay valid until
    // parse returns.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes), byteCount, "bufid", false);
    impl->parser->parser().parse(source);
    checkElementDepth(impl->parser->parser().getDocument());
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

// Replaces rather than adds: children of the root with the same tag as the injected root are
// removed first, so repeated injection leaves one.
void InjectXml(const XmlDocWrapperClass& doc, const std::string& xml) {
  try {
    const std::locale locale;
    // An XML declaration is accepted only at the very start of the text, so leading white space is
    // dropped.
    std::string text(std::find_if(xml.begin(), xml.end(), [&](char c) { return !std::isspace(c, locale); }),
                     xml.end());
    // Without a declaration the parser would assume UTF-8. The added one makes it read the bytes
    // as Latin-1, where 0xE9 alone is a valid character.
    if (!text.starts_with("<?"))
      text.insert(0, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n");

    const auto injected = xmlParseString(text);
    xercesc::DOMElement* injectedRoot = xmlGetRootElement(*injected);
    xercesc::DOMElement* root = xmlGetRootElement(doc);

    XmlElementList sameTag;
    xmlGetChildElements(root, sameTag, xmlGetTagName(injectedRoot));
    for (xercesc::DOMElement* child : sameTag)
      root->removeChild(child);

    // A node belongs to the document that made it and cannot be appended to another. The deep
    // import makes a copy that outlives the temporary document.
    root->appendChild(doc.getDocument()->importNode(injectedRoot, true));
  } catch (...) {
    xmlRethrowAsRuntimeError(std::current_exception(), "Error in InjectXml: ");
  }
}

} // namespace KELMIRO
