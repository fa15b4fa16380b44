/*
 * Writes imported metadata into the document of a definition set, addressed either by path or by
 * property ID. The typed setters wrap their argument in a YmfDocValue and go through setValueAt or
 * setValue, which find the entry and leave the change to setOrRemove. Paths start at the
 * document's first top-level entry, while properties are located by the definition set. Requests
 * to skip or keep properties are only collected until applyDependencies uses them, so that call
 * comes after the setters and before saveToNode if the saved document is to include the
 * dependencies.
 */
#include "import/MetaDataImportHandler.h"

#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValue.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfXmlMetaDataDefinition.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfText.h"

#include <ctime>
#include <vector>

namespace KELMIRO::import {

namespace {

// -1 keeps the flag word an existing value has; converting keeps the kind the
// definition set gave the value.
bool setOrRemove(ymf::YmfDocBaseNode& entry, const std::wstring& name, const MetaDataImportCallback::Value& value)
{
    // Removal reports success without checking that there was a value of that name.
    if (!value) {
        entry.removeValue(name);
        return true;
    }
    return entry.setValue(name, *value, -1, true);
}

// Null without a document or root, and also when the first child is missing or is not a
// YmfDocEntry.
ymf::YmfDocEntry* firstTopLevelEntry(const YmfXmlMetaDataDefinition& definitions)
{
    if (!definitions.document || definitions.document->getRoot() == nullptr)
        return nullptr;
    return dynamic_cast<ymf::YmfDocEntry*>(definitions.document->getRoot()->getChildAt(0, true));
}

} // namespace

std::wstring isoDateTimeText(std::chrono::system_clock::time_point time)
{
    // Drops the fraction of a second: 1.9 s after the epoch gives "1970-01-01T00:00:01Z".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    const std::time_t asTimeT = static_cast<std::time_t>(seconds);
    std::tm broken{};
    // Fails when the year does not fit into the broken-down time; the result is then an empty
    // text.
    if (gmtime_r(&asTimeT, &broken) == nullptr)
        return {};
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%FT%TZ", &broken);
    return ymf::latin1ToWide(std::string_view(text, length));
}

// The root entry is looked up once, here, so the document must already be in place when the
// handler is made.
MetaDataImportHandler::MetaDataImportHandler(const YmfXmlMetaDataDefinition& definitions)
    : definitions(definitions), rootEntry(firstTopLevelEntry(definitions))
{
}

bool MetaDataImportHandler::setBoolAt(const std::string& path, bool value)
{
    return setValueAt(path, ymf::YmfDocValue(value));
}

bool MetaDataImportHandler::setIntAt(const std::string& path, std::int32_t value)
{
    return setValueAt(path, ymf::YmfDocValue(value));
}

bool MetaDataImportHandler::setFloatAt(const std::string& path, double value)
{
    return setValueAt(path, ymf::YmfDocValue(static_cast<float>(value)));
}

bool MetaDataImportHandler::setDateTimeAt(const std::string& path, TimePoint value)
{
    return setValueAt(path, ymf::YmfDocValue(isoDateTimeText(value)));
}

bool MetaDataImportHandler::setStringAt(const std::string& path, const std::wstring& value)
{
    return setValueAt(path, ymf::YmfDocValue(value));
}

// For "a/b/c" it walks from the root entry to child "a" and its child "b", then sets value "c"
// there. Missing entries are not created but make the call fail, and a path of one component sets
// a value directly on the root entry.
bool MetaDataImportHandler::setValueAt(const std::string& path, const Value& value)
{
    if (rootEntry == nullptr)
        return false;
    std::vector<std::string> components;
    ymf::splitPath(path, components);
    if (components.empty())
        return false;
    ymf::YmfDocBaseNode* entry = rootEntry;
    // Written as i + 1 < size to stop before the last component, which names the value and not an
    // entry.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        entry = entry->findChild(components[i]);
        if (entry == nullptr)
            return false;
    }
    return setOrRemove(*entry, ymf::latin1ToWide(components.back()), value);
}

bool MetaDataImportHandler::setInt(const std::wstring& property, std::int32_t value)
{
    return setValue(property, ymf::YmfDocValue(value));
}

bool MetaDataImportHandler::setBool(const std::wstring& property, bool value)
{
    return setValue(property, ymf::YmfDocValue(value));
}

bool MetaDataImportHandler::setFloat(const std::wstring& property, double value)
{
    // Narrowed to float, so digits beyond float precision are lost.
    return setValue(property, ymf::YmfDocValue(static_cast<float>(value)));
}

bool MetaDataImportHandler::setDateTime(const std::wstring& property, TimePoint value)
{
    return setValue(property, ymf::YmfDocValue(isoDateTimeText(value)));
}

bool MetaDataImportHandler::setString(const std::wstring& property, const std::wstring& value)
{
    return setValue(property, ymf::YmfDocValue(value));
}

bool MetaDataImportHandler::setString(const std::wstring& property, const wchar_t* value)
{
    // The explicit std::wstring selects the other overload; passing the pointer on would call this
    // method again without end. The pointer must not be null.
    return setString(property, std::wstring(value));
}

bool MetaDataImportHandler::setString(const std::wstring& property, const char* value)
{
    return setString(property, ymf::latin1ToWide(value));
}

// Needs both an entry and a value name for the ID and fails if either is missing. The root entry
// is not used, so this can work where setting by path cannot.
bool MetaDataImportHandler::setValue(const std::wstring& property, const Value& value)
{
    ymf::YmfDocEntry* entry = definitions.getNodeById(property);
    if (entry == nullptr)
        return false;
    const std::wstring name = definitions.getYmfPropertyById(property);
    if (name.empty())
        return false;
    return setOrRemove(*entry, name, value);
}

std::wstring MetaDataImportHandler::propertyIdForKey(const Libraries::Materials::MetaData::MetaDataKey& key)
{
    return propertyIdForKeyName(key.wstring());
}

std::wstring MetaDataImportHandler::propertyIdForKeyName(const std::wstring& keyName)
{
    return definitions.getDedicatedPropertyId(keyName);
}

// Only noted here; it has no effect on dependencies that were applied before.
void MetaDataImportHandler::skipDependenciesOf(const std::wstring& property)
{
    skippedSources.push_back(property);
}

void MetaDataImportHandler::keepValueOf(const std::wstring& property)
{
    keptTargets.push_back(property);
}

// Both lists stay filled afterwards, so a second call uses the same exceptions again.
void MetaDataImportHandler::applyDependencies()
{
    definitions.applyDependencies(rootEntry, skippedSources, keptTargets);
}

bool MetaDataImportHandler::saveToNode(ymf::YmfBaseNode* node)
{
    if (!definitions.document)
        return false;
    return definitions.document->saveToNode(node, false);
}

} // namespace KELMIRO::import
