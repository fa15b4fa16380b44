#pragma once

#include "ymf/nodes/YmfRepresentationNode.h"

#include <string>

// Representations that combine their operands ("com.vemko.Operands") or
// filter one input, and the two model families built on the summation: the
// SVBRDF and the car paint.

namespace ymf {

class YmfRepresentationOperatorNode : public YmfRepresentationNode
{
public:
    const std::string& getTypeName() const override = 0;
};

class YmfSummationOperatorNode : public YmfRepresentationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::AdditionOperator; }
};

class YmfMultiplicationOperatorNode : public YmfRepresentationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::MultiplicationOperator; }
};

// Stored as "com.vemko.YmfSubtractionOperator": unlike its sister operators
// the word keeps the format's prefix, and files carry it so.
class YmfSubtractionOperatorNode : public YmfRepresentationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::SubtractionOperator; }
};

class YmfDivisionOperatorNode : public YmfRepresentationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::DivisionOperator; }
};

class YmfLayeringOperatorNode : public YmfRepresentationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::LayeringOperator; }
};

class YmfSvbrdfNode : public YmfSummationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::Svbrdf; }
    bool defaultRepresentationClass(RepresentationClass& out) const override;
};

class YmfCarpaintNode : public YmfSummationOperatorNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::CarPaint; }
    bool defaultRepresentationClass(RepresentationClass& out) const override;
};

class YmfRepresentationFilterNode : public YmfRepresentationNode
{
public:
    const std::string& getTypeName() const override = 0;
};

class YmfClearCoatFilterNode : public YmfRepresentationFilterNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::ClearCoatFilter; }
};

class YmfTransparencyFilterNode : public YmfRepresentationFilterNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::TransparencyFilter; }
};

class YmfDisplacementFilterNode : public YmfRepresentationFilterNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
    RepresentationKind representationKind() const override { return RepresentationKind::DisplacementFilter; }
};

} // namespace ymf
