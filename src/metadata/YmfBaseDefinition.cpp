/*
 * Merges the fields common to all definitions: completing fills gaps only, while overriding lets
 * the other side win, here for visibility alone.
 */
#include "metadata/YmfBaseDefinition.h"

#include <utility>

namespace Libraries::Materials::MetaData {

YmfBaseDefinition::~YmfBaseDefinition() = default;

const std::wstring& YmfBaseDefinition::getDisplayName() const
{
    return displayName;
}

void YmfBaseDefinition::completeFrom(const YmfBaseDefinition& other)
{
    if (getDisplayName().empty())
        displayName = other.getDisplayName();
    if (!visible)
        visible = other.visible;
}

void YmfBaseDefinition::overrideFrom(const YmfBaseDefinition& other)
{
    // Tests whether the flag is set, not its value, so a set false overrides true.
    if (other.visible)
        visible = other.visible;
}

void YmfBaseDefinition::setId(std::wstring newId)
{
    id = std::move(newId);
}

} // namespace Libraries::Materials::MetaData
