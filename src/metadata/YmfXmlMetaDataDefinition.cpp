/*
 * Reads an XML definition file into a document tree of entries plus lookup tables, and later
 * applies the dependencies it found to a tree of entries. Control runs from readFile through
 * readString to readRoot, which resets the state and then reads properties, dependencies and
 * dedicated properties in that order. The order matters because a dependency is kept only for
 * targets that the property pass has already placed in the tree. applyDependencies then uses the
 * stored table, matching the text of each entry against the source values.
 */
#include "metadata/YmfXmlMetaDataDefinition.h"

#include "metadata/YmfDefinitionFormat.h"
#include "metadata/YmfDocValueText.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlLogger.h"
#include "metadata/xml/XmlUtilities.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/NodeNames.h"
#include "ymf/nodes/YmfMetaDataNode.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <algorithm>
#include <locale>
#include <sstream>

namespace KELMIRO {

namespace fs = boost::filesystem;
using base::logging::ESeverity;

namespace {

// Dependencies match on the value of this name and overwrite it. Properties are stored under
// whatever name their YmfProperty attribute gives, so only those using this name hold a text that
// a dependency can see.
const std::wstring xmlTextValueName = L"XML2YMF.text";

void logXml(ESeverity severity, const std::wstring& text)
{
    BOOST_LOG_SEV(xmlLogger(), severity) << vk::toUtf8Replacing(text);
}

bool contains(const std::vector<std::wstring>& list, const std::wstring& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The text of an entry's "XML2YMF.text" value; an entry without one reads as
// Boolean false, "0".
std::wstring xmlTextOf(const ymf::YmfDocBaseNode& entry)
{
    std::wostringstream stream;
    // Keeps the global locale out of the numbers. With a German one, 1234.5 could be written as
    // 1.234,5 and would then miss its source value.
    stream.imbue(std::locale::classic());
    ymf::writeDocValueText(stream, entry.getValue(xmlTextValueName));
    return stream.str();
}

// Visits direct children only, and only elements: text and comments between them are passed over.
// The element must not be null.
template <typename Visit> void forEachChildElement(const xercesc::DOMElement* element, Visit visit)
{
    for (const xercesc::DOMElement* child = element->getFirstElementChild(); child != nullptr;
         child = child->getNextElementSibling())
        visit(child);
}

} // namespace

YmfXmlMetaDataDefinition::YmfXmlMetaDataDefinition()
    : typeKey(ymf::YmfMetaDataNode::typeName())
{
}

// Loads the whole file into memory and passes it to readString. When this returns false, the
// definitions read earlier are still in place, because the members are first written in readRoot
// after the root tag has been accepted.
bool YmfXmlMetaDataDefinition::readFile(const fs::path& path)
{
    // A FIFO or a device in the file's place is refused, never waited for.
    vk::InputFileStream stream(path.native());
    if (!stream.is_open()) {
        const std::error_code& reason = stream.openError();
        // Only the refusal of something that is not a regular file gets its reason added; other
        // failures log just the path.
        logXml(ESeverity::error, L"Opening of XML file " + vk::displayPath(path) + L" failed"
                                     + (reason.category() == vk::notARegularFileCategory()
                                            ? L": " + vk::fromUtf8Replacing(reason.message())
                                            : std::wstring()));
        return false;
    }
    // The opened file's size, whatever the path names by now.
    const std::streamoff end = stream.seekg(0, std::ios::end).tellg();
    stream.seekg(0);
    const auto size = static_cast<std::uintmax_t>(end);
    // tellg gives -1 on failure, which the cast above turns into a huge number. This test
    // therefore has to come before the size limit, or a failed seek would be reported as a file
    // that is too large.
    if (end < 0 || !stream) {
        logXml(ESeverity::error, L"Opening of XML file " + vk::displayPath(path) + L" failed");
        return false;
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
    // exactly the limit is still read.
    if (size > maxFileSize) {
        logXml(ESeverity::error, L"XML file " + vk::displayPath(path) + L" is larger than 64 MiB");
        return false;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    // Reads at most the measured size, so bytes added to the file in the meantime are left out.
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file that shrank while it was read is parsed as far as it goes.
    text.resize(static_cast<std::size_t>(stream.gcount()));
    return readString(text);
}

// The parser reports trouble in two ways, by an exception or by a missing document or root, and
// both end in a logged false. The local pointer keeps the parsed tree alive while readRoot walks
// it; afterwards only copies of its strings remain.
bool YmfXmlMetaDataDefinition::readString(const std::string& xml)
{
    boost::shared_ptr<XmlDocWrapperClass> parsed;
    try {
        parsed = xmlParseString(xml);
    } catch (const std::exception& error) {
        logXml(ESeverity::error, L"Initialization of XML document failed: " + vk::fromUtf8Replacing(error.what()));
        return false;
    }
    const xercesc::DOMElement* root = parsed ? xmlGetRootElement(*parsed) : nullptr;
    if (root == nullptr) {
        logXml(ESeverity::error, L"Initialization of XML document failed");
        return false;
    }
    return readRoot(root);
}

bool YmfXmlMetaDataDefinition::readRoot(const xercesc::DOMElement* root)
{
    // The tag is tested before any member changes, so a file of another kind leaves the current
    // definitions untouched.
    const std::wstring tag = xmlGetTagName(root);
    if (!xmlTagMatches(tag, L"YmfMetaDataDefinitions")) {
        logXml(ESeverity::error, L"Invalid XML tag <" + tag + L" found. Expected <YmfMetaDataDefinitions>.");
        return false;
    }

    ID = xmlGetAttribute(root, L"ID", L"");
    // Falls back to the ID just read, so the two lines must stay in this order.
    DisplayName = xmlGetAttribute(root, L"DisplayName", ID);
    const std::wstring rawYmfNode = xmlGetAttribute(root, L"YmfNode", L"");
    YmfNode = ymf::escapeNodeName(rawYmfNode);
    // The fallback is the name as written in the file, not the escaped form stored in YmfNode.
    XmlNode = xmlGetAttribute(root, L"XmlNode", rawYmfNode);
    XmlEncoding = xmlGetAttribute(root, L"XmlEncoding", L"utf-8");
    Version = xmlGetAttribute(root, L"Version", L"1.00");

    // The lookups point into the document, so they go with it.
    nodesById.clear();
    ymfPropertiesById.clear();
    dependencies.clear();
    dedicatedProperties.clear();
    document = boost::shared_ptr<ymf::YmfDocument>(new ymf::YmfDocument("root", ""));

    if (!YmfNode.empty()) {
        ymf::YmfDocEntry* entry = document->getRoot()->addEntry(YmfNode, typeKey, true, nullptr);
        // The ID only has to contain the text, in upper or lower case: "myVEDU2" gets the version
        // entry too.
        if (entry != nullptr && boost::algorithm::icontains(ID, L"Vedu"))
            addXmlVersionEntry(entry);
    }

    // The walk starts at the root element itself with an empty path. If it carries a YmfNode, that
    // becomes the path its children inherit.
    readProperties(root, document->getRoot(), {});
    // Has to follow readProperties, since targets are looked up in the tree built there.
    readDependencies(root);
    if (const xercesc::DOMElement* dedicated = xmlGetChildElement(root, L"DedicatedProperties"))
        readDedicatedProperties(dedicated);
    return true;
}

// Adds XMLVersion and below it Version, holding the Version attribute as text. That member must
// therefore be read before this is called.
void YmfXmlMetaDataDefinition::addXmlVersionEntry(ymf::YmfDocEntry* entry)
{
    ymf::YmfDocEntry* xmlVersion = entry->addEntry("XMLVersion", typeKey, true, nullptr);
    if (xmlVersion == nullptr)
        return;
    if (ymf::YmfDocEntry* version = xmlVersion->addEntry("Version", typeKey, true, nullptr))
        version->setValue(xmlTextValueName, ymf::YmfDocValue(Version), 0, false);
}

// Recurses through the containers and places each Property in the tree. rootEntry stays the same
// at every depth; nesting is carried by the path alone. Below a group with path {A, B}, a property
// without YmfNode lands on A/B, while one whose YmfNode gives {C} lands on C directly under the
// root.
void YmfXmlMetaDataDefinition::readProperties(const xercesc::DOMElement* element, ymf::YmfDocEntry* rootEntry,
                                              const std::vector<std::string>& inheritedPath)
{
    const std::wstring tag = xmlGetTagName(element);
    const std::wstring id = xmlGetAttribute(element, L"ID", L"");
    // A YmfNode replaces the inherited path; it is never appended to it.
    const std::vector<std::string> path = xmlHasAttribute(element, L"YmfNode")
        ? Libraries::Materials::MetaData::parseDefinitionNodePath(xmlGetAttribute(element, L"YmfNode", L""))
        : inheritedPath;

    // Returning before the recursion drops everything below as well, so skipping the id of a group
    // also skips its properties.
    if (contains(skippedIds, id)) {
        logXml(ESeverity::info, L"Skipped XML-tag <" + tag + L"> with ID='" + id + L"' in MetaDataDefinitions");
        return;
    }

    // Containers create no entry and register no id of their own; they only pass on their path.
    if (xmlTagMatches(tag, L"YmfMetaDataDefinitions") || xmlTagMatches(tag, L"Properties")
        || xmlTagMatches(tag, L"Group") || xmlTagMatches(tag, L"Structure")) {
        forEachChildElement(element, [&](const xercesc::DOMElement* child) { readProperties(child, rootEntry, path); });
        return;
    }

    if (!xmlTagMatches(tag, L"Property")) {
        logXml(ESeverity::info, L"Skipped XML-tag <" + tag + L"> in MetaDataDefinitions");
        return;
    }

    ymf::YmfDocEntry* entry = rootEntry;
    // Existing nodes are reused, so properties with the same path share one entry. With an empty
    // path the loop does not run and the property goes onto the root entry.
    for (const std::string& name : path) {
        ymf::YmfDocBaseNode* child = entry->findChild(name);
        ymf::YmfDocEntry* childEntry
            = child != nullptr ? dynamic_cast<ymf::YmfDocEntry*>(child) : entry->addEntry(name, typeKey, true, nullptr);
        // Every node of this document is an entry; anything else would have
        // been put there by a caller, and the property then stays where it is.
        if (childEntry == nullptr)
            break;
        entry = childEntry;
    }

    const std::wstring ymfProperty = xmlGetAttribute(element, L"YmfProperty", L"");
    const std::wstring dataType = xmlGetAttribute(element, L"DataType", L"");
    const std::wstring defaultValue = xmlGetAttribute(element, L"DefaultValue", L"");
    const std::wstring description = xmlGetAttribute(element, L"Description", L"");

    entry->setValue(ymfProperty, ymf::parseDocValue(defaultValue, dataType), 0, false);
    if (!description.empty())
        entry->comment = description;
    if (!id.empty()) {
        // If several properties share the entry, entry->id ends up as the last one's id, while
        // nodesById leads from each of their ids to it.
        entry->id = id;
        nodesById[id] = entry;
        ymfPropertiesById[id] = ymfProperty;
    }
}

// Walks all children of the root, so elements that belong to the property pass, such as
// Properties, also arrive here and are logged as skipped.
void YmfXmlMetaDataDefinition::readDependencies(const xercesc::DOMElement* element)
{
    const std::wstring tag = xmlGetTagName(element);
    if (xmlTagMatches(tag, L"YmfMetaDataDefinitions") || xmlTagMatches(tag, L"Dependencies")) {
        forEachChildElement(element, [&](const xercesc::DOMElement* child) { readDependencies(child); });
        return;
    }
    if (!xmlTagMatches(tag, L"Dependency")) {
        logXml(ESeverity::info, L"Skipped XML-tag <" + tag + L"> in MetaDataDefinitions");
        return;
    }

    const std::wstring sourceId = xmlGetAttribute(element, L"SourceID", L"");
    if (sourceId.empty())
        return;
    auto dependency = std::make_shared<Dependency>();
    dependency->sourceId = sourceId;
    // A later Dependency with the same SourceID replaces the earlier one as a whole; their source
    // values are not combined. The object is stored first and filled afterwards through the shared
    // pointer.
    dependencies[sourceId] = dependency;

    XmlElementList sourceValueElements;
    xmlGetChildElements(element, sourceValueElements, L"SourceValue");
    for (const xercesc::DOMElement* sourceValueElement : sourceValueElements) {
        auto sourceValue = std::make_shared<SourceValueProperties>();
        // Without a YmfValue the key is empty, so this block applies when the source text is
        // empty.
        sourceValue->sourceValue = xmlGetAttribute(sourceValueElement, L"YmfValue", L"");
        dependency->sourceValues[sourceValue->sourceValue] = sourceValue;

        XmlElementList propertyElements;
        xmlGetChildElements(sourceValueElement, propertyElements, L"Property");
        for (const xercesc::DOMElement* propertyElement : propertyElements) {
            const std::wstring targetId = xmlGetAttribute(propertyElement, L"ID", L"");
            const ymf::YmfDocEntry* target = document->findEntryById(targetId);
            // A target that no property has defined is left out without a log line, and so is
            // never applied later.
            if (target == nullptr)
                continue;
            // The dependent value is parsed as the type the target's text value has now, so that
            // applying it keeps that type. The DataType attribute is not looked at here.
            const std::string typeName = ymf::docValueTypeName(target->getValue(xmlTextValueName));
            sourceValue->properties.push_back(
                {targetId,
                 ymf::parseDocValue(xmlGetAttribute(propertyElement, L"DefaultValue", L""), vk::fromUtf8(typeName))});
        }
    }
}

void YmfXmlMetaDataDefinition::readDedicatedProperties(const xercesc::DOMElement* element)
{
    // The tag name is the key and the ID the value: a repeated tag keeps the last ID, and one
    // without an ID is not stored.
    forEachChildElement(element, [&](const xercesc::DOMElement* child) {
        const std::wstring id = xmlGetAttribute(child, L"ID", L"");
        if (!id.empty())
            dedicatedProperties[xmlGetTagName(child)] = id;
    });
}

// Walks the tree from parent to children and writes the dependent values straight into the
// document of the entry. A changed target that the walk reaches later is matched with its new
// text, so dependencies can chain; one already visited is not matched again.
void YmfXmlMetaDataDefinition::applyDependencies(ymf::YmfDocEntry* entry,
                                                 const std::vector<std::wstring>& ignoredSourceIds,
                                                 const std::vector<std::wstring>& fillOnlyIfEmptyIds) const
{
    if (entry == nullptr)
        return;
    const auto found = dependencies.find(entry->id);
    if (found != dependencies.end() && !contains(ignoredSourceIds, entry->id)) {
        logXml(ESeverity::info, L"Found dependency " + found->first);
        // Matching is done on text, not on typed values: a source holding the integer 3 is looked
        // up as "3".
        const std::wstring sourceText = xmlTextOf(*entry);
        const auto matching = found->second->sourceValues.find(sourceText);
        if (matching != found->second->sourceValues.end()) {
            logXml(ESeverity::info, L"Found matching source value " + sourceText);
            for (const auto& dependent : matching->second->properties) {
                // Searched in the document of the entry passed in, not in the definition's own, so
                // the same dependencies can be applied to another tree with the same ids.
                ymf::YmfDocEntry* target
                    = entry->document != nullptr ? entry->document->findEntryById(dependent.targetId) : nullptr;
                if (target == nullptr)
                    continue;
                // For ids on this list an existing text wins: "Matte" stays, and only an empty
                // text is overwritten. Other targets are overwritten in any case.
                if (contains(fillOnlyIfEmptyIds, dependent.targetId) && !xmlTextOf(*target).empty())
                    continue;
                target->setValue(xmlTextValueName, dependent.value, 0, false);
                std::wostringstream valueText;
                valueText.imbue(std::locale::classic());
                ymf::writeDocValueText(valueText, dependent.value);
                logXml(ESeverity::info,
                       L"Applied dependent value " + valueText.str() + L" to ID " + dependent.targetId);
            }
        }
    }
    const auto count = static_cast<std::int32_t>(entry->childCount());
    // A child that is not a YmfDocEntry casts to null, and the null test at the top ends that
    // branch.
    for (std::int32_t index = 0; index < count; ++index)
        applyDependencies(dynamic_cast<ymf::YmfDocEntry*>(entry->getChildAt(index, true)), ignoredSourceIds,
                          fillOnlyIfEmptyIds);
}

// Gives null for an unknown id. The entry belongs to the document, so the pointer must not be
// deleted or used after that document is gone, which can happen on the next successful read.
ymf::YmfDocEntry* YmfXmlMetaDataDefinition::getNodeById(const std::wstring& id) const
{
    const auto found = nodesById.find(id);
    return found != nodesById.end() ? found->second : nullptr;
}

// An empty result is ambiguous: the id may be unknown, or its property may have no YmfProperty
// attribute.
std::wstring YmfXmlMetaDataDefinition::getYmfPropertyById(const std::wstring& id) const
{
    const auto found = ymfPropertiesById.find(id);
    return found != ymfPropertiesById.end() ? found->second : std::wstring();
}

// Empty ids are never stored, so an empty result here means that the tag was not found.
std::wstring YmfXmlMetaDataDefinition::getDedicatedPropertyId(const std::wstring& tag) const
{
    const auto found = dedicatedProperties.find(tag);
    return found != dedicatedProperties.end() ? found->second : std::wstring();
}

} // namespace KELMIRO
