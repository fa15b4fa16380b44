#pragma once

#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfResourceNode.h"

#include <string>

namespace ymf {

// A resource whose levels are the data nodes "0", "1", ... of an enumeration.
class YmfMipMapNode : public YmfEnumerationNode<YmfDataNode, YmfResourceNode>
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool isSpatial() const override { return true; }
    ResourceKind resourceKind() const override { return ResourceKind::MipMap; }
};

} // namespace ymf
