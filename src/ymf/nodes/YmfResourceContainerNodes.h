#pragma once

#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfResourceNode.h"

#include <string>

// Resources whose child resources are addressed by name or by index; both
// are resources and containers at once.

namespace ymf {

class YmfResourceCollectionNode : public YmfCollectionNode<YmfResourceNode, YmfResourceNode>
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool isSpatial() const override { return true; }
    ResourceKind resourceKind() const override { return ResourceKind::Collection; }
};

class YmfResourceEnumerationNode : public YmfEnumerationNode<YmfResourceNode, YmfResourceNode>
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool isSpatial() const override { return true; }
    ResourceKind resourceKind() const override { return ResourceKind::Enumeration; }
};

} // namespace ymf
