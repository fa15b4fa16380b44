#include "cxf/CxFDocumentIo.h"

#include "cxf/CxFRuntime.h"
#include "metadata/SafeXmlDomParser.h"
#include "metadata/XercesPlatform.h"
#include "metadata/XmlSerialization.h"
#include "metadata/XmlText.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace cxfrt {

namespace {

struct DocumentRelease
{
    void operator()(xercesc::DOMDocument* document) const noexcept { document->release(); }
};

} // namespace

int parseDocumentFile(const std::wstring& path, std::string& errorDetail,
                      const std::function<int(const xercesc::DOMDocument*)>& read)
{
    std::string bytes;
    errorDetail.clear();
    const int result = readFile(std::filesystem::path(path), bytes);
    if (result != Success) {
        errorDetail = describeError(result);
        return result;
    }
    return parseDocument(bytes, "cxf", errorDetail, read);
}

int parseDocument(const std::string& bytes, const char* sourceId, std::string& errorDetail,
                  const std::function<int(const xercesc::DOMDocument*)>& read)
{
    errorDetail.clear();
    if (bytes.size() > maxFileSize) {
        errorDetail = describeError(FileTooLarge);
        return FileTooLarge;
    }
    try {
        KELMIRO::SafeXmlDomParser parser(true);
        const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                                                sourceId, false);
        try {
            parser.parser().parse(source);
        } catch (...) {
            KELMIRO::xmlRethrowAsRuntimeError(std::current_exception(), "Error parsing XML: ");
        }
        const int result = read(parser.parser().getDocument());
        if (result != Success)
            errorDetail = describeError(result);
        return result;
    } catch (const std::exception& error) {
        errorDetail = error.what();
        return NotWellFormed;
    }
}

std::string serializeDocument(std::wstring_view rootNamespace, const char16_t* qualifiedRoot,
                              const std::function<void(xercesc::DOMDocument*)>& write)
{
    KELMIRO::ensureXercesInitialized();
    try {
        xercesc::DOMImplementation* dom = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
        const std::u16string ns = KELMIRO::xmlFromWString(std::wstring(rootNamespace));
        std::unique_ptr<xercesc::DOMDocument, DocumentRelease> document(
            dom->createDocument(ns.c_str(), qualifiedRoot, nullptr));
        write(document.get());
        xercesc::MemBufFormatTarget target(64 * 1024);
        KELMIRO::xmlSerializeNode(document.get(), &target, "UTF-8", true);
        return std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
    } catch (...) {
        KELMIRO::xmlRethrowAsRuntimeError(std::current_exception(), "CxF error: ");
    }
}

int writeDocumentFile(const std::wstring& path, const std::function<std::string()>& marshal)
{
    std::string bytes;
    try {
        bytes = marshal();
    } catch (const std::exception&) {
        return FileNotWritable;
    }
    return writeFileReplacing(std::filesystem::path(path), bytes);
}

} // namespace cxfrt
