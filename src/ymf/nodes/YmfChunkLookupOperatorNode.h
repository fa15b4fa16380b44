#pragma once

#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <string>

namespace ymf {

// A lookup operator that addresses resources by channel and chunk. Older
// files store plain enumerations below it that are read as enumerations of
// regular nodes, not as resource enumerations.
class YmfChunkLookupOperatorNode : public YmfAbstractLookupOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    resource::ResourceOperatorType operatorType() const override
    {
        return resource::ResourceOperatorType::chunklookup;
    }
};

} // namespace ymf
