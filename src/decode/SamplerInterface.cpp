/*
 * Gives the sampler interface's virtual destructor its one definition and takes the registry names
 * from the sampler node types, so a name always equals its node's type name.
 */
#include "decode/SamplerInterface.h"

#include "ymf/nodes/YmfSamplerNodes.h"

namespace ymf::decoding::v1_9::detail {

SamplerInterface::~SamplerInterface() = default;

} // namespace ymf::decoding::v1_9::detail

namespace KELMIRO::decode {

const std::string& factorizedSamplerName()
{
    return ymf::YmfFactorizedSamplerNode::typeName();
}

const std::string& wardSamplerName()
{
    return ymf::YmfWardSamplerNode::typeName();
}

const std::string& ggxSamplerName()
{
    return ymf::YmfGGXSamplerNode::typeName();
}

} // namespace KELMIRO::decode
