/*
 * Combines a property with another definition: completing fills only what is still unset,
 * overriding replaces whatever the other one sets. Both apply the base rule first and stop there
 * if the other is not a property, so a group can pass on no more than the base fields.
 */
#include "metadata/YmfPropertyDefinition.h"

#include "metadata/detail/OptionalFields.h"
#include "ymf/core/NodeNames.h"

#include <utility>

namespace Libraries::Materials::MetaData {

YmfPropertyDefinition::YmfPropertyDefinition(YmfDataType type)
    : dataType(type)
{
}

YmfPropertyDefinition::~YmfPropertyDefinition() = default;

void YmfPropertyDefinition::completeFrom(const YmfBaseDefinition& other)
{
    YmfBaseDefinition::completeFrom(other);
    const auto* property = dynamic_cast<const YmfPropertyDefinition*>(&other);
    if (!property)
        return;
    // A text has no unset state, so an empty one counts as unset. Overriding leaves the
    // description alone.
    if (description.empty())
        description = property->description;
    detail::fillIfUnset(required, property->required);
    detail::fillIfUnset(editable, property->editable);
    detail::fillIfUnset(qlnApproval, property->qlnApproval);
}

void YmfPropertyDefinition::overrideFrom(const YmfBaseDefinition& other)
{
    YmfBaseDefinition::overrideFrom(other);
    const auto* property = dynamic_cast<const YmfPropertyDefinition*>(&other);
    if (!property)
        return;
    detail::replaceIfSet(required, property->required);
    detail::replaceIfSet(editable, property->editable);
    detail::replaceIfSet(visible, property->visible);
    detail::replaceIfSet(qlnApproval, property->qlnApproval);
}

void YmfPropertyDefinition::setYmfNodePath(YmfNodePath path)
{
    ymfNodePath = makeSharedYmfNodePath(std::move(path));
}

std::string YmfPropertyDefinition::getYmfPropertyName() const
{
    return ymf::escapeNodeName(ymfProperty);
}

} // namespace Libraries::Materials::MetaData
