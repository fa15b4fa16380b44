#pragma once

#include <xercesc/util/XercesDefs.hpp>

#include <map>
#include <string>
#include <utility>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace ymf {
class YmfDocEntry;
}

namespace KELMIRO {

// The value name under which an entry keeps the text content of the XML
// element it stands for: "XML2YMF.text".
std::wstring xml2YmfTextValueName();

} // namespace KELMIRO

// A customer's XML material description filled into a metadata document: the
// root element stands for the target entry, every child element for the child
// entry of its (renamed) tag, the element's text for the entry's
// "XML2YMF.text" value, its attributes for values of the same names and its
// comments, joined with ";;", for the entry's comment and the data type of
// the text. A null entry leaves everything alone. Exceptions of the document
// (a refused value conversion) and of the XML layer pass through; what was
// written before stays.
namespace KELMIRO::xml2ymf {

// Element tag (Latin-1) -> entry name.
using TagRenames = std::map<std::string, std::string>;
// (entry name, value text) -> the text used in its place.
using ValueReplacements = std::map<std::pair<std::string, std::wstring>, std::wstring>;

// Descriptions nest a handful of levels; elements deeper below the converted
// element than this (the element itself is level 1) are refused with
// std::runtime_error before anything is written, so that the conversion's
// recursion stays bounded whatever the DOM holds.
constexpr int kMaxDescriptionDepth = 64;

// Fills the target entry and its subtree from the root element
// (fillDefinedEntries).
void convertMaterialDescription(const xercesc::DOMElement* root, ymf::YmfDocEntry* entry, const TagRenames& renames,
                                const ValueReplacements& replacements, const std::string& typeKey);

// Sets the values the document defines, keeping each value's kind, and
// descends into the child entries that exist. Attributes the entry does not
// define are ignored; elements it does not define are copied below its child
// "Tag_Marked_Deprecated" (of type `typeKey`; not at all when `typeKey` is
// empty), the first of each tag only.
void fillDefinedEntries(const xercesc::DOMElement* element, ymf::YmfDocEntry* entry, const TagRenames& renames,
                        const ValueReplacements& replacements, const std::string& typeKey);

// Copies the element's whole subtree into the entry, creating child entries
// (the first level of type `typeKey`, deeper ones "com.vemko.MetaData").
// Repeated "Material" elements of a "MultiMaterial" entry are numbered
// "Material_NN"; other repeated tags are logged and skipped.
void convertMultiMaterialSection(const xercesc::DOMElement* element, ymf::YmfDocEntry* entry, const TagRenames& renames,
                                 const ValueReplacements& replacements, const std::string& typeKey);

} // namespace KELMIRO::xml2ymf
