// The "Dependencies" section of a definitions file and the partial
// definitions (overrides) it holds for each source value.

#include "metadata/YmfEnumerationDefinition.h"
#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "metadata/YmfValueDefinitions.h"
#include "metadata/xml/XmlUtilities.h"

#include <set>

namespace Libraries::Materials::MetaData {

namespace {

using DefinitionVector = std::vector<std::shared_ptr<YmfBaseDefinition>>;

// Every stored list and the default list end up with one definition for each
// touched ID: the value's override, or else the base definition.
template <typename Dependency>
void completeDependencyLists(Dependency& dependency, const std::set<std::wstring>& touched,
                             const std::map<std::wstring, std::shared_ptr<YmfBaseDefinition>>& idTable)
{
    // touched is a std::set, so the defaults come out sorted by ID. The pointers are taken from
    // idTable itself, so the list shares the base definitions and does not copy them. at() throws
    // for an unknown ID. That holds here because each touched ID belongs to an override whose base
    // was found in idTable.
    auto defaults = std::make_shared<DefinitionVector>();
    for (const std::wstring& id : touched)
        defaults->push_back(idTable.at(id));
    dependency.setDefaultDefinitions(defaults);

    // Fills up the stored lists in place, so their overrides stay in front and the missing base
    // definitions follow in ID order. Example: value true overrides A and value false overrides B,
    // so touched is {A, B}. The list for true becomes override A, base B, the list for false
    // becomes override B, base A, and the defaults are base A, base B.
    for (auto& [value, list] : dependency.definitionsByValue) {
        std::set<std::wstring> present;
        for (const auto& definition : *list)
            present.insert(definition->id);
        for (const std::wstring& id : touched)
            if (!present.contains(id))
                list->push_back(idTable.at(id));
    }
}

} // namespace

// Adds at most one dependency for each source property to the set; the first one in document order
// wins. It needs a filled idTable, since sources and overridden definitions are looked up there by
// ID.
void YmfMetaDataDefinitionsReader::readDependencies(const xercesc::DOMElement* element, YmfMetaDataDefinitions& set)
{
    KELMIRO::XmlElementList dependencyElements;
    KELMIRO::xmlGetChildElements(element, dependencyElements, L"Dependency");
    std::set<std::wstring> sources;
    for (const xercesc::DOMElement* dependencyElement : dependencyElements) {
        // The whole element is read before the duplicate check below, so a dropped duplicate still
        // reports the errors inside it and still registers the enumeration values its overrides
        // list.
        auto dependency = readDependency(dependencyElement);
        // readDependency has already reported the reason. The source ID is not recorded yet, so a
        // later Dependency for the same source can still be accepted.
        if (!dependency)
            continue;
        // A reference into the source property, not a copy. It outlives the move of dependency
        // below because idTable shares ownership of that property.
        const std::wstring& sourceId = dependency->getSourceProperty()->id;
        if (!sources.insert(sourceId).second) {
            addFormatError(fillInDefinitionMessage(L"Duplicate source property ID found: \"%s\"", {sourceId}));
            continue;
        }
        set.addDependency(sourceId, std::move(dependency));
    }
}

// Finds the source property and picks the reader for its data type. Returns null after reporting
// an error, which makes readDependencies skip this element and go on with the next.
std::shared_ptr<YmfDependencyDefinition>
YmfMetaDataDefinitionsReader::readDependency(const xercesc::DOMElement* element)
{
    const std::wstring sourceId = KELMIRO::xmlGetAttribute(element, L"SourceID", L"");
    const auto found = idTable.find(sourceId);
    // An ID that exists but belongs to something other than a property, such as a group, fails the
    // cast and is reported with the same "not found" message as an unknown ID.
    auto source = found != idTable.end() ? std::dynamic_pointer_cast<YmfPropertyDefinition>(found->second) : nullptr;
    if (!source) {
        addFormatError(fillInDefinitionMessage(L"Dependency source property ID \"%s\" not found", {sourceId}));
        return nullptr;
    }
    // The type comes from the source property and not from the Dependency element. Just these two
    // types are accepted; for the others the message carries the numeric value of the data type.
    switch (source->getDataType()) {
    case YmfDataType::Boolean:
        return readBoolDependency(element, source);
    case YmfDataType::Enumeration:
        return readEnumerationDependency(element, source);
    default:
        addFormatError(fillInDefinitionMessage(L"Dependencies for data type %s not supported",
                                               {std::to_wstring(static_cast<int>(source->getDataType()))}));
        return nullptr;
    }
}

// Builds one list of overrides for each valid SourceValue, collects the IDs they touch and
// completes the lists at the end. A faulty SourceValue is reported and skipped, while the rest of
// the dependency is kept.
std::shared_ptr<YmfDependencyDefinition>
YmfMetaDataDefinitionsReader::readBoolDependency(const xercesc::DOMElement* element,
                                                 const std::shared_ptr<YmfPropertyDefinition>& source)
{
    auto dependency = std::make_shared<YmfBoolDependency>(source);
    dependency->applyDefaultValues = readBoolAttribute(element, L"ApplyDefaultValues", false);

    // Union of the IDs overridden under any accepted value. It decides which definitions each list
    // must contain in the end.
    std::set<std::wstring> touched;
    KELMIRO::XmlElementList valueElements;
    KELMIRO::xmlGetChildElements(element, valueElements, L"SourceValue");
    for (const xercesc::DOMElement* valueElement : valueElements) {
        const TriState value = readFlagAttribute(valueElement, L"YmfValue", std::nullopt);
        // Tests whether a value is present, not whether it is true. An explicit false is a filled
        // optional, passes this check and is used as the key false below.
        if (!value) {
            addFormatError(fillInDefinitionMessage(L"No source value defined for dependency \"%s\"", {source->id}));
            continue;
        }
        // Checked before the children are read, so a repeated value adds neither overrides nor
        // touched IDs, and the first SourceValue keeps its list.
        if (dependency->definitionsByValue.contains(*value)) {
            addFormatError(
                fillInDefinitionMessage(L"Duplicate source value found for dependency \"%s\"", {source->id}));
            continue;
        }
        // The attribute as written, used for the error messages of the two readers below; the key
        // of the list is the parsed value.
        const std::wstring valueText = KELMIRO::xmlGetAttribute(valueElement, L"YmfValue", L"");
        auto list = std::make_shared<DefinitionVector>();
        readDependencyProperties(valueElement, valueText, *list);
        readDependencyGroups(valueElement, valueText, *list);
        for (const auto& definition : *list)
            touched.insert(definition->id);
        // Moves the list away, so the IDs have to be collected before this call.
        dependency->addSourceValue(*value, std::move(list));
    }
    // Has to wait until the loop is done: a later value can touch an ID that earlier lists lack,
    // and those need its base definition too.
    completeDependencyLists(*dependency, touched, idTable);
    return dependency;
}

// Works like readBoolDependency, but the key is the text of the value, which must be one of the
// values known for the source enumeration.
std::shared_ptr<YmfDependencyDefinition>
YmfMetaDataDefinitionsReader::readEnumerationDependency(const xercesc::DOMElement* element,
                                                        const std::shared_ptr<YmfPropertyDefinition>& source)
{
    auto dependency = std::make_shared<YmfEnumerationDependency>(source);
    dependency->applyDefaultValues = readBoolAttribute(element, L"ApplyDefaultValues", false);

    std::set<std::wstring> touched;
    KELMIRO::XmlElementList valueElements;
    KELMIRO::xmlGetChildElements(element, valueElements, L"SourceValue");
    for (const xercesc::DOMElement* valueElement : valueElements) {
        const std::wstring value = KELMIRO::xmlGetAttribute(valueElement, L"YmfValue", L"");
        // Looked up anew for each element because the overrides read further down may add values
        // for this same property while the loop is running. The order of SourceValue and
        // Dependency elements therefore decides whether an added value is already known.
        const auto known = enumerationValues.find(source->id);
        if (known == enumerationValues.end() || !known->second.contains(value)) {
            addFormatError(fillInDefinitionMessage(L"Unknown source value \"%s\" found for dependency \"%s\"",
                                                   {value, source->id}));
            continue;
        }
        if (dependency->definitionsByValue.contains(value)) {
            addFormatError(fillInDefinitionMessage(L"Duplicate source value \"%s\" found for dependency \"%s\"",
                                                   {value, source->id}));
            continue;
        }
        auto list = std::make_shared<DefinitionVector>();
        readDependencyProperties(valueElement, value, *list);
        readDependencyGroups(valueElement, value, *list);
        for (const auto& definition : *list)
            touched.insert(definition->id);
        dependency->addSourceValue(value, std::move(list));
    }
    completeDependencyLists(*dependency, touched, idTable);
    return dependency;
}

// Appends one override for each valid Property child to the caller's list. valueText serves the
// error messages alone. A faulty child is reported and skipped without ending the loop.
void YmfMetaDataDefinitionsReader::readDependencyProperties(
    const xercesc::DOMElement* sourceValue, const std::wstring& valueText,
    std::vector<std::shared_ptr<YmfBaseDefinition>>& definitions)
{
    KELMIRO::XmlElementList propertyElements;
    KELMIRO::xmlGetChildElements(sourceValue, propertyElements, L"Property");
    std::set<std::wstring> overridden;
    for (const xercesc::DOMElement* propertyElement : propertyElements) {
        const std::wstring id = KELMIRO::xmlGetAttribute(propertyElement, L"ID", L"");
        const auto found = idTable.find(id);
        auto base = found != idTable.end() ? std::dynamic_pointer_cast<YmfPropertyDefinition>(found->second) : nullptr;
        if (!base) {
            addFormatError(fillInDefinitionMessage(
                L"Dependency base property ID \"%s\" for source value \"%s\" not found", {id, valueText}));
            continue;
        }
        // Only looks the ID up; it is recorded at the end of the loop body. If the first element
        // for an ID is rejected, a second one with the same ID can still supply the override.
        if (overridden.contains(id)) {
            addFormatError(fillInDefinitionMessage(
                L"Duplicate dependency property ID \"%s\" found for source value \"%s\"", {id, valueText}));
            continue;
        }

        std::shared_ptr<YmfPropertyDefinition> override;
        // The base definition decides the concrete type, so an override has the same kind of
        // default value as its base. Types without a case of their own are read as strings.
        switch (base->getDataType()) {
        case YmfDataType::DateTime:
            override = readDateTimeOverride(propertyElement, *base);
            break;
        case YmfDataType::Boolean:
            override = readBoolOverride(propertyElement, *base);
            break;
        case YmfDataType::Integer:
            override = readIntegerOverride(propertyElement, *base);
            break;
        case YmfDataType::Decimal:
            override = readDecimalOverride(propertyElement, *base);
            break;
        case YmfDataType::Enumeration:
            override = readEnumerationOverride(propertyElement, *base);
            break;
        default:
            override = readStringOverride(propertyElement, *base);
            break;
        }
        // Of the readers above, only readEnumerationOverride can return null, and it has reported
        // the error by then.
        if (!override)
            continue;
        // Settings common to all property types are filled in here, so the typed readers deal with
        // the ID and the default alone. The nullopt fallback keeps "not given" apart from an
        // explicit false, which is what makes the override partial.
        override->dependencyOverride = true;
        override->required = readFlagAttribute(propertyElement, L"Required", std::nullopt);
        override->editable = readFlagAttribute(propertyElement, L"Editable", std::nullopt);
        override->qlnApproval = readFlagAttribute(propertyElement, L"QLNApproval", std::nullopt);
        override->visible = readFlagAttribute(propertyElement, L"Visible", std::nullopt);
        definitions.push_back(std::move(override));
        overridden.insert(id);
    }
}

// Counterpart of readDependencyProperties for Group children. It appends to the same list, after
// the property overrides. The two cannot clash over an ID, since idTable holds a single definition
// for each.
void YmfMetaDataDefinitionsReader::readDependencyGroups(const xercesc::DOMElement* sourceValue,
                                                        const std::wstring& valueText,
                                                        std::vector<std::shared_ptr<YmfBaseDefinition>>& definitions)
{
    KELMIRO::XmlElementList groupElements;
    KELMIRO::xmlGetChildElements(sourceValue, groupElements, L"Group");
    std::set<std::wstring> overridden;
    for (const xercesc::DOMElement* groupElement : groupElements) {
        const std::wstring id = KELMIRO::xmlGetAttribute(groupElement, L"ID", L"");
        const auto found = idTable.find(id);
        auto base = found != idTable.end() ? std::dynamic_pointer_cast<YmfGroupDefinition>(found->second) : nullptr;
        if (!base) {
            addFormatError(fillInDefinitionMessage(L"Dependency base group ID \"%s\" for source value \"%s\" not found",
                                                   {id, valueText}));
            continue;
        }
        // The ID can be recorded at once, unlike for properties, because nothing after this point
        // can reject the element.
        if (!overridden.insert(id).second) {
            addFormatError(fillInDefinitionMessage(
                L"Duplicate dependency group ID \"%s\" found for source value \"%s\"", {id, valueText}));
            continue;
        }
        // A fresh object carrying just the ID and the visibility; the base group in idTable stays
        // unchanged, as it is still needed for the default list and for other source values.
        auto override = std::make_shared<YmfGroupDefinition>();
        override->id = base->id;
        override->dependencyOverride = true;
        override->visible = readFlagAttribute(groupElement, L"Visible", std::nullopt);
        definitions.push_back(std::move(override));
    }
}

std::shared_ptr<YmfPropertyDefinition>
YmfMetaDataDefinitionsReader::readBoolOverride(const xercesc::DOMElement* element, const YmfPropertyDefinition& base)
{
    auto override = std::make_shared<YmfBoolDefinition>();
    override->id = base.id;
    // Three states: true, false, or nullopt if the override sets no default of its own.
    override->defaultValue = readFlagAttribute(element, L"DefaultValue", std::nullopt);
    return override;
}

std::shared_ptr<YmfPropertyDefinition>
YmfMetaDataDefinitionsReader::readDateTimeOverride(const xercesc::DOMElement* element,
                                                   const YmfPropertyDefinition& base)
{
    auto override = std::make_shared<YmfDateTimeDefinition>();
    override->id = base.id;
    // Unlike the defaults of the other types, this one has no "not given" state: a missing
    // attribute reads as false, the same as an explicit false.
    override->useCurrentAsDefault = readBoolAttribute(element, L"UseCurrentAsDefault", false);
    return override;
}

std::shared_ptr<YmfPropertyDefinition>
YmfMetaDataDefinitionsReader::readIntegerOverride(const xercesc::DOMElement* element, const YmfPropertyDefinition& base)
{
    auto override = std::make_shared<YmfIntDefinition>();
    override->id = base.id;
    // A missing attribute leaves nullopt, so a default of 0 stays distinct from no default.
    override->defaultValue = readOptionalIntAttribute(element, L"DefaultValue", std::nullopt);
    return override;
}

std::shared_ptr<YmfPropertyDefinition>
YmfMetaDataDefinitionsReader::readDecimalOverride(const xercesc::DOMElement* element, const YmfPropertyDefinition& base)
{
    auto override = std::make_shared<YmfFloatDefinition>();
    override->id = base.id;
    override->defaultValue = readOptionalFloatAttribute(element, L"DefaultValue", std::nullopt);
    return override;
}

// Also reached for data types that have no case of their own in readDependencyProperties.
std::shared_ptr<YmfPropertyDefinition>
YmfMetaDataDefinitionsReader::readStringOverride(const xercesc::DOMElement* element, const YmfPropertyDefinition& base)
{
    auto override = std::make_shared<YmfStringDefinition>();
    override->id = base.id;
    override->defaultValue = readOptionalStringAttribute(element, L"DefaultValue", std::nullopt);
    return override;
}

// Reads the replacement values and an optional default. Returns null if the default is not among
// the values, and the caller then leaves this override out.
std::shared_ptr<YmfPropertyDefinition>
YmfMetaDataDefinitionsReader::readEnumerationOverride(const xercesc::DOMElement* element,
                                                      const YmfPropertyDefinition& base)
{
    auto override = std::make_shared<YmfEnumerationDefinition>();
    override->id = base.id;
    override->defaultValue = readOptionalStringAttribute(element, L"DefaultValue", std::nullopt);
    KELMIRO::XmlElementList valueElements;
    KELMIRO::xmlGetChildElements(element, valueElements, L"Value");
    for (const xercesc::DOMElement* valueElement : valueElements) {
        auto value = std::make_shared<YmfEnumerationValue>();
        value->setDisplayName(KELMIRO::xmlGetAttribute(valueElement, L"DisplayName", L""));
        value->setYmfValue(KELMIRO::xmlGetAttribute(valueElement, L"YmfValue", L""));
        // A later dependency on this property accepts the value as a source value.
        enumerationValues[base.id].insert(value->getYmfValue());
        // Must stay behind the registration above, because the move leaves value null.
        override->values.push_back(std::move(value));
    }
    // Can be checked only after the loop has collected the values. Example: with the values 1 and
    // 2, a default of 2 passes, while 3 is reported and the override dropped. The values
    // registered in enumerationValues remain there even then.
    if (override->defaultValue && !override->hasValue(*override->defaultValue)) {
        addFormatError(fillInDefinitionMessage(L"Unknown default value \"%s\" found for dependency property ID \"%s\"",
                                               {*override->defaultValue, base.id}));
        return nullptr;
    }
    return override;
}

} // namespace Libraries::Materials::MetaData
