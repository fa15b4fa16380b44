#pragma once

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"

#include <string>

// The scanner set-up that a measurement was taken with: turn table,
// cameras, projectors and their projections, lights, response curves and
// regions of interest.

namespace ymf {

class YmfTurnTableNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfCameraNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfProjectorNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfPerspectiveProjectionNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfResponseCurveNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfRoiNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfLampNode : public YmfRegularNode
{
public:
    const std::string& getTypeName() const override = 0;
};

class YmfLEDNode : public YmfLampNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfLinearLightNode : public YmfLampNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

// Each bears "com.vemko.Enumeration<element>".
class YmfCameraEnumerationNode : public YmfEnumerationNode<YmfCameraNode, YmfBaseNode>
{
};

class YmfLEDEnumerationNode : public YmfEnumerationNode<YmfLEDNode, YmfBaseNode>
{
};

class YmfLinearLightEnumerationNode : public YmfEnumerationNode<YmfLinearLightNode, YmfBaseNode>
{
};

class YmfPerspectiveProjectionEnumerationNode : public YmfEnumerationNode<YmfPerspectiveProjectionNode, YmfBaseNode>
{
};

class YmfProjectorEnumerationNode : public YmfEnumerationNode<YmfProjectorNode, YmfBaseNode>
{
};

} // namespace ymf
