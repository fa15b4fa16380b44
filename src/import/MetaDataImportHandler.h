#pragma once

#include "import/MetaDataImportCallback.h"

#include <string>
#include <vector>

namespace KELMIRO {
class YmfXmlMetaDataDefinition;
} // namespace KELMIRO

namespace ymf {
class YmfBaseNode;
class YmfDocEntry;
} // namespace ymf

namespace KELMIRO::import {

// Writes an importer's metadata into the document of a definitions reader,
// below the entry the reader made for the definition set's node.
class MetaDataImportHandler : public MetaDataImportCallback
{
public:
    // The definitions must outlive the handler.
    explicit MetaDataImportHandler(const YmfXmlMetaDataDefinition& definitions);

    // The first top-level entry of the document; null without one.
    ymf::YmfDocEntry* entry() const noexcept { return rootEntry; }

    bool setBoolAt(const std::string& path, bool value) override;
    bool setIntAt(const std::string& path, std::int32_t value) override;
    bool setFloatAt(const std::string& path, double value) override;
    bool setDateTimeAt(const std::string& path, TimePoint value) override;
    bool setStringAt(const std::string& path, const std::wstring& value) override;
    bool setValueAt(const std::string& path, const Value& value) override;

    bool setInt(const std::wstring& property, std::int32_t value) override;
    bool setBool(const std::wstring& property, bool value) override;
    bool setFloat(const std::wstring& property, double value) override;
    bool setDateTime(const std::wstring& property, TimePoint value) override;
    bool setString(const std::wstring& property, const std::wstring& value) override;
    bool setString(const std::wstring& property, const wchar_t* value) override;
    bool setString(const std::wstring& property, const char* value) override;
    bool setValue(const std::wstring& property, const Value& value) override;

    std::wstring propertyIdForKey(const Libraries::Materials::MetaData::MetaDataKey& key) override;
    std::wstring propertyIdForKeyName(const std::wstring& keyName) override;
    void skipDependenciesOf(const std::wstring& property) override;
    void keepValueOf(const std::wstring& property) override;

    void applyDependencies();
    // False when the definitions hold no document.
    bool saveToNode(ymf::YmfBaseNode* node);

private:
    const YmfXmlMetaDataDefinition& definitions;
    ymf::YmfDocEntry* rootEntry;
    std::vector<std::wstring> skippedSources;
    std::vector<std::wstring> keptTargets;
};

// The whole UTC second of the time as "%FT%TZ".
std::wstring isoDateTimeText(std::chrono::system_clock::time_point time);

} // namespace KELMIRO::import
