#pragma once

#include "ymf/nodes/YmfVersionedRegularNode.h"

#include <string>

// Measurements, their samples and the geometries and apertures of the
// instruments that took them. All carry a format version of their own.

namespace ymf {

class YmfMeasurementNode : public YmfVersionedRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfMeasurementGeometryNode : public YmfVersionedRegularNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfEmitterGeometryNode : public YmfVersionedRegularNode
{
public:
    const std::string& getTypeName() const override = 0;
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

} // namespace ymf
