// Linked and dedicated properties: both resolve IDs against the finished ID
// table of a document.

#include "metadata/MetaDataVocabulary.h"
#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "metadata/xml/XmlUtilities.h"

namespace Libraries::Materials::MetaData {

// Replaces the provisional linkedProperty of each property, of which only the ID is used, by the
// real definition from idTable. It needs the complete table, as a link may point to a property
// that comes later in the document.
void YmfMetaDataDefinitionsReader::resolveLinkedProperties()
{
    // In the order of the IDs, not of the document: a chain passes values on
    // only as far as that order lets it.
    for (const auto& [id, definition] : idTable) {
        auto* property = dynamic_cast<YmfPropertyDefinition*>(definition.get());
        if (property == nullptr || !property->linkedProperty)
            continue;
        // Has to be a copy: the reset below may destroy the object that holds the string.
        const std::wstring linkedId = property->linkedProperty->id;
        // Cleared before the checks, so that each error path leaves the property without a link.
        property->linkedProperty.reset();

        if (linkedId == property->id) {
            addFormatError(fillInDefinitionMessage(L"The property \"%s\" is linked to itself", {property->id}));
            continue;
        }
        const auto found = idTable.find(linkedId);
        if (found == idTable.end()) {
            addFormatError(fillInDefinitionMessage(L"Linked property \"%s\" not found", {linkedId}));
            continue;
        }
        auto target = std::dynamic_pointer_cast<YmfPropertyDefinition>(found->second);
        if (!target) {
            addFormatError(fillInDefinitionMessage(L"Linked property \"%s\" is not a property", {linkedId}));
            continue;
        }
        // Must come before completeFrom, which takes over values such as the default from the
        // target.
        if (target->getDataType() != property->getDataType()) {
            addFormatError(fillInDefinitionMessage(L"Linked property \"%s\" has different data type", {linkedId}));
            continue;
        }
        // The link is set in either case; completeLinkedProperties decides only whether values are
        // taken over as well.
        property->linkedProperty = target;
        if (completeLinkedProperties)
            property->completeFrom(*target);
    }
}

void YmfMetaDataDefinitionsReader::readDedicatedProperties(const xercesc::DOMElement* root, YmfMetaDataDefinitions& set)
{
    const xercesc::DOMElement* section = KELMIRO::xmlGetChildElement(root, L"DedicatedProperties");
    if (section == nullptr)
        return;
    // Driven by the list of keys and not by the child elements, so elements with unknown names are
    // ignored and errors appear in key order. Null results are handed over as well.
    for (const MetaDataKey& key : allStandardKeys())
        set.addDedicatedDefinition(key, readDedicatedProperty(section, key));
    // Handled apart from the loop because its target must be a list definition, not a property.
    set.addDedicatedDefinition(MetaDataKeyBase::SubMaterialsList,
                               readDedicatedListProperty(section, L"SubMaterialsList"));
}

std::shared_ptr<YmfPropertyDefinition>
YmfMetaDataDefinitionsReader::readDedicatedProperty(const xercesc::DOMElement* section, const MetaDataKey& key)
{
    // A key without a data type yields null without an error.
    const std::optional<std::uint32_t> dataType = standardKeyDataType(key);
    if (!dataType)
        return nullptr;
    const std::wstring name = standardKeyName(key);
    const xercesc::DOMElement* element = KELMIRO::xmlGetChildElement(section, name);
    // Dedicated properties are optional, so a missing element is no error. An element whose ID
    // leads nowhere is one.
    if (element == nullptr)
        return nullptr;
    const std::wstring id = KELMIRO::xmlGetAttribute(element, L"ID", L"");
    const auto found = idTable.find(id);
    auto property = found != idTable.end() ? std::dynamic_pointer_cast<YmfPropertyDefinition>(found->second) : nullptr;
    if (!property) {
        addFormatError(
            fillInDefinitionMessage(L"Property ID \"%s\" for dedicated property \"%s\" not found", {id, name}));
        return nullptr;
    }
    // The vocabulary gives the expected type as a plain number, hence the cast before comparing.
    if (static_cast<std::uint32_t>(property->getDataType()) != *dataType) {
        addFormatError(fillInDefinitionMessage(L"Unexpected data type for dedicated property \"%s\"", {name}));
        return nullptr;
    }
    return property;
}

std::shared_ptr<YmfListDefinition>
YmfMetaDataDefinitionsReader::readDedicatedListProperty(const xercesc::DOMElement* section, const std::wstring& name)
{
    const xercesc::DOMElement* element = KELMIRO::xmlGetChildElement(section, name);
    if (element == nullptr)
        return nullptr;
    const std::wstring id = KELMIRO::xmlGetAttribute(element, L"ID", L"");
    const auto found = idTable.find(id);
    auto list = found != idTable.end() ? std::dynamic_pointer_cast<YmfListDefinition>(found->second) : nullptr;
    // Also reached if the ID exists but names something other than a list. The null pointer is
    // then returned below.
    if (!list)
        addFormatError(
            fillInDefinitionMessage(L"Property ID \"%s\" for dedicated list property \"%s\" not found", {id, name}));
    return list;
}

} // namespace Libraries::Materials::MetaData
