#pragma once

#include "ymf/nodes/YmfResourceNode.h"

#include <string>

// Resources that hold their values themselves: sampled data in a "Data"
// dataset (plain, image, compressed) and uniform values and colours.

namespace ymf {

class YmfDataNode : public YmfResourceNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool isSpatial() const override { return true; }
    ResourceKind resourceKind() const override { return ResourceKind::Data; }
};

class YmfImageNode : public YmfDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfJp2kCompressedDataNode : public YmfDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfPcaCompressedDataNode : public YmfDataNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfUniformNode : public YmfResourceNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    bool isSpatial() const override { return false; }
    ResourceKind resourceKind() const override { return ResourceKind::Uniform; }
};

class YmfColorNode : public YmfResourceNode
{
public:
    const std::string& getTypeName() const override = 0;
    bool isSpatial() const override { return false; }
};

class YmfSpectrumNode : public YmfColorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    ResourceKind resourceKind() const override { return ResourceKind::Spectrum; }
};

class YmfTrichromaticColorNode : public YmfColorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    ResourceKind resourceKind() const override { return ResourceKind::TrichromaticColor; }
};

} // namespace ymf
