#pragma once

#include "ymf/core/YmfRegularNode.h"

#include <string>

namespace ymf {

// A node of metadata values; the file, processing and representation info
// nodes are metadata nodes with a fixed role.
class YmfMetaDataNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

} // namespace ymf
