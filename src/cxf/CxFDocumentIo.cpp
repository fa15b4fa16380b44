/*
 * Parses XML from memory or a file into a compact tree of Elements, lends the root to a callback,
 * and serialises DOM documents back to bytes. A DocumentBuilder receives the parser's events and
 * owns the whole tree, so no pointer to an Element may outlive the callback. While the callback
 * runs, a thread-local pointer names that builder; this is how chargeRecords and releaseContent
 * reach its byte count. Elements and the records made from them share that one count.
 */
#include "cxf/CxFDocumentIo.h"

#include "cxf/CxFRuntime.h"
#include "metadata/xml/XercesPlatform.h"
#include "metadata/xml/XmlSerialization.h"
#include "metadata/xml/XmlText.h"
#include "vk/base/Utf8Path.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <set>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace cxfrt {

namespace {

// Lets a unique_ptr hand a DOM document back through release(), the way Xerces expects its
// documents to be freed.
struct DocumentRelease
{
    void operator()(xercesc::DOMDocument* document) const noexcept { document->release(); }
};

// Not derived from std::exception, so handlers for that type let it pass and it reaches the one
// that returns ContentTooLarge.
struct ContentTooLargeError
{
};

// As the safe DOM parser: documents nest a few dozen levels at most, and a
// document type declaration, the only place entities come from, is refused
// anyway.
constexpr int kMaxElementDepth = 256;
constexpr XMLSize_t kEntityExpansionLimit = 1000;

} // namespace

// Builds the Elements of one document from the parser's events, within the
// content budget.
class DocumentBuilder final : public xercesc::DefaultHandler
{
public:
    DocumentBuilder(std::size_t budget, const ElementNames& names) : budget_(budget), names_(names) {}

    const Element* root() const { return elements_.empty() ? nullptr : &elements_.front(); }

    // A total equal to the budget still fits; one byte more throws. Charging before an allocation
    // keeps an oversized one from being made at all.
    void charge(std::size_t bytes)
    {
        used_ += bytes;
        if (used_ > budget_)
            throw ContentTooLargeError();
    }

