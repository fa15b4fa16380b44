/*
 * Walks an XML element and a document entry side by side and writes the element's content into the
 * entry. fillEntry follows child entries that exist and sets attributes the entry already holds,
 * while copySection creates child entries and takes every attribute. Where fillEntry meets an
 * element without an entry, it hands that subtree to copySection, which never hands back. The
 * public functions run checkDepth before the first write, because both walks recurse once per
 * level. Tags are renamed first, so child lookups and value replacements work on entry names.
 */
#include "legacy/xml2ymf/MaterialDescription.h"

#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValueText.h"
#include "metadata/xml/XmlLogger.h"
#include "metadata/xml/XmlUtilities.h"
#include "utils/StringEncoding.h"

#include <boost/format.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace KELMIRO {

std::wstring xml2YmfTextValueName()
{
    return L"XML2YMF.text";
}

} // namespace KELMIRO

namespace KELMIRO::xml2ymf {
namespace {

const std::string kMetaDataTypeKey = "com.vemko.MetaData";
const std::string kDeprecatedEntryName = "Tag_Marked_Deprecated";

// The size test comes first because std::equal takes no end for the right side. The characters are
// compared as unsigned char since std::tolower is undefined for negative values, which Latin-1
// letters can be.
bool descriptionNamesEqual(const std::string& left, const std::string& right)
{
    return left.size() == right.size()
        && std::equal(left.begin(), left.end(), right.begin(),
                      [](unsigned char l, unsigned char r) { return std::tolower(l) == std::tolower(r); });
}

// Two names are equal when neither sorts before the other, so equality follows the same case rule
// as XmlCaseInsensitiveLess.
bool descriptionNamesEqual(const std::wstring& left, const std::wstring& right)
{
    const XmlCaseInsensitiveLess less;
    return !less(left, right) && !less(right, left);
}

// Visits the subtree in document order with a loop instead of recursion, so the check itself needs
// no stack per level. `depth` is the level of `element`, with the root at 1: a 64th level passes,
// a 65th raises it to 65 and throws.
void checkDepth(const xercesc::DOMElement* root)
{
    int depth = 1;
    const xercesc::DOMElement* element = root;
    for (;;) {
        if (const xercesc::DOMElement* child = element->getFirstElementChild()) {
            if (++depth > kMaxDescriptionDepth)
                throw std::runtime_error("Material description nested deeper than "
                                         + std::to_string(kMaxDescriptionDepth)
                                         + " levels: " + utils::toPlainAscii(xmlGetTagName(root)));
            element = child;
            continue;
        }
        // Climbs to the nearest ancestor with a next sibling. The root is tested first, so the
        // walk never strays to the root's own siblings.
        while (element != root && element->getNextElementSibling() == nullptr) {
            element = static_cast<const xercesc::DOMElement*>(element->getParentNode());
            --depth;
        }
        if (element == root)
            return;
        element = element->getNextElementSibling();
    }
}

// The element's comments joined with ";;"; they replace the entry's comment
// and, as a data-type name, fix the kind of the element's text.
std::wstring applyComments(const xercesc::DOMElement* element, ymf::YmfDocEntry& entry)
{
    std::vector<std::wstring> comments;
    xmlGetComments(element, comments, true);
    std::wstring joined;
    for (const std::wstring& comment : comments) {
        if (!joined.empty())
            joined += L";;";
        joined += comment;
    }
    // An element without comments leaves the entry's earlier comment in place.
    if (!comments.empty())
        entry.comment = joined;
    return joined;
}

// Both parts of the key must match exactly, including case. There is one lookup only, so a
// replacement text is not replaced again.
std::wstring replaced(const ValueReplacements& replacements, const std::string& entryName, const std::wstring& text)
{
    const auto found = replacements.find({entryName, text});
    return found != replacements.end() ? found->second : text;
}

// The tag is converted before the rename lookup, so a tag outside Latin-1 throws even if nothing
// would rename it. By then earlier siblings have been written.
std::string entryNameOf(const xercesc::DOMElement* element, const TagRenames& renames)
{
    std::string tag = utils::toLatin1Strict(xmlGetTagName(element));
    const auto found = renames.find(tag);
    return found != renames.end() ? found->second : tag;
}

std::vector<xercesc::DOMElement*> elementChildren(const xercesc::DOMElement* element)
{
    XmlElementList children;
    xmlGetChildElements(element, children, L"");
    return {children.begin(), children.end()};
}

// Pads to at least two digits: 1 gives "Material_01", 100 gives "Material_100".
std::string numberedMaterial(const std::string& tag, std::uint32_t number)
{
    return (boost::format("%s_%02d") % tag % number).str();
}

bool isMultiMaterialChild(const ymf::YmfDocEntry& entry, const std::string& tag)
{
    return descriptionNamesEqual(entry.name, "MultiMaterial") && descriptionNamesEqual(tag, "Material");
}

// `typeKey` applies to the entries created directly below `entry`; the recursive calls pass
// kMetaDataTypeKey for all deeper ones. A null entry, the result of a refused addEntry, drops the
// element with its whole subtree.
void copySection(const xercesc::DOMElement* element, ymf::YmfDocEntry* entry, const TagRenames& renames,
                 const ValueReplacements& replacements, const std::string& typeKey)
{
    if (entry == nullptr)
        return;
    const std::wstring dataType = applyComments(element, *entry);

    const std::wstring text = xmlGetText(element, true);
    if (!text.empty())
        entry->setValue(xml2YmfTextValueName(), ymf::parseDocValue(replaced(replacements, entry->name, text), dataType),
                        -1, false);

    std::vector<std::wstring> attributes;
    xmlGetAttributeNames(element, attributes);
    for (const std::wstring& name : attributes) {
        // The key holds the entry's name and the attribute's value but not the attribute's name,
        // so one replacement serves the text and all attributes of an entry.
        const std::wstring value = replaced(replacements, entry->name, xmlGetAttribute(element, name, L""));
        entry->setValue(name, ymf::parseDocValue(value, L""), -1, false);
    }

    for (const xercesc::DOMElement* child : elementChildren(element)) {
        std::string tag = entryNameOf(child, renames);
        if (!entry->hasChild(tag)) {
            copySection(child, entry->addEntry(tag, typeKey, true, nullptr), renames, replacements, kMetaDataTypeKey);
        } else if (isMultiMaterialChild(*entry, tag)) {
            // A name taken already (by an element "Material_NN" of the file)
            // gives no entry, and the element is dropped.
            tag = numberedMaterial(tag, entry->childCount());
            // The number is the count of all children so far, not of materials: with "Info" and
            // "Material" present the next one becomes "Material_02".
            copySection(child, entry->addEntry(tag, typeKey, true, nullptr), renames, replacements, kMetaDataTypeKey);
        } else {
            BOOST_LOG_SEV(xmlLogger(), base::logging::ESeverity::warning)
                << "duplicate tag name -> cannot be dealt with currently";
        }
    }
}

// `typeKey` is handed down unchanged and is used only for "Tag_Marked_Deprecated" and the entries
// directly below it.
void fillEntry(const xercesc::DOMElement* element, ymf::YmfDocEntry* entry, const TagRenames& renames,
               const ValueReplacements& replacements, const std::string& typeKey)
{
    if (entry == nullptr)
        return;
    const std::wstring dataType = applyComments(element, *entry);
    const std::wstring textName = xml2YmfTextValueName();

    const std::wstring elementText = xmlGetText(element, true);
    if (!elementText.empty()) {
        const std::wstring text = replaced(replacements, entry->name, elementText);
        const ymf::YmfDocValue value = ymf::parseDocValue(text, dataType);
        // Unlike an attribute, the text value need not exist beforehand; an entry without one
        // gains it here.
        if (!ymf::docValuesEqual(value, entry->getValue(textName))) {
            // The test sees the text after replacement, so a replacement can turn a refused word
            // into an accepted one. A refused text leaves the old value without a log record.
            const bool accepted = !descriptionNamesEqual(entry->name, "DesignSample")
                || descriptionNamesEqual(text, L"Prototype") || descriptionNamesEqual(text, L"DesignSample")
                || descriptionNamesEqual(text, L"Serial");
            // Converted into the kind the definitions gave the value.
            if (accepted)
                entry->setValue(textName, value, -1, true);
        }
    }

    std::vector<std::wstring> attributes;
    xmlGetAttributeNames(element, attributes);
    for (const std::wstring& name : attributes) {
        if (!entry->hasValue(name))
            continue;
        const ymf::YmfDocValue value
            = ymf::parseDocValue(replaced(replacements, entry->name, xmlGetAttribute(element, name, L"")), L"");
        if (!ymf::docValuesEqual(value, entry->getValue(name)))
            entry->setValue(name, value, -1, false);
    }

    // Counts the materials met in this element, so the first fills "Material", the second
    // "Material_01" and the third "Material_02".
    std::uint32_t materials = 0;
    for (const xercesc::DOMElement* child : elementChildren(element)) {
        std::string tag = entryNameOf(child, renames);
        if (entry->hasChild(tag)) {
            if (isMultiMaterialChild(*entry, tag)) {
                if (materials > 0)
                    tag = numberedMaterial(tag, materials);
                ++materials;
            }
            // A numbered name without an entry gives null here, and fillEntry then skips the
            // element; it does not go below "Tag_Marked_Deprecated".
            if (!descriptionNamesEqual(tag, "XMLVersion"))
                fillEntry(child, dynamic_cast<ymf::YmfDocEntry*>(entry->findChild(tag)), renames, replacements,
                          typeKey);
        } else if (!typeKey.empty()) {
            // An existing entry is reused, so unknown elements of one parent, also from a later
            // conversion, share it. It is created only when the first one turns up.
            auto* deprecated = dynamic_cast<ymf::YmfDocEntry*>(entry->findChild(kDeprecatedEntryName));
            if (deprecated == nullptr)
                deprecated = entry->addEntry(kDeprecatedEntryName, typeKey, true, nullptr);
            if (deprecated == nullptr)
                continue;
            // Only the first element of a tag is kept.
            if (ymf::YmfDocEntry* kept = deprecated->addEntry(tag, typeKey, true, nullptr))
                copySection(child, kept, renames, replacements, kMetaDataTypeKey);
        }
    }
}

} // namespace

void convertMaterialDescription(const xercesc::DOMElement* root, ymf::YmfDocEntry* entry, const TagRenames& renames,
                                const ValueReplacements& replacements, const std::string& typeKey)
{
    fillDefinedEntries(root, entry, renames, replacements, typeKey);
}

void fillDefinedEntries(const xercesc::DOMElement* element, ymf::YmfDocEntry* entry, const TagRenames& renames,
                        const ValueReplacements& replacements, const std::string& typeKey)
{
    // Tested before the depth check, so a null entry causes no exception even for a description
    // that is too deep.
    if (entry == nullptr || element == nullptr)
        return;
    checkDepth(element);
    fillEntry(element, entry, renames, replacements, typeKey);
}

// Children the entry already has count as taken names, so copying the same section twice logs its
// tags as duplicates instead of updating them.
void convertMultiMaterialSection(const xercesc::DOMElement* element, ymf::YmfDocEntry* entry, const TagRenames& renames,
                                 const ValueReplacements& replacements, const std::string& typeKey)
{
    if (entry == nullptr || element == nullptr)
        return;
    checkDepth(element);
    copySection(element, entry, renames, replacements, typeKey);
}

} // namespace KELMIRO::xml2ymf
