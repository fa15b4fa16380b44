#pragma once

#include "metadata/YmfBaseDefinition.h"
#include "metadata/YmfNodePath.h"

#include <memory>
#include <set>
#include <vector>

namespace Libraries::Materials::MetaData {

class YmfListDefinition;
class YmfPropertyDefinition;

// A group of groups, lists and properties; its node path is the one its
// children inherit when they name none of their own.
class YmfGroupDefinition : public YmfBaseDefinition
{
public:
    YmfGroupDefinition();
    YmfGroupDefinition(const YmfGroupDefinition&) = default;
    YmfGroupDefinition& operator=(const YmfGroupDefinition&) = default;
    ~YmfGroupDefinition() override;

    std::shared_ptr<YmfBaseDefinition> clone() const override;

    const YmfNodePath& getYmfNodePath() const { return *ymfNodePath; }
    void setYmfNodePath(YmfNodePath path);

    // Erases these objects from `properties`, keeping the others in order.
    void removeProperties(std::set<const YmfPropertyDefinition*> toRemove);

    std::vector<std::shared_ptr<YmfGroupDefinition>> groups;
    std::vector<std::shared_ptr<YmfListDefinition>> lists;
    // Properties and structures together, in file order.
    std::vector<std::shared_ptr<YmfPropertyDefinition>> properties;

private:
    SharedYmfNodePath ymfNodePath = sharedEmptyYmfNodePath();
};

// The layout of one item of a list.
class YmfListItemDefinition final : public YmfGroupDefinition
{
public:
    std::shared_ptr<YmfBaseDefinition> clone() const override;

    // One of the item's own properties; empty when the item names none.
    std::shared_ptr<YmfPropertyDefinition> defaultProperty;
};

// A list of structured items stored below its node path.
class YmfListDefinition final : public YmfBaseDefinition
{
public:
    YmfListDefinition();
    YmfListDefinition(const YmfListDefinition&) = default;
    YmfListDefinition& operator=(const YmfListDefinition&) = default;
    ~YmfListDefinition() override;

    std::shared_ptr<YmfBaseDefinition> clone() const override;

    const YmfNodePath& getYmfNodePath() const { return *ymfNodePath; }
    void setYmfNodePath(YmfNodePath path);

    std::shared_ptr<YmfListItemDefinition> itemDefinition;

private:
    SharedYmfNodePath ymfNodePath = sharedEmptyYmfNodePath();
};

} // namespace Libraries::Materials::MetaData
