#pragma once

#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfNodeKinds.h"

#include <string>

namespace ymf {

// The abstract resource: data, uniform values, colours, mip-maps and the
// resource containers. Has no type name of its own.
class YmfResourceNode : public YmfRegularNode
{
public:
    const std::string& getTypeName() const override = 0;

    bool isResource() const override { return true; }

    // Whether the resource is an image-like field over the surface.
    virtual bool isSpatial() const = 0;
    virtual ResourceKind resourceKind() const = 0;
};

} // namespace ymf
