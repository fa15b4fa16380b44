#pragma once

#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfVersionedRegularNode.h"

#include <string>

// Descriptions of the instruments that took measurements, stored in the
// file's "com.vemko.DeviceSpecs".

namespace ymf {

class YmfMeasurementGeometryNode;
class YmfCameraEnumerationNode;
class YmfProjectorEnumerationNode;
class YmfLEDEnumerationNode;
class YmfLinearLightEnumerationNode;

using YmfMeasurementGeometryCollectionNode = YmfCollectionNode<YmfMeasurementGeometryNode, YmfBaseNode>;

class YmfDeviceSpecNode : public YmfVersionedRegularNode
{
public:
    // Only the element name of device-spec containers; no node bears it.
    static const std::string& typeName();
    const std::string& getTypeName() const override = 0;

    // The lowest file version that can hold the node's content.
    virtual YmfVersion requiredFileVersion() = 0;
};

// The appearance scanner: cameras, projectors and lamps.
class YmfZypDeviceSpecNode : public YmfDeviceSpecNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;

    YmfCameraEnumerationNode* getCameras(bool create);
    YmfProjectorEnumerationNode* getProjectors(bool create);
    // Both inside the plain child "com.vemko.Lamps".
    YmfLEDEnumerationNode* getLEDs(bool create);
    YmfLinearLightEnumerationNode* getLinearLights(bool create);

    // 1.100.0: no released format version describes a scanner, so this
    // version is kept on the node and never raises the file's own version.
    YmfVersion requiredFileVersion() override;
};

// An instrument with a fixed set of measurement geometries.
class YmfFixedGeometryDeviceSpecNode : public YmfDeviceSpecNode
{
public:
    const std::string& getTypeName() const override = 0;

    // "com.vemko.Geometries", the geometries by name.
    YmfMeasurementGeometryCollectionNode* getGeometries(bool create);
    YmfMeasurementGeometryCollectionNode* findGeometries();

    // 1.8.0, raised to the version of every geometry.
    YmfVersion requiredFileVersion() override;
};

class YmfSingleAngleDeviceSpecNode : public YmfFixedGeometryDeviceSpecNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfMultiAngleDeviceSpecNode : public YmfFixedGeometryDeviceSpecNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfSphereGeometryDeviceSpecNode : public YmfFixedGeometryDeviceSpecNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

// The camera enumeration of a node (in practice a scanner), never created.
YmfCameraEnumerationNode* findCameras(YmfBaseNode* node);
// The LED enumeration inside a node's "com.vemko.Lamps", never created.
YmfLEDEnumerationNode* findLEDs(YmfBaseNode* node);

} // namespace ymf
