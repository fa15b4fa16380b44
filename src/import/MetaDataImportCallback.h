#pragma once

#include "utils/MetaDataKey.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ymf {
class YmfDocValue;
} // namespace ymf

namespace KELMIRO::import {

// What a per-material importer sees of the metadata document of the material
// being imported. A path names entries below the callback's entry, separated
// by '/' or '\', its last component the value; a property is a property ID of
// the definition set. Setters answer true on success and report nothing else.
class MetaDataImportCallback
{
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Value = std::optional<ymf::YmfDocValue>;

    virtual ~MetaDataImportCallback() = default;

    virtual bool setBoolAt(const std::string& path, bool value) = 0;
    virtual bool setIntAt(const std::string& path, std::int32_t value) = 0;
    // Stored as a float.
    virtual bool setFloatAt(const std::string& path, double value) = 0;
    // Stored as the text "YYYY-MM-DDThh:mm:ssZ" of the whole UTC second.
    virtual bool setDateTimeAt(const std::string& path, TimePoint value) = 0;
    virtual bool setStringAt(const std::string& path, const std::wstring& value) = 0;
    // Without a value, every value of that name is removed.
    virtual bool setValueAt(const std::string& path, const Value& value) = 0;

    virtual bool setInt(const std::wstring& property, std::int32_t value) = 0;
    virtual bool setBool(const std::wstring& property, bool value) = 0;
    virtual bool setFloat(const std::wstring& property, double value) = 0;
    virtual bool setDateTime(const std::wstring& property, TimePoint value) = 0;
    virtual bool setString(const std::wstring& property, const std::wstring& value) = 0;
    virtual bool setString(const std::wstring& property, const wchar_t* value) = 0;
    // The text is Latin-1.
    virtual bool setString(const std::wstring& property, const char* value) = 0;
    virtual bool setValue(const std::wstring& property, const Value& value) = 0;

    // The property the definition set dedicates to a standard key; empty when
    // it dedicates none.
    virtual std::wstring propertyIdForKey(const Libraries::Materials::MetaData::MetaDataKey& key) = 0;
    virtual std::wstring propertyIdForKeyName(const std::wstring& keyName) = 0;
    // The dependencies of this source property are not applied.
    virtual void skipDependenciesOf(const std::wstring& property) = 0;
    // Dependencies do not overwrite a non-empty value of this property.
    virtual void keepValueOf(const std::wstring& property) = 0;
};

} // namespace KELMIRO::import
