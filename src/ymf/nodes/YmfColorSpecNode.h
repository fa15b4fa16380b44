#pragma once

#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfVersionedRegularNode.h"

#include <string>

namespace ymf {

// A colour specification stored in the file's "com.vemko.ColorSpecs".
class YmfColorSpecNode : public YmfVersionedRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

// The wavelengths of a spectral colour specification in older files.
class YmfSpectralSpecNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

} // namespace ymf
