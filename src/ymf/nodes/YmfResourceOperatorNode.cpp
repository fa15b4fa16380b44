#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <string>

namespace ymf {

resource::ResourceOperatorType YmfArithmeticResourceOperatorNode::operatorType() const
{
    std::wstring operation;
    if (!readWideString("Operation", operation) || operation.empty())
        return {};
    return resource::ResourceOperatorType(operation);
}

} // namespace ymf
