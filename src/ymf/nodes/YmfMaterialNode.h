#pragma once

#include "ymf/core/YmfRegularNode.h"

#include <string>

namespace ymf {

// A material of an appearance file: its representations, resources,
// metadata, measurements and editor data live below it.
class YmfMaterialNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

} // namespace ymf
