/*
 * Validates CxF documents held in memory with a Xerces-C SAX2 reader and returns the reported
 * errors as texts. The schema file is read once and kept for later calls, while the reader, its
 * loaded grammar and the error collector are made anew for each call. The grammar has to be loaded
 * before the document is parsed, and any error at that stage throws, so the returned list concerns
 * the document alone.
 */
#include "cxf/testing/CxF3Schema.h"

#include "metadata/xml/XercesPlatform.h"
#include "metadata/xml/XmlText.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/common/Grammar.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace cxfrt::testing {
namespace {

std::string contentOf(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes as stored, so the parser sees the file's own encoding and line
    // ends.
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

// Characters outside ASCII become '?', which keeps messages printable whatever the console's
// encoding.
std::string narrow(const XMLCh* text)
{
    std::string result;
    for (wchar_t c : KELMIRO::xmlToWString(text))
        result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return result;
}

// DefaultHandler implements the entity resolver, error handler and content handler interfaces
// together, so one object can fill all three roles on the reader.
class ErrorCollector final : public xercesc::DefaultHandler
{
public:
    std::vector<std::string> errors;

    void error(const xercesc::SAXParseException& e) override { record(e); }
    // The base class throws on a fatal error; recording it instead lets text that is not
    // well-formed come back as a list entry.
    void fatalError(const xercesc::SAXParseException& e) override { record(e); }
    void warning(const xercesc::SAXParseException&) override {}

private:
    void record(const xercesc::SAXParseException& e)
    {
        errors.push_back(std::to_string(e.getLineNumber()) + ":" + std::to_string(e.getColumnNumber()) + ": "
                         + narrow(e.getMessage()));
    }
};

} // namespace

std::filesystem::path cxfTestData()
{
    return KELMIRO_CXF_TESTDATA;
}

std::vector<std::string> cxf3SchemaErrors(const std::string& xml)
{
    // Xerces-C must be initialized before any of its objects is created, so this stays ahead of
    // the reader.
    KELMIRO::ensureXercesInitialized();
    // If reading throws, the static stays uninitialized and the next call tries again.
    static const std::string schema = contentOf(cxfTestData() / "CxF3_Core.xsd");

    std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
    ErrorCollector collector;
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, true);
    // With dynamic validation on, a document that names no grammar would pass unchecked.
    reader->setFeature(xercesc::XMLUni::fgXercesDynamic, false);
    reader->setFeature(xercesc::XMLUni::fgXercesSchema, true);
    reader->setFeature(xercesc::XMLUni::fgXercesSchemaFullChecking, true);
    reader->setFeature(xercesc::XMLUni::fgXercesLoadSchema, false);
    reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    // Makes the parse use the grammar cached by loadGrammar below; without it the document would
    // have no schema to be checked against.
    reader->setFeature(xercesc::XMLUni::fgXercesUseCachedGrammarInParse, true);
    reader->setFeature(xercesc::XMLUni::fgXercesIdentityConstraintChecking, true);
    // Resolves nothing; with default resolution disabled nothing outside
    // the document and the schema given is ever loaded.
    reader->setEntityResolver(&collector);
    reader->setErrorHandler(&collector);
    reader->setContentHandler(&collector);

    // The final false means the source does not take ownership of the buffer, which therefore has
    // to outlive it; the static string does.
    const xercesc::MemBufInputSource schemaSource(reinterpret_cast<const XMLByte*>(schema.data()), schema.size(),
                                                  "CxF3_Core.xsd", false);
    if (reader->loadGrammar(schemaSource, xercesc::Grammar::SchemaGrammarType, true) == nullptr
        || !collector.errors.empty())
        throw std::runtime_error("the CxF 3 schema does not load");

    const xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "document",
                                            false);
    reader->parse(source);
    return collector.errors;
}

std::vector<std::string> cxf3SchemaErrorsOfFile(const std::filesystem::path& path)
{
    return cxf3SchemaErrors(contentOf(path));
}

} // namespace cxfrt::testing
