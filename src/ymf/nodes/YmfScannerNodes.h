#pragma once

#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

// The scanner set-up that a measurement was taken with: turn table,
// cameras, projectors and their projections, lights, response curves and
// regions of interest.

namespace ymf {

class YmfResponseCurveNode;
class YmfSpectrumArrayNode;

using YmfResponseCurveEnumerationNode = YmfEnumerationNode<YmfResponseCurveNode, YmfBaseNode>;

class YmfTurnTableNode : public YmfRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfCameraNode : public YmfRegularNode
{
public:
    // Nine values each, row-major 3 x 3.
    using ColorMatrices = std::map<std::string, std::array<float, 9>>;

    static const std::string& typeName();
    const std::string& getTypeName() const override;

    YmfResponseCurveEnumerationNode* getResponseCurves(bool create);
    // "com.vemko.SpectralResponse": the responses of the camera's channels.
    YmfSpectrumArrayNode* getSpectralResponse(bool create);
    // Replaces every matrix in "com.vemko.ColorMatrices" by the given ones,
    // each under its name escaped as a node name (one dataset of that node,
    // whatever separators the name holds). False when they were not all
    // stored.
    bool setColorMatrices(const ColorMatrices& matrices);
    // Takes an inclusive rectangle; "Roi" stores right and bottom exclusive.
    // False when it was not stored, also when right or bottom is the largest
    // integer, whose exclusive bound has no 32-bit form.
    bool setRoi(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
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

// The "com.vemko.SpectralResponse" of a camera or a spectral colour
// specification, never created.
YmfSpectrumArrayNode* findSpectralResponse(YmfBaseNode* node);

} // namespace ymf