    // The elements are the builder's own, handed out read-only.
    void release(const Element& element)
    {
        auto& owned = const_cast<Element&>(element);
        // Measured before the swaps below empty both members. The Element and its interned names
        // stay, and so does their charge; a second call finds nothing left and gives back zero.
        std::size_t bytes = owned.attributes_.size() * sizeof(Element::Attribute)
            + owned.text_.size() * sizeof(char16_t);
        for (const Element::Attribute& attribute : owned.attributes_)
            bytes += attribute.value.size() * sizeof(char16_t);
        std::vector<Element::Attribute>().swap(owned.attributes_);
        std::u16string().swap(owned.text_);
        // Never more than was charged: a text is charged as it arrives.
        used_ -= std::min(used_, bytes);
    }

    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const,
                      const xercesc::Attributes& attributes) override
    {
        // Counted before the skip test, so nesting inside skipped content is limited too: level
        // 256 passes, level 257 throws.
        if (++depth_ > kMaxElementDepth)
            throw std::runtime_error("Error parsing XML: elements are nested deeper than "
                                     + std::to_string(kMaxElementDepth) + " levels");
        // Below a skipped element everything is skipped by count alone: one with a single child
        // takes skipped_ to 1, then 2, and the two end tags bring it back to 0. The root passes
        // whatever its name, as open_ is still empty then; that test must come first, because
        // rootNamespace_ is null until the root is taken.
        if (skipped_ > 0
            || (!open_.empty() && (!equal(uri, *rootNamespace_) || !names_.contains(std::u16string_view(localname))))) {
            ++skipped_;
            return;
        }
        if (open_.empty())
            rootNamespace_ = intern(uri);
        charge(sizeof(Element));
        Element& element = elements_.emplace_back();
        element.localName_ = intern(localname);
        element.namespaceUri_ = rootNamespace_;
        const XMLSize_t count = attributes.getLength();
        charge(count * sizeof(Element::Attribute));
        element.attributes_.reserve(count);
        for (XMLSize_t i = 0; i < count; ++i) {
            const XMLCh* value = attributes.getValue(i);
            const std::size_t length = xercesc::XMLString::stringLen(value);
            charge(length * sizeof(char16_t));
            element.attributes_.push_back(
                {intern(attributes.getURI(i)), intern(attributes.getLocalName(i)), std::u16string(value, length)});
        }
        // Appends the element to its parent's children and drops the parent's text so far. If a
        // parent holds 12, a child and then 34, a kept child discards 12 here and makes
        // characters() ignore 34, whereas a skipped child leaves the parent with the text 1234.
        if (!open_.empty()) {
            Element* parent = open_.back().element;
            parent->text_.clear();
            parent->text_.shrink_to_fit();
            if (open_.back().lastChild == nullptr)
                parent->firstChild_ = &element;
            else
                open_.back().lastChild->nextSibling_ = &element;
            open_.back().lastChild = &element;
        }
        open_.push_back({&element, nullptr});
    }

    void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
        // Mirrors startElement: the depth falls for every element, but only a kept one has an
        // entry in open_ to remove.
        --depth_;
        if (skipped_ > 0)
            --skipped_;
        else
            open_.pop_back();
    }

    void characters(const XMLCh* const chars, const XMLSize_t length) override
    {
        if (skipped_ > 0 || open_.empty() || open_.back().lastChild != nullptr)
            return;
        // One run of text may arrive in several calls, so each piece is charged and appended.
        charge(length * sizeof(char16_t));
        open_.back().element->text_.append(chars, length);
    }

    // A document type declaration could declare entities: CxF documents
    // never carry one.
    void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const) override
    {
        throw std::runtime_error("Error parsing XML: the document has a document type declaration");
    }

    void fatalError(const xercesc::SAXParseException& error) override { throw error; }

private:
    struct Open
    {
        Element* element;
        // Saves walking the sibling chain for each new child; null also tells characters() that
        // text is still wanted.
        Element* lastChild;
    };

    // Null counts as the empty string, so elements without a namespace match a root without one.
    static bool equal(const XMLCh* text, const std::u16string& other)
    {
        return std::u16string_view(text == nullptr ? u"" : text) == other;
    }

    // Each distinct name or URI is stored and charged once, and later uses share the pointer. It
    // stays valid as the set grows, since set nodes do not move.
    const std::u16string* intern(const XMLCh* text)
    {
        const auto [entry, added] = interned_.emplace(text == nullptr ? u"" : text);
        if (added)
            charge(sizeof(std::u16string) + entry->size() * sizeof(char16_t) + 32);
        return &*entry;
    }

    // Elements of many tiny known elements cost more than their text:
    // counted against the budget before they are made.
    std::size_t budget_;
    std::size_t used_ = 0;
    // A deque, because adding at its end leaves the existing elements in place; the pointers in
    // open_ and between elements rely on that.
    std::deque<Element> elements_;
    // Held by reference: the caller's set must live as long as the builder.
    const ElementNames& names_;
    std::set<std::u16string> interned_;
    const std::u16string* rootNamespace_ = nullptr;
    std::vector<Open> open_;
    int depth_ = 0;
    // Open elements within skipped content, the outermost skipped one included; zero while
    // elements are being kept.
    int skipped_ = 0;
};

// Compares by content, since the caller's views are not interned pointers. Gives nullopt for an
// absent attribute, and for any attribute once releaseContent has emptied the element.
std::optional<std::wstring> Element::attribute(std::u16string_view name, std::u16string_view namespaceUri) const
{
    for (const Attribute& attribute : attributes_)
        if (*attribute.localName == name && *attribute.namespaceUri == namespaceUri)
            return KELMIRO::xmlToWString(attribute.value.c_str());
    return std::nullopt;
}

std::wstring Element::text() const
{
    return KELMIRO::xmlToWString(text_.c_str());
}

