#pragma once

#include "ymf/nodes/YmfRepresentationNode.h"

#include <string>

// BTF representations whose data are stored in chunks.

namespace ymf {

class YmfChunkedDataNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Other; }
    std::wstring displayName() const override;
};

class YmfBdiNode : public YmfChunkedDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

// Decorrelated full-matrix factorisation.
class YmfDfmfNode : public YmfChunkedDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override
    {
        return RepresentationKind::DecorrelatedFullMatrixFactorization;
    }
    bool defaultRepresentationClass(RepresentationClass& out) const override;
    std::wstring displayName() const override;
};

// Decorrelated per-view factorisation.
class YmfDpvfNode : public YmfChunkedDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override
    {
        return RepresentationKind::DecorrelatedPerViewFactorization;
    }
    bool defaultRepresentationClass(RepresentationClass& out) const override;
    std::wstring displayName() const override;
};

} // namespace ymf
