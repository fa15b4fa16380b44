#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <set>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
XERCES_CPP_NAMESPACE_END

// Parsing and serialising whole documents, the same for both CxF versions:
// the bindings differ only in how they read and write the elements.
namespace cxfrt {

// The local names of the elements a binding reads.
using ElementNames = std::set<std::u16string, std::less<>>;

// One element of a parsed document. Documents are read into these compact
// elements instead of a DOM: below the root, only elements in the root
// element's namespace whose names the reader asked for are kept (every other
// one is skipped with its content), and an element's text is kept only while
// it has no kept child elements, which is all the bindings read.
class Element
{
public:
    const std::u16string& localName() const { return *localName_; }
    const std::u16string& namespaceUri() const { return *namespaceUri_; }
    const Element* firstChild() const { return firstChild_; }
    const Element* nextSibling() const { return nextSibling_; }
    // The attribute `name` without a namespace, or in `namespaceUri`.
    std::optional<std::wstring> attribute(std::u16string_view name, std::u16string_view namespaceUri = {}) const;
    std::wstring text() const;
    // The child elements named `localName` (all of them without a name):
    // lists are sized once before they are read, so that no list holds twice
    // its room while it grows.
    std::size_t countChildren(std::u16string_view localName) const;
    std::size_t countChildren() const;

private:
    friend class DocumentBuilder;
    struct Attribute
    {
        const std::u16string* namespaceUri;
        const std::u16string* localName;
        std::u16string value;
    };
    const std::u16string* localName_ = nullptr;
    const std::u16string* namespaceUri_ = nullptr;
    std::vector<Attribute> attributes_;
    std::u16string text_;
    const Element* firstChild_ = nullptr;
    const Element* nextSibling_ = nullptr;
};

// Reads the file at `path` (at most maxFileSize bytes) and parses it; see
// parseDocument.
int parseDocumentFile(const std::wstring& path, std::string& errorDetail, const ElementNames& names,
                      const std::function<int(const Element& root)>& read);

// Parses `bytes` once, as a stream, into Elements (those named in `names`)
// and hands the root element to `read`, whose code is returned. Like the safe DOM parser it refuses a
// document type declaration (CxF documents never carry one), external
// entities and nesting deeper than 256 levels (NotWellFormed), and a text
// over maxFileSize (FileTooLarge). The kept elements, with the records that
// `read` builds from them (chargeRecords), may take at most
// contentBudget(bytes.size()) bytes (ContentTooLarge), so memory stays a
// small multiple of the file whatever it holds. `errorDetail` holds why a
// parse failed and is empty on success.
int parseDocument(const std::string& bytes, const char* sourceId, std::string& errorDetail, const ElementNames& names,
                  const std::function<int(const Element& root)>& read);

// What the elements of a document of `size` bytes and the records built
// from them may take in memory: documents the bindings write take less than
// half of it for their elements.
std::size_t contentBudget(std::size_t size);

// For a binding reading the elements that parseDocument handed it: counts
// `bytes` of the records it is about to make against what is left of the
// same content budget, and ends the parse with ContentTooLarge when they do
// not fit. The elements and the records built from them live together, so
// only together are they bounded by the budget. Does nothing outside a read.
void chargeRecords(std::size_t bytes);

// For a binding reading the elements that parseDocument handed it: frees
// the attributes and text of `element` once the binding has taken what it
// needs from them, and gives their charge back to the budget, so that an
// element and the record made from it are not both held whole. The element
// stays in the tree without them. Does nothing outside a read.
void releaseContent(const Element& element);

// Charges the `count` records a list is about to receive (chargeRecords) and
// makes room for all of them at once.
template <typename T> void reserveRecords(std::vector<T>& list, std::size_t count)
{
    chargeRecords(count * sizeof(T));
    list.reserve(list.size() + count);
}

// Visits the children of `element` in `namespaceUri` with their local names,
// each once: its content is let go after its visit (releaseContent).
void forEachChild(const Element& element, std::wstring_view namespaceUri,
                  const std::function<void(const Element* child, const std::wstring& localName)>& visit);

// A new document whose root element `qualifiedRoot` is in `rootNamespace`,
// filled by `write` and serialised as UTF-8. Throws std::runtime_error
// "CxF error: ..." when Xerces refuses.
std::string serializeDocument(std::wstring_view rootNamespace, const char16_t* qualifiedRoot,
                              const std::function<void(xercesc::DOMDocument*)>& write);

// Writes what `marshal` gives through a temporary renamed over `path`;
// FileNotWritable when marshalling throws, or when the file cannot be
// written, which `errorDetail` then explains.
int writeDocumentFile(const std::wstring& path, const std::function<std::string()>& marshal, std::string& errorDetail);

} // namespace cxfrt