std::size_t Element::countChildren(std::u16string_view localName) const
{
    std::size_t count = 0;
    for (const Element* child = firstChild_; child != nullptr; child = child->nextSibling_)
        count += child->localName() == localName ? 1 : 0;
    return count;
}

std::size_t Element::countChildren() const
{
    std::size_t count = 0;
    for (const Element* child = firstChild_; child != nullptr; child = child->nextSibling_)
        ++count;
    return count;
}

// Kept elements all share the root's namespace, so the test below holds for every child or for
// none. During a read, a second walk would find the children without attributes or text, so
// `visit` has to take all it needs.
void forEachChild(const Element& element, std::wstring_view namespaceUri,
                  const std::function<void(const Element* child, const std::wstring& localName)>& visit)
{
    for (const Element* child = element.firstChild(); child != nullptr; child = child->nextSibling()) {
        if (KELMIRO::xmlToWString(child->namespaceUri().c_str()) == namespaceUri)
            visit(child, KELMIRO::xmlToWString(child->localName().c_str()));
        // Runs for unvisited children as well. It frees the child's own content only;
        // grandchildren keep theirs until they are released in turn.
        releaseContent(*child);
    }
}

// A document of 1 MiB may take 4 MiB + 1 MiB = 5 MiB. The fixed part leaves even a tiny document
// room for its elements and names.
std::size_t contentBudget(std::size_t size)
{
    return 4 * size + (1u << 20);
}

namespace {

// The builder whose elements a binding is reading on this thread.
thread_local DocumentBuilder* readingBuilder = nullptr;

// Makes a builder current for the length of a read and restores the former one on every way out,
// exceptions included, so a document parsed within another's callback hands the outer builder
// back.
class ReadingScope
{
public:
    explicit ReadingScope(DocumentBuilder& builder) : previous_(readingBuilder) { readingBuilder = &builder; }
    ~ReadingScope() { readingBuilder = previous_; }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

private:
    DocumentBuilder* previous_;
};

} // namespace

void chargeRecords(std::size_t bytes)
{
    if (readingBuilder != nullptr)
        readingBuilder->charge(bytes);
}

void releaseContent(const Element& element)
{
    if (readingBuilder != nullptr)
        readingBuilder->release(element);
}

namespace {

// `release`, when not null, is the same string as `bytes` and is emptied after parsing, so `bytes`
// must not be read past that point.
int parseDocumentReleasing(const std::string& bytes, std::string* release, const char* sourceId,
                           std::string& errorDetail, const ElementNames& names,
                           const std::function<int(const Element& root)>& read);

} // namespace

int parseDocumentFile(const std::wstring& path, std::string& errorDetail, const ElementNames& names,
                      const std::function<int(const Element& root)>& read)
{
    std::string bytes;
    errorDetail.clear();
    std::string failure;
    const int result = readFile(vk::utf8Path(path), bytes, &failure);
    if (result != Success) {
        // readFile explains failed opens and reads itself but leaves the text empty for
        // FileTooLarge, which then gets the general one.
        errorDetail = failure.empty() ? describeError(result) : failure;
        return result;
    }
    // The bytes are let go once parsed, before the binding is built.
    return parseDocumentReleasing(bytes, &bytes, "cxf", errorDetail, names, read);
}

int parseDocument(const std::string& bytes, const char* sourceId, std::string& errorDetail, const ElementNames& names,
                  const std::function<int(const Element& root)>& read)
{
    return parseDocumentReleasing(bytes, nullptr, sourceId, errorDetail, names, read);
}

