#pragma once

#include "ymf/nodes/YmfMetaDataNode.h"

#include <string>

namespace ymf {

// A representation's info child "com.vemko.MetaData": stored sizes, the
// processing-record name and older preview images.
class YmfRepresentationInfoNode : public YmfMetaDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

} // namespace ymf
