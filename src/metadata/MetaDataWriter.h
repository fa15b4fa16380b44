#pragma once

#include "metadata/DecodedStatistics.h"
#include "metadata/YmfMetaDataDefinitions.h"
#include "utils/MetaDataKey.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/signal.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ymf {
class YmfDocument;
}

namespace vk::logging {
class LogMessage;
}

namespace Libraries::Materials::MetaData {

class YmfPropertyDefinition;

// "%s" placeholders filled in order, in the classic locale.
std::wstring formatMessage2(const std::wstring& pattern, const std::wstring& first, const std::wstring& second);

// Writes values known only by their standard key into a metadata document,
// through every property that the definition sets dedicate to the key. A
// property whose data type does not fit the value is skipped and reported
// on logMessages (level error); errors of writing pass through. An absent
// value removes the property's value (subject to `overwrite`).
class MetaDataWriter
{
public:
    using EnumerationEntry = std::pair<const vk::SmartEnumEntry*, std::wstring>;

    MetaDataWriter(std::shared_ptr<ymf::YmfDocument> document,
                   std::vector<std::shared_ptr<YmfMetaDataDefinitions>> definitionSets);

    // One per set that dedicates a property to the key, in set order.
    std::vector<std::shared_ptr<YmfPropertyDefinition>> findDefinitions(const MetaDataKey& key) const;
    void logError(const std::wstring& text);

    void setString(const MetaDataKey& key, const std::optional<std::wstring>& value, bool overwrite);
    // Stored as ISO 8601 extended text, with fraction digits only when the
    // time has a sub-second part.
    void setDateTime(const MetaDataKey& key, const std::optional<boost::posix_time::ptime>& value, bool overwrite);
    void setInteger(const MetaDataKey& key, const std::optional<std::int32_t>& value, bool overwrite);
    void setFloat(const MetaDataKey& key, const std::optional<float>& value, bool overwrite);
    void setColor(const MetaDataKey& key, const std::optional<std::array<float, 3>>& value, bool overwrite);
    // Stores the table's text of the value (first match by identity) when
    // the enumeration definition has that text among its values.
    template <class Base>
    void setEnumeration(const MetaDataKey& key, const std::optional<vk::SmartEnum<Base>>& value,
                        std::vector<std::pair<vk::SmartEnum<Base>, std::wstring>> table, bool overwrite)
    {
        std::vector<EnumerationEntry> entries;
        entries.reserve(table.size());
        for (auto& [enumValue, text] : table)
            entries.emplace_back(enumValue.entry(), std::move(text));
        setEnumerationEntry(key,
                            value ? std::optional<std::pair<const vk::SmartEnumEntry*, std::wstring>>(
                                std::pair(value->entry(), value->wstring()))
                                  : std::nullopt,
                            entries, overwrite);
    }
    // Every value of the statistics under its standard key.
    void setDescriptorValues(const Descriptor::DecodedStatistics& statistics);

    boost::signals2::signal<void(std::shared_ptr<vk::logging::LogMessage>)> logMessages;
    std::shared_ptr<ymf::YmfDocument> document;
    std::vector<std::shared_ptr<YmfMetaDataDefinitions>> definitionSets;

private:
    // The value's entry and name.
    void setEnumerationEntry(const MetaDataKey& key,
                             const std::optional<std::pair<const vk::SmartEnumEntry*, std::wstring>>& value,
                             const std::vector<EnumerationEntry>& table, bool overwrite);
    void setUnit(const MetaDataKey& key, const std::optional<Descriptor::GeometricUnit>& unit, bool overwrite);
};

} // namespace Libraries::Materials::MetaData
