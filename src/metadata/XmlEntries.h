#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// Named, typed values inside an XML element: a child element whose tag names
// the type ("string", "float", "int", "bool", "vec3", "mat33"; "floats" for
// vectors and matrices) and whose attribute "name" names the entry
// (case-insensitively). The value text is the "value" attribute when the
// element carries one, else its first non-empty text child.
//
// Writers update the entry they find in place (keeping its tag) or append a
// new one. Readers leave the caller's variable alone when there is no entry
// and return true only when `reportChange` is set and the value read differs
// from the one held before (a NaN on either side counts as a difference);
// the optional `found` receives the entry element or null.
namespace KELMIRO {

// The first child with a tag of `typeList` ("a|b|c", tried in that order)
// whose "name" matches, or null.
xercesc::DOMElement* xmlFindEntry(const xercesc::DOMElement* element, const std::wstring& name,
                                  const std::wstring& typeList);
std::wstring xmlGetEntryValue(const xercesc::DOMElement* entry);
void xmlSetEntryValue(xercesc::DOMElement* entry, const std::wstring& text);

xercesc::DOMElement* xmlWriteStringEntry(xercesc::DOMElement* element, const std::wstring& name,
                                         const std::wstring& text);
// The shortest text that reads back to the same double.
xercesc::DOMElement* xmlWriteFloatEntry(xercesc::DOMElement* element, const std::wstring& name, double value);
// "%f;%f;%f" in the classic locale.
xercesc::DOMElement* xmlWriteVec3Entry(xercesc::DOMElement* element, const std::wstring& name,
                                       const double (&values)[3]);
// Nine shortest texts joined by ';', in the order of the array.
xercesc::DOMElement* xmlWriteMat33Entry(xercesc::DOMElement* element, const std::wstring& name,
                                        const double (&values)[9]);

// Number texts that do not parse throw std::invalid_argument or
// std::out_of_range ("failed to interpret ...").
bool xmlReadFloatEntry(const xercesc::DOMElement* element, const std::wstring& name, double& value, bool reportChange,
                       xercesc::DOMElement** found = nullptr);
bool xmlReadStringEntry(const xercesc::DOMElement* element, const std::wstring& name, std::wstring& value,
                        bool reportChange, xercesc::DOMElement** found = nullptr);
// Throws std::range_error for a character outside Latin-1.
bool xmlReadLatin1StringEntry(const xercesc::DOMElement* element, const std::wstring& name, std::string& value,
                              bool reportChange, xercesc::DOMElement** found = nullptr);
// Throws std::runtime_error "Entry for vec3 does not contain three values"
// (the array unchanged) unless the text holds exactly three fields.
bool xmlReadVec3Entry(const xercesc::DOMElement* element, const std::wstring& name, double (&values)[3],
                      bool reportChange, xercesc::DOMElement** found = nullptr);
// Field i goes to position i, or (i mod 3) * 3 + i div 3 with `transpose`.
// Throws "Entry for mat33 does not contain nine values" unless the text
// holds exactly nine fields.
bool xmlReadMat33Entry(const xercesc::DOMElement* element, const std::wstring& name, double (&values)[9],
                       bool reportChange, bool transpose, xercesc::DOMElement** found = nullptr);

// The shortest text that reads back to the same float.
void xmlSetFloatAttribute(xercesc::DOMElement* element, const std::wstring& attributeName, float value);
// Only when the attribute exists (an empty one reads as empty text).
bool xmlReadFloatAttribute(const xercesc::DOMElement* element, const std::wstring& attributeName, float& value,
                           bool reportChange);
bool xmlReadStringAttribute(const xercesc::DOMElement* element, const std::wstring& attributeName, std::wstring& value,
                            bool reportChange);

} // namespace KELMIRO
