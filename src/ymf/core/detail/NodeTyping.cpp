/*
 * Leads from a group's stored type to a node object. The name is read from the group, may be
 * remapped by where the group lies in the tree, and is then turned into a node by the factory.
 * Creation does not apply the contextual mapping, so a caller that needs it maps the name first.
 */
#include "ymf/core/detail/NodeTyping.h"

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfText.h"
#include "ymf/core/detail/Hdf5.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfNodeFactory.h"
#include "ymf/nodes/YmfRepresentationNode.h"

#include <stdexcept>

namespace ymf::detail {

std::optional<std::string> storedTypeName(hid_t group)
{
    ErrorStackSilencer silence;
    const htri_t typed = H5Aexists(group, "ymf.type");
    // A failed lookup goes to throwIfReadFailed first; where that returns, the attribute counts as
    // missing.
    if (typed < 0)
        throwIfReadFailed(group);
    if (typed <= 0)
        return std::nullopt;
    YmfText text;
    if (!readTextAttribute(group, "ymf.type", text))
        return std::nullopt;
    return text.toTypeKey();
}

std::string mapContextualTypeName(const std::string& typeName, const YmfBaseNode* parent, bool skipParent)
{
    if (typeName == "com.vemko.Collection<com.vemko.Resource,com.vemko.Resource>") {
        if (dynamic_cast<const YmfRepresentationNode*>(parent))
            return "com.vemko.Collection<com.vemko.ResourceOperator>";
    } else if (typeName == "com.vemko.Enumeration<com.vemko.Resource>") {
        // A null `parent` stays null whatever `skipParent` says, so the loop is not entered and
        // the name comes back unchanged.
        const YmfBaseNode* node = parent && skipParent ? parent->getParent() : parent;
        for (; node != nullptr; node = node->getParent()) {
            if (dynamic_cast<const YmfChunkLookupOperatorNode*>(node))
                return "com.vemko.Enumeration<com.vemko.Regular,com.vemko.Regular>";
        }
    }
    return typeName;
}

YmfBaseNode* createNodeForType(std::string typeName)
{
    const YmfNodeFactory& factory = YmfNodeFactory::instance();
    if (!factory.resolveTypeName(typeName))
        typeName = YmfRegularNode::typeName();
    YmfBaseNode* node = factory.create(typeName);
    // Reached for the fallback name too, so the caller gets a node or an exception, never null.
    if (!node)
        throw std::runtime_error("No node class registered for " + typeName);
    return node;
}

} // namespace ymf::detail
