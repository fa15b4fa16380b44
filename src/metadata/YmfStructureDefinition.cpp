/*
 * Builds the property definition for structures, whose clone is shallow: the copied vector holds
 * the same member pointers, so a member edited through one copy changes in the other.
 */
#include "metadata/YmfStructureDefinition.h"

#include "metadata/YmfDocValue.h"

namespace Libraries::Materials::MetaData {

YmfStructureDefinition::YmfStructureDefinition()
    : YmfPropertyDefinition(YmfDataType::Structure)
{
}

std::shared_ptr<YmfBaseDefinition> YmfStructureDefinition::clone() const
{
    return std::make_shared<YmfStructureDefinition>(*this);
}

std::optional<ymf::YmfDocValue> YmfStructureDefinition::getDefaultValue() const
{
    return std::nullopt;
}

} // namespace Libraries::Materials::MetaData
