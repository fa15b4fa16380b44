/*
 * Turns DOM nodes into encoded bytes with the Xerces load/save serializer. The two string
 * functions differ only in the encoding name they pass to a shared helper, which has the node
 * function fill a memory buffer and copies that out. A write that reports failure and an exception
 * thrown on the way both end in the same handler.
 */
#include "metadata/xml/XmlSerialization.h"

#include "metadata/xml/XercesPlatform.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <stdexcept>

namespace KELMIRO {
namespace {

struct XercesRelease
{
    // Xerces gives these objects back through release(); a plain delete would bypass its memory
    // manager.
    template <typename T> void operator()(T* object) const noexcept { object->release(); }
};

std::string serializeDocument(const XmlDocWrapperClass& doc, const char* encoding)
{
    // The argument is only the starting capacity; the buffer grows with the output.
    xercesc::MemBufFormatTarget target(1023);
    xmlSerializeNode(doc.getDocument(), &target, encoding, true);
    // The bytes must be copied here, because the buffer goes away with `target`.
    return std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
}

} // namespace

void xmlSerializeNode(const xercesc::DOMNode* node, xercesc::XMLFormatTarget* target, const std::string& encoding,
                      bool prettyPrint)
{
    try {
        xercesc::DOMImplementation* dom = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
        std::unique_ptr<xercesc::DOMLSSerializer, XercesRelease> serializer(dom->createLSSerializer());
        std::unique_ptr<xercesc::DOMLSOutput, XercesRelease> output(dom->createLSOutput());

        xercesc::DOMConfiguration* config = serializer->getDomConfig();
        if (prettyPrint && config->canSetParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true))
            config->setParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true);

        // Encoding names are ASCII, so widening each byte gives their UTF-16 form.
        const std::u16string encodingName(encoding.begin(), encoding.end());
        output->setEncoding(encodingName.c_str());
        output->setByteStream(target);
        // A false result carries no exception, so one is thrown here; it passes through the
        // handler below as well.
        if (!serializer->write(node, output.get()))
            throw std::runtime_error("Unknown error in xmlSerializeNode");
    } catch (...) {
        xmlRethrowAsRuntimeError(std::current_exception(), "Error in xmlSerializeNode: ");
    }
}

std::string xmlSerializeToLatin1(const XmlDocWrapperClass& doc)
{
    return serializeDocument(doc, "ISO-8859-1");
}

std::string xmlSerializeToUtf8(const XmlDocWrapperClass& doc)
{
    return serializeDocument(doc, "UTF-8");
}

} // namespace KELMIRO
