#pragma once

#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfVersionedRegularNode.h"

#include <cstdint>
#include <string>

// Measurements, their samples and the geometries and apertures of the
// instruments that took them. All carry a format version of their own; the
// measurement storage stores each node's requiredFileVersion as its
// "Version" after filling it.

namespace ymf {

class YmfAuxiliaryDataNode;
class YmfResourceLookupOperatorNode;
class YmfSpectrumNode;
class YmfMeasurementSampleNode;

using YmfMeasurementSampleEnumerationNode = YmfEnumerationNode<YmfMeasurementSampleNode, YmfBaseNode>;

class YmfMeasurementNode : public YmfVersionedRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;

    // "com.vemko.MeasurementSamples".
    YmfMeasurementSampleEnumerationNode* getSamples(bool create);
    // Writes "datetime" from 100-nanosecond ticks since 1970-01-01 UTC, cut
    // to whole seconds. Times before 1970 or after the year 3000 are not
    // written. False when nothing was written.
    bool setDateTime(std::int64_t ticks);
    // 1.8.0, raised to the version of every sample.
    YmfVersion requiredFileVersion();
};

class YmfMeasurementGeometryNode : public YmfVersionedRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;

    // With `create`, first marks the illumination as given by its spectrum
    // ("StandardIllumination"), on every call.
    YmfSpectrumNode* getIlluminationSpectrum(bool create);
    YmfSpectrumNode* findIlluminationSpectrum();
    // By name, whatever the child's class.
    bool hasIlluminationSpectrum() const;
    // 1.0.0, raised to the versions of "Emitter", "Pickup" and "Aperture".
    YmfVersion requiredFileVersion();
};

class YmfEmitterGeometryNode : public YmfVersionedRegularNode
{
public:
    const std::string& getTypeName() const override = 0;
    virtual YmfVersion requiredFileVersion();
};

class YmfAnnularLightNode : public YmfEmitterGeometryNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfDirectionalLightNode : public YmfEmitterGeometryNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfSphereGeometryNode : public YmfEmitterGeometryNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfPickupGeometryNode : public YmfVersionedRegularNode
{
public:
    const std::string& getTypeName() const override = 0;
    virtual YmfVersion requiredFileVersion();
};

class YmfOrthographicViewNode : public YmfPickupGeometryNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfMeasurementApertureNode : public YmfVersionedRegularNode
{
public:
    const std::string& getTypeName() const override = 0;
    virtual YmfVersion requiredFileVersion();
};

class YmfDiscApertureNode : public YmfMeasurementApertureNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfRectangularApertureNode : public YmfMeasurementApertureNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfMeasurementSampleNode : public YmfVersionedRegularNode
{
public:
    // Only the element name of sample enumerations; no node bears it.
    static const std::string& typeName();
    const std::string& getTypeName() const override = 0;

    // "Value": the lookup operator that names the resources of the values.
    YmfResourceLookupOperatorNode* getValue(bool create);
    YmfAuxiliaryDataNode* getAuxiliaryData(bool create);
    // 1.8.0, raised to the version of the geometry that "Geometry" links
    // and to that of the colour specification of the values.
    virtual YmfVersion requiredFileVersion();
};

class YmfReflectanceSampleNode : public YmfMeasurementSampleNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfTransmittanceSampleNode : public YmfMeasurementSampleNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

// The stored version of a versioned node, else the version its content
// requires.
template <class VersionedNode>
YmfVersion effectiveVersion(VersionedNode& node)
{
    return node.hasVersion() ? node.getVersion() : node.requiredFileVersion();
}

} // namespace ymf
