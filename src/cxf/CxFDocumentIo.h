#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <functional>
#include <string>
#include <string_view>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
XERCES_CPP_NAMESPACE_END

// Parsing and serialising whole documents, the same for both CxF versions:
// the bindings differ only in how they read and write the elements.
namespace cxfrt {

// Reads the file at `path` (at most maxFileSize bytes) and parses it; see
// parseDocument.
int parseDocumentFile(const std::wstring& path, std::string& errorDetail,
                      const std::function<int(const xercesc::DOMDocument*)>& read);

// Parses `bytes` with the safe parser, refusing a document type declaration
// (CxF documents never carry one), and hands the document to `read`, whose
// code is returned. A refused or malformed text gives NotWellFormed or
// FileTooLarge; `errorDetail` then holds why, and is empty on success.
int parseDocument(const std::string& bytes, const char* sourceId, std::string& errorDetail,
                  const std::function<int(const xercesc::DOMDocument*)>& read);

// A new document whose root element `qualifiedRoot` is in `rootNamespace`,
// filled by `write` and serialised as UTF-8. Throws std::runtime_error
// "CxF error: ..." when Xerces refuses.
std::string serializeDocument(std::wstring_view rootNamespace, const char16_t* qualifiedRoot,
                              const std::function<void(xercesc::DOMDocument*)>& write);

// Writes what `marshal` gives through a temporary renamed over `path`;
// FileNotWritable when marshalling throws.
int writeDocumentFile(const std::wstring& path, const std::function<std::string()>& marshal);

} // namespace cxfrt
