#include "ymf/nodes/YmfRepresentationOperatorNodes.h"

namespace ymf {

bool YmfSvbrdfNode::defaultRepresentationClass(RepresentationClass& out) const
{
    out = RepresentationClass(RepresentationClass::SVBRDF);
    return true;
}

bool YmfCarpaintNode::defaultRepresentationClass(RepresentationClass& out) const
{
    out = RepresentationClass(RepresentationClass::CarPaint);
    return true;
}

} // namespace ymf
