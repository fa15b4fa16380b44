#include "ymf/nodes/YmfDataRepresentationNodes.h"

namespace ymf {

bool YmfVolumetricRepresentationNode::defaultRepresentationClass(RepresentationClass& out) const
{
    out = RepresentationClass(RepresentationClass::Volumetric);
    return true;
}

} // namespace ymf
