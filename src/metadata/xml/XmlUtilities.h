#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <list>
#include <map>
#include <string>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// DOM helpers with the rules all XML readers and writers of the system share:
// tag names match case-insensitively (upper-case mapping of the global
// locale), attribute names exactly; an absent or empty attribute reads as the
// caller's default. A null element stands for a missing one: readers return
// null, empty or the default and writers do nothing, as for an element
// without owner document.

namespace KELMIRO {

// Non-owning, in document order.
using XmlElementList = std::list<xercesc::DOMElement*>;

// Orders keys by their upper-case form in the classic locale.
struct XmlCaseInsensitiveLess
{
    bool operator()(const std::wstring& left, const std::wstring& right) const;
};

using XmlAttributeMap = std::map<std::wstring, std::wstring, XmlCaseInsensitiveLess>;

// True when both names have the same length and agree character by character
// after upper-casing in the global locale.
bool xmlTagMatches(const std::wstring& left, const std::wstring& right);

std::wstring xmlGetTagName(const xercesc::DOMElement* element);

// The first direct child whose tag matches `tag`; an empty tag matches nothing.
xercesc::DOMElement* xmlGetChildElement(const xercesc::DOMElement* element, const std::wstring& tag);

// Appends every direct child whose tag matches `tag`, or every child element
// for an empty tag.
void xmlGetChildElements(const xercesc::DOMElement* element, XmlElementList& children, const std::wstring& tag);

std::wstring xmlGetAttribute(const xercesc::DOMElement* element, const std::wstring& name,
                             const std::wstring& defaultValue);
std::wstring xmlGetAttributeOr(const xercesc::DOMElement* element, const std::wstring& name,
                               const std::wstring& defaultValue);

// True also for an attribute with an empty value.
bool xmlHasAttribute(const xercesc::DOMElement* element, const std::wstring& name);

// Replaces the contents of `names` with the element's attribute names.
void xmlGetAttributeNames(const xercesc::DOMElement* element, std::vector<std::wstring>& names);

// Sets (or replaces) the attribute. Throws std::runtime_error
// "Error putting attribute '<name in plain ASCII>': ..." when Xerces refuses.
void xmlSetAttribute(xercesc::DOMElement* element, const std::wstring& name, const std::wstring& value);

// Maps the `keyAttribute` of every child selected as by xmlGetChildElements
// to its `valueAttribute`; later children win, absent keys map as "".
XmlAttributeMap xmlReadAttributeMap(const xercesc::DOMElement* element, const std::wstring& childTag,
                                    const std::wstring& keyAttribute, const std::wstring& valueAttribute);

// The first direct text node (not CDATA) that is not empty, after trimming
// white space when `trim` is set.
std::wstring xmlGetText(const xercesc::DOMElement* element, bool trim);

// Replaces all children by one text node (none for an empty text).
void xmlSetText(xercesc::DOMElement* element, const std::wstring& text);

// Sets the first direct text child, or appends one; other children stay.
void xmlSetTextNode(xercesc::DOMElement* element, const std::wstring& text);

// Appends the non-empty direct comments (trimmed when `trim` is set) without
// clearing `comments` first.
void xmlGetComments(const xercesc::DOMElement* element, std::vector<std::wstring>& comments, bool trim);

// The new last child `tag`, or null without owner document. Throws
// std::runtime_error "Error adding new DOM child: ..." when Xerces refuses.
xercesc::DOMElement* xmlAddChildElement(xercesc::DOMElement* element, const std::wstring& tag);

// Removes the children selected as by xmlGetChildElements; the document keeps
// the removed nodes until it is destroyed.
void xmlRemoveChildElements(xercesc::DOMElement* element, const std::wstring& tag);

} // namespace KELMIRO
