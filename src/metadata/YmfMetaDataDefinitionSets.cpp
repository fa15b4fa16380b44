/*
 * Accepts a definition set only after comparing it with every set held; the argument must not be
 * null, as it is dereferenced before it is stored.
 */
#include "metadata/YmfMetaDataDefinitionSets.h"

namespace Libraries::Materials::MetaData {

bool YmfMetaDataDefinitionSets::insertUnique(std::shared_ptr<YmfMetaDataDefinitions> set)
{
    if (containsConflicting(*set))
        return false;
    sets.push_back(std::move(set));
    return true;
}

bool YmfMetaDataDefinitionSets::containsConflicting(const YmfMetaDataDefinitions& set) const
{
    for (const auto& held : sets)
        if (held->id == set.id || held->ymfNode == set.ymfNode)
            return true;
    return false;
}

} // namespace Libraries::Materials::MetaData
