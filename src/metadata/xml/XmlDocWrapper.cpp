#include "metadata/xml/XmlDocWrapper.h"

#include "metadata/xml/SafeXmlDomParser.h"
#include "metadata/xml/XercesPlatform.h"
#include "metadata/xml/XmlLogger.h"
#include "metadata/xml/XmlText.h"
#include "metadata/xml/XmlUtilities.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <algorithm>
#include <locale>

namespace KELMIRO {

struct XmlDocWrapperClass::Impl
{
    Impl() = default;

    ~Impl()
    {
        if (createdDocument == nullptr)
            return;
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

XmlDocWrapperClass::XmlDocWrapperClass(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

XmlDocWrapperClass::~XmlDocWrapperClass() = default;

xercesc::DOMDocument* XmlDocWrapperClass::getDocument() const
{
    if (impl_->createdDocument != nullptr)
        return impl_->createdDocument;
    return impl_->parser ? impl_->parser->parser().getDocument() : nullptr;
}

boost::shared_ptr<XmlDocWrapperClass> xmlCreateDocument(const std::wstring& rootTag)
{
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

boost::shared_ptr<XmlDocWrapperClass> xmlParseBuffer(const char* bytes, std::size_t byteCount)
{
    ensureXercesInitialized();
    auto impl = std::make_unique<XmlDocWrapperClass::Impl>();
    try {
        impl->parser = std::make_unique<SafeXmlDomParser>();
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes), byteCount, "bufid", false);
        impl->parser->parser().parse(source);
    } catch (...) {
        impl.reset();
        xmlRethrowAsRuntimeError(std::current_exception(), "Error parsing XML: ");
    }
    return boost::make_shared<XmlDocWrapperClass>(std::move(impl));
}

boost::shared_ptr<XmlDocWrapperClass> xmlParseString(const std::string& xml)
{
    return xmlParseBuffer(xml.data(), xml.size());
}

xercesc::DOMElement* xmlGetRootElement(const XmlDocWrapperClass& doc)
{
    xercesc::DOMDocument* document = doc.getDocument();
    return document != nullptr ? document->getDocumentElement() : nullptr;
}

void InjectXml(const XmlDocWrapperClass& doc, const std::string& xml)
{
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
