#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <memory>
#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace KELMIRO {
class SafeXmlDomParser;
}

// A small reader of XML held in memory, such as the progress lines external
// tools print. Every failure is a Libraries::Basics::Exceptions::
// FileFormatException without path whose details say what was wrong.

namespace Libraries::Basics::XML {

// One element of a parser's document; valid while that parser lives and has
// not parsed another text.
class XmlElement
{
public:
    explicit XmlElement(xercesc::DOMElement* element) : element_(element) {}

    std::wstring tagName() const;
    // The value trimmed of white space; throws when the attribute is missing.
    std::wstring stringAttribute(const std::wstring& name) const;
    // The whole trimmed value as a number; throws when it is not one.
    double doubleAttribute(const std::wstring& name) const;
    // The trimmed text content; empty when the element has none.
    std::wstring textContent() const;

private:
    xercesc::DOMElement* element_;
};

// Owns the parsed document. DTDs and external entities are never loaded and
// entity expansion is bounded, so text from outside the program is safe here.
class XmlParser
{
public:
    XmlParser();
    ~XmlParser();

    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Replaces the document held so far.
    void parse(const std::wstring& text);

    // Null when no document has been parsed.
    std::shared_ptr<XmlElement> documentElement() const;

private:
    std::unique_ptr<KELMIRO::SafeXmlDomParser> parser_;
};

} // namespace Libraries::Basics::XML