namespace {

int parseDocumentReleasing(const std::string& bytes, std::string* release, const char* sourceId,
                           std::string& errorDetail, const ElementNames& names,
                           const std::function<int(const Element& root)>& read)
{
    errorDetail.clear();
    if (bytes.size() > maxFileSize) {
        errorDetail = describeError(FileTooLarge);
        return FileTooLarge;
    }
    try {
        KELMIRO::ensureXercesInitialized();
        // The budget is taken while `bytes` still has its length. The builder and the security
        // manager are declared before the reader, which keeps plain pointers to them, and so are
        // destroyed after it.
        DocumentBuilder builder(contentBudget(bytes.size()), names);
        xercesc::SecurityManager securityManager;
        securityManager.setEntityExpansionLimit(kEntityExpansionLimit);
        std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
        // startElement decides by URI and local name, which need namespace processing.
        reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
        reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
        reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
        reader->setFeature(xercesc::XMLUni::fgXercesLoadSchema, false);
        reader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
        reader->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &securityManager);
        // Resolves nothing, and default resolution is off: no entity or DTD
        // outside the document is ever read.
        reader->setEntityResolver(&builder);
        reader->setContentHandler(&builder);
        // The lexical handler is the one that receives startDTD; without this call a document type
        // declaration would not be refused there.
        reader->setLexicalHandler(&builder);
        reader->setErrorHandler(&builder);
        // The final false leaves the buffer with its owner, so `bytes` has to stay alive until
        // parse() returns.
        xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), sourceId,
                                          false);
        // Read in place; by default the stream would copy the whole text.
        source.setCopyBufToStream(false);
        try {
            reader->parse(source);
        } catch (const ContentTooLargeError&) {
            // Passed on unchanged: the handler below would make a runtime_error of it, and the
            // result would become NotWellFormed.
            throw;
        } catch (...) {
            KELMIRO::xmlRethrowAsRuntimeError(std::current_exception(), "Error parsing XML: ");
        }
        if (builder.root() == nullptr)
            throw std::runtime_error("Error parsing XML: the document has no root element");
        if (release != nullptr)
            std::string().swap(*release);
        // Declared after the builder, so the thread's pointer is reset before the builder is
        // destroyed.
        const ReadingScope reading(builder);
        const int result = read(*builder.root());
        if (result != Success)
            errorDetail = describeError(result);
        return result;
    } catch (const ContentTooLargeError&) {
        // Reached from the parse itself and from a `read` whose records no longer fit.
        errorDetail = describeError(ContentTooLarge);
        return ContentTooLarge;
    } catch (const std::exception& error) {
        // A std::exception thrown by `read` ends here too and is returned as NotWellFormed.
        errorDetail = error.what();
        return NotWellFormed;
    }
}

} // namespace

std::string serializeDocument(std::wstring_view rootNamespace, const char16_t* qualifiedRoot,
                              const std::function<void(xercesc::DOMDocument*)>& write)
{
    KELMIRO::ensureXercesInitialized();
    try {
        xercesc::DOMImplementation* dom = xercesc::DOMImplementationRegistry::getDOMImplementation(u"LS");
        const std::u16string ns = KELMIRO::xmlFromWString(std::wstring(rootNamespace));
        std::unique_ptr<xercesc::DOMDocument, DocumentRelease> document(
            dom->createDocument(ns.c_str(), qualifiedRoot, nullptr));
        // Whatever `write` throws is caught below together with the errors of Xerces.
        write(document.get());
        xercesc::MemBufFormatTarget target(64 * 1024);
        KELMIRO::xmlSerializeNode(document.get(), &target, "UTF-8", true);
        // Copied, because the raw buffer belongs to `target` and goes with it.
        return std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
    } catch (...) {
        KELMIRO::xmlRethrowAsRuntimeError(std::current_exception(), "CxF error: ");
    }
}

int writeDocumentFile(const std::wstring& path, const std::function<std::string()>& marshal, std::string& errorDetail)
{
    errorDetail.clear();
    std::string bytes;
    try {
        // Marshalling finishes before the file is touched, so a failure here leaves an existing
        // file as it was, and errorDetail empty.
        bytes = marshal();
    } catch (const std::exception&) {
        return FileNotWritable;
    }
    return writeFileReplacing(vk::utf8Path(path), bytes, errorDetail);
}

} // namespace cxfrt
