#pragma once

#include "ymf/nodes/YmfMetaDataNode.h"

#include <string>

namespace ymf {

// The file's own metadata, below the root.
class YmfFileInfoNode : public YmfMetaDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

} // namespace ymf
