#pragma once

#include "ymf/core/YmfBaseNode.h"

#include <string>

namespace ymf {

// The plain group node "com.vemko.Regular": the root of every file, the
// class of groups whose stored type is missing or unknown, and the base of
// the stored node classes.
class YmfRegularNode : public YmfBaseNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;

    // The node at a location seen from this node (placeholders expanded,
    // absolute locations from the file's root); null when there is none.
    YmfBaseNode* resolveLocation(const std::string& location);
    // The node that the link dataset names, or that the default location
    // names when there is no such link; null for an empty location.
    YmfBaseNode* getLinkedNode(const std::string& linkName, const std::string& defaultLocation = {});

    // Inserts `replacement` (a node of the same file) into this node's
    // replacement chain ("NodeSupersededBy") after the newest node that a
    // reader of `version` may use, and stores `version` as the replacement's
    // "MinSDKVersion".
    void setSupersededBy(const YmfVersion& version, YmfBaseNode* replacement);
    // The newest node of the chain from `node` whose "MinSDKVersion" a reader
    // of `maxVersion` accepts. A chain that leads back to a node already
    // visited ends there.
    static YmfBaseNode* resolveSuperseded(YmfBaseNode* node, const YmfVersion& maxVersion);
};

} // namespace ymf
