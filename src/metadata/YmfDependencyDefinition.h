#pragma once

#include "metadata/YmfBaseDefinition.h"
#include "metadata/YmfDocValue.h"
#include "metadata/YmfPropertyDefinition.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Libraries::Materials::MetaData {

// Definitions that apply together: overrides and base definitions. Lists are
// shared between a dependency and its clones, never copied entry by entry.
using YmfDefinitionList = std::shared_ptr<std::vector<std::shared_ptr<YmfBaseDefinition>>>;

// Overrides of other properties' and groups' definitions that apply while a
// Boolean or Enumeration source property has a given value.
class YmfDependencyDefinition
{
public:
    explicit YmfDependencyDefinition(std::shared_ptr<YmfPropertyDefinition> source);
    virtual ~YmfDependencyDefinition();

    // One value per source value that has definitions of its own, in order.
    virtual std::vector<ymf::YmfDocValue> getSourceValues() const = 0;
    // The list stored for the source's current value; else the default list,
    // else a new empty list.
    virtual YmfDefinitionList getDefinitions(const std::optional<ymf::YmfDocValue>& value) const = 0;
    // False, storing nothing, for a value of another kind than the source's.
    virtual bool setDefinitions(const ymf::YmfDocValue& value, YmfDefinitionList definitions) = 0;
    virtual void setDefaultDefinitions(YmfDefinitionList definitions) = 0;
    // Searches the lists stored for source values, not the default list.
    virtual bool containsDefinition(const std::wstring& id) const = 0;
    virtual void clear() = 0;
    virtual std::shared_ptr<YmfDependencyDefinition> clone() const = 0;

    YmfPropertyDefinition* getSourceProperty() const { return sourceProperty.get(); }

    std::shared_ptr<YmfPropertyDefinition> sourceProperty;
    bool applyDefaultValues = false;

protected:
    YmfDependencyDefinition(const YmfDependencyDefinition&) = default;
    YmfDependencyDefinition& operator=(const YmfDependencyDefinition&) = default;
};

// Generic over the source value's type, which is also the map's key.
template <typename Key> class YmfKeyedDependency : public YmfDependencyDefinition
{
public:
    using YmfDependencyDefinition::YmfDependencyDefinition;

    std::vector<ymf::YmfDocValue> getSourceValues() const override;
    YmfDefinitionList getDefinitions(const std::optional<ymf::YmfDocValue>& value) const override;
    bool setDefinitions(const ymf::YmfDocValue& value, YmfDefinitionList definitions) override;
    void setDefaultDefinitions(YmfDefinitionList definitions) override;
    bool containsDefinition(const std::wstring& id) const override;
    void clear() override;

    std::map<Key, YmfDefinitionList> definitionsByValue;
    YmfDefinitionList defaultDefinitions;

protected:
    // Inserts the pair; a value that is already a key throws
    // FileFormatException without a path.
    void insertSourceValue(const Key& value, YmfDefinitionList definitions);
};

class YmfBoolDependency final : public YmfKeyedDependency<bool>
{
public:
    using YmfKeyedDependency::YmfKeyedDependency;
    std::shared_ptr<YmfDependencyDefinition> clone() const override;
    void addSourceValue(bool value, YmfDefinitionList definitions);
};

class YmfEnumerationDependency final : public YmfKeyedDependency<std::wstring>
{
public:
    using YmfKeyedDependency::YmfKeyedDependency;
    std::shared_ptr<YmfDependencyDefinition> clone() const override;
    void addSourceValue(const std::wstring& value, YmfDefinitionList definitions);
};

} // namespace Libraries::Materials::MetaData
