#pragma once

#include "ymf/nodes/YmfRepresentationNode.h"

#include <string>

// Representations that hold measured or tabulated data of their own.

namespace ymf {

class YmfTabulatedBrdfNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::TabulatedBrdf; }
};

class YmfFlakesBtfNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::FlakesBtf; }
};

class YmfCarpaintFlakesNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Other; }
};

// Stored as "com.vemko.Volumetric".
class YmfVolumetricRepresentationNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Volumetric; }
    bool defaultRepresentationClass(RepresentationClass& out) const override;
};

class YmfSparseRepresentationNode : public YmfRepresentationNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Other; }
};

} // namespace ymf
