/*
 * Walks and edits a chain of replacement nodes, in which each node links to its successor and a
 * successor stores the lowest version that may use it. resolveSuperseded follows the links as far
 * as a given version allows, and setSupersededBy relies on that walk to find its insertion point.
 * Location and link lookups go to shared helpers.
 */
#include "ymf/core/YmfRegularNode.h"

#include "ymf/core/detail/Locations.h"

#include <set>

namespace ymf {

namespace {

const std::string supersededByName = "NodeSupersededBy";
const std::string minimumVersionName = "MinSDKVersion";

} // namespace

const std::string& YmfRegularNode::typeName()
{
    static const std::string name = "com.vemko.Regular";
    return name;
}

const std::string& YmfRegularNode::getTypeName() const
{
    return typeName();
}

YmfBaseNode* YmfRegularNode::resolveLocation(const std::string& location)
{
    return detail::resolveLocationFrom(this, location);
}

YmfBaseNode* YmfRegularNode::getLinkedNode(const std::string& linkName, const std::string& defaultLocation)
{
    return detail::linkedNodeOf(this, linkName, defaultLocation);
}

void YmfRegularNode::setSupersededBy(const YmfVersion& version, YmfBaseNode* replacement)
{
    if (!replacement)
        return;
    // In a chain A, B (minimum 1.5.0), C (minimum 1.8.0), version 1.6.0 stops at B, so the
    // replacement lands between B and C.
    YmfBaseNode* newest = resolveSuperseded(this, version);
    std::string formerSuccessor;
    // Must be read before the link is overwritten, or the rest of the chain would be lost.
    newest->readLink(supersededByName, formerSuccessor, false);
    // writeLink removes the link for an empty location.
    newest->writeLink(supersededByName, newest->locationOf(replacement, false, true));
    replacement->writeInt3(minimumVersionName, version.major, version.minor, version.revision);
    if (!formerSuccessor.empty())
        replacement->writeLink(supersededByName, formerSuccessor);
}

YmfBaseNode* YmfRegularNode::resolveSuperseded(YmfBaseNode* node, const YmfVersion& maxVersion)
{
    if (!node)
        return nullptr;
    // A chain written by hand or by a faulty writer may lead back to a node
    // already passed; the walk ends there instead of circling forever.
    std::set<const YmfBaseNode*> passed{node};
    for (YmfBaseNode* next = detail::linkedNodeOf(node, supersededByName, {}); next != nullptr;
         next = detail::linkedNodeOf(next, supersededByName, {})) {
        if (!passed.insert(next).second)
            break;
        // A successor without a minimum ends the walk just like one that is too new. The starting
        // node's own minimum is not checked.
        const std::optional<YmfVersion> minimum = next->readOptionalVersion(minimumVersionName);
        if (!minimum || *minimum > maxVersion)
            break;
        node = next;
    }
    return node;
}

} // namespace ymf
