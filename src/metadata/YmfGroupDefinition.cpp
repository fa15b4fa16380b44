/*
 * Implements copying, node paths and property removal for groups, list items and lists. Clones are
 * made by the copy constructor, so they share child definitions and the node path object with
 * their source.
 */
#include "metadata/YmfGroupDefinition.h"

#include "metadata/YmfPropertyDefinition.h"

#include <utility>

namespace Libraries::Materials::MetaData {

YmfGroupDefinition::YmfGroupDefinition() = default;

YmfGroupDefinition::~YmfGroupDefinition() = default;

std::shared_ptr<YmfBaseDefinition> YmfGroupDefinition::clone() const
{
    return std::make_shared<YmfGroupDefinition>(*this);
}

void YmfGroupDefinition::setYmfNodePath(YmfNodePath path)
{
    // Points this group at another path object and leaves the old one as it was, so a clone that
    // shares it keeps its path.
    ymfNodePath = makeSharedYmfNodePath(std::move(path));
}

void YmfGroupDefinition::removeProperties(std::set<const YmfPropertyDefinition*> toRemove)
{
    // Matches by address and looks only at this group's own properties, not at those of nested
    // groups.
    std::erase_if(properties, [&](const auto& property) { return toRemove.count(property.get()) != 0; });
}

std::shared_ptr<YmfBaseDefinition> YmfListItemDefinition::clone() const
{
    return std::make_shared<YmfListItemDefinition>(*this);
}

YmfListDefinition::YmfListDefinition() = default;

YmfListDefinition::~YmfListDefinition() = default;

std::shared_ptr<YmfBaseDefinition> YmfListDefinition::clone() const
{
    return std::make_shared<YmfListDefinition>(*this);
}

void YmfListDefinition::setYmfNodePath(YmfNodePath path)
{
    ymfNodePath = makeSharedYmfNodePath(std::move(path));
}

} // namespace Libraries::Materials::MetaData
