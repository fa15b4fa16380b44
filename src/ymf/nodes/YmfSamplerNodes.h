#pragma once

#include "ymf/core/YmfRegularNode.h"

#include <string>

// Importance-sampling data of a representation ("com.vemko.Sampler") and
// the hemisphere look-up tables that samplers and decoders use.

namespace ymf {

class YmfAbstractSamplerNode : public YmfRegularNode
{
public:
    const std::string& getTypeName() const override = 0;
};

class YmfFactorizedSamplerNode : public YmfAbstractSamplerNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfWardSamplerNode : public YmfAbstractSamplerNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

// Its name keys the decoders' GGX sampler; no node of it is ever made, so
// the factory does not register it.
class YmfGGXSamplerNode : public YmfAbstractSamplerNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfHemisphereLUTNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

} // namespace ymf
