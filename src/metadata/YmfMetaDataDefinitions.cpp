/*
 * Builds and copies one definition set and guards its two lookup maps. The dedicated map is
 * ordered by the key comparison here and holds properties and lists together under one base type,
 * which the two getters tell apart by a cast. The dependency map goes by source ID. Both add
 * methods refuse a second entry for a key, so they never replace an earlier one.
 */
#include "metadata/YmfMetaDataDefinitions.h"

#include "basics/FileFormatException.h"
#include "metadata/YmfPropertyDefinition.h"

#include <boost/filesystem/path.hpp>

#include <tuple>

namespace Libraries::Materials::MetaData {

bool MetaDataKeyLess::operator()(const MetaDataKey& left, const MetaDataKey& right) const
{
    // Keys with an entry sort before the empty key, and two empty keys compare equal. The entries
    // are dereferenced only once neither key is empty.
    if (left.empty() || right.empty())
        return !left.empty() && right.empty();
    // The name decides only between equal indexes: 5 with b sorts after 5 with a, but before 6
    // with a.
    return std::tie(left.entry()->index, left.entry()->name) < std::tie(right.entry()->index, right.entry()->name);
}

YmfMetaDataDefinitions::YmfMetaDataDefinitions()
    : rootGroup(std::make_shared<YmfGroupDefinition>())
{
    rootGroup->id = L"Root";
}

YmfMetaDataDefinitions& YmfMetaDataDefinitions::operator=(const YmfMetaDataDefinitions& other)
{
    if (this == &other)
        return *this;
    id = other.id;
    displayName = other.displayName;
    ymfNode = other.ymfNode;
    xmlNode = other.xmlNode;
    xmlEncoding = other.xmlEncoding;
    rootGroup = other.rootGroup;
    dependencies = other.dependencies;
    dedicatedDefinitions = other.dedicatedDefinitions;
    xmlText = other.xmlText;
    filePath = other.filePath;
    return *this;
}

YmfMetaDataDefinitions::~YmfMetaDataDefinitions() = default;

void YmfMetaDataDefinitions::addDedicatedDefinition(const MetaDataKey& key,
                                                    std::shared_ptr<YmfBaseDefinition> definition)
{
    if (!definition)
        return;
    // emplace would silently keep the first definition, so the clash has to be caught before it.
    if (dedicatedDefinitions.contains(key))
        throw Basics::Exceptions::FileFormatException(
            boost::filesystem::path(), L"More than one dedicated property defined for enum " + key.wstring());
    dedicatedDefinitions.emplace(key, std::move(definition));
}

void YmfMetaDataDefinitions::addDependency(const std::wstring& sourceId,
                                           std::shared_ptr<YmfDependencyDefinition> dependency)
{
    if (dependencies.contains(sourceId))
        throw Basics::Exceptions::FileFormatException(
            boost::filesystem::path(), L"More than one dependencies defined for source value \"" + sourceId + L"\"");
    dependencies.emplace(sourceId, std::move(dependency));
}

std::shared_ptr<YmfPropertyDefinition> YmfMetaDataDefinitions::getDedicatedProperty(const MetaDataKey& key) const
{
    const auto found = dedicatedDefinitions.find(key);
    // The cast gives null when the key holds a list, just as when the key is absent.
    return found != dedicatedDefinitions.end() ? std::dynamic_pointer_cast<YmfPropertyDefinition>(found->second)
                                               : nullptr;
}

std::shared_ptr<YmfListDefinition> YmfMetaDataDefinitions::getDedicatedList(const MetaDataKey& key) const
{
    const auto found = dedicatedDefinitions.find(key);
    return found != dedicatedDefinitions.end() ? std::dynamic_pointer_cast<YmfListDefinition>(found->second) : nullptr;
}

} // namespace Libraries::Materials::MetaData
