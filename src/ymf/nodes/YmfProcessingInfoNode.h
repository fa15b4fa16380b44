#pragma once

#include "ymf/nodes/YmfMetaDataNode.h"

#include <string>

namespace ymf {

// The record of how a representation was made.
class YmfProcessingInfoNode : public YmfMetaDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

} // namespace ymf
