#include "ymf/nodes/YmfChunkedDataNode.h"

namespace ymf {

std::wstring YmfChunkedDataNode::displayName() const
{
    return L"BTF";
}

bool YmfDfmfNode::defaultRepresentationClass(RepresentationClass& out) const
{
    out = RepresentationClass(RepresentationClass::FactorizedBTF);
    return true;
}

std::wstring YmfDfmfNode::displayName() const
{
    return L"BTF [Full Matrix Factorization]";
}

bool YmfDpvfNode::defaultRepresentationClass(RepresentationClass& out) const
{
    out = RepresentationClass(RepresentationClass::FactorizedBTF);
    return true;
}

std::wstring YmfDpvfNode::displayName() const
{
    return L"BTF [Per View Factorization]";
}

} // namespace ymf
