#pragma once

#include "metadata/YmfDependencyDefinition.h"
#include "metadata/YmfGroupDefinition.h"
#include "utils/MetaDataKey.h"

#include <map>
#include <memory>
#include <string>

namespace Libraries::Materials::MetaData {

class YmfBaseDefinition;
class YmfListDefinition;
class YmfPropertyDefinition;

// Standard keys by their index; names added at run time (all of one index)
// by name; the empty key last.
struct MetaDataKeyLess
{
    bool operator()(const MetaDataKey& left, const MetaDataKey& right) const;
};

// One metadata-definition set, read from one definitions file. Read-only once
// read; always held through shared pointers.
class YmfMetaDataDefinitions
{
public:
    YmfMetaDataDefinitions();
    YmfMetaDataDefinitions(const YmfMetaDataDefinitions&) = delete;
    // Copies texts and maps; the root group, definitions and dependencies are
    // shared, not cloned.
    YmfMetaDataDefinitions& operator=(const YmfMetaDataDefinitions& other);
    ~YmfMetaDataDefinitions();

    // An empty definition is ignored; a second one for a key throws
    // FileFormatException without a path.
    void addDedicatedDefinition(const MetaDataKey& key, std::shared_ptr<YmfBaseDefinition> definition);
    // A second dependency for one source property throws FileFormatException
    // without a path.
    void addDependency(const std::wstring& sourceId, std::shared_ptr<YmfDependencyDefinition> dependency);

    // Empty when the key has no dedicated definition of that kind.
    std::shared_ptr<YmfPropertyDefinition> getDedicatedProperty(const MetaDataKey& key) const;
    std::shared_ptr<YmfListDefinition> getDedicatedList(const MetaDataKey& key) const;

    std::wstring id;
    std::wstring displayName;
    // Escaped node name, UTF-8.
    std::string ymfNode;
    std::wstring xmlNode;
    std::wstring xmlEncoding = L"utf-8";
    std::shared_ptr<YmfGroupDefinition> rootGroup;
    std::map<std::wstring, std::shared_ptr<YmfDependencyDefinition>> dependencies;
    std::map<MetaDataKey, std::shared_ptr<YmfBaseDefinition>, MetaDataKeyLess> dedicatedDefinitions;
    // The whole definitions document as UTF-8; archives carry a set as this.
    std::string xmlText;
    // Empty for a set built from text.
    std::wstring filePath;
};

} // namespace Libraries::Materials::MetaData
