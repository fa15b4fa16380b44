/*
 * Keeps the stack of groups that a recursive load is inside. enter() pushes a node only after
 * contains() found no equal group, so leave() must follow successful entries only.
 */
#include "ymf/resource/EnclosingGroups.h"

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfFile.h"

#include <algorithm>

namespace ymf::resource {

namespace {

bool isSameStoredGroup(const YmfBaseNode* a, const YmfBaseNode* b)
{
    if (a == b)
        return true;
    const hid_t ga = a->getGroupId();
    const hid_t gb = b->getGroupId();
    // Without two usable ids there is nothing to compare, and the nodes count as different.
    if (ga <= 0 || gb <= 0)
        return false;
    const HdfObjectLess less;
    // Neither sorts before the other: the same object.
    return !less(ga, gb) && !less(gb, ga);
}

} // namespace

bool EnclosingGroups::contains(const YmfBaseNode* node) const
{
    return std::any_of(nodes.begin(), nodes.end(),
                       [node](const YmfBaseNode* entered) { return isSameStoredGroup(entered, node); });
}

bool EnclosingGroups::enter(const YmfBaseNode* node)
{
    if (node == nullptr || contains(node))
        return false;
    nodes.push_back(node);
    return true;
}

} // namespace ymf::resource
