#pragma once

#include "ymf/nodes/YmfVersionedRegularNode.h"

#include <string>

// Descriptions of the instruments that took measurements, stored in the
// file's "com.vemko.DeviceSpecs".

namespace ymf {

class YmfDeviceSpecNode : public YmfVersionedRegularNode
{
public:
    // Only the element name of device-spec containers; no node bears it.
    static const std::string& typeName();
    const std::string& getTypeName() const override = 0;
};

class YmfZypDeviceSpecNode : public YmfDeviceSpecNode
{
public:
    static const std::string& typeName();
    const std::string& getTypeName() const override;
};

class YmfFixedGeometryDeviceSpecNode : public YmfDeviceSpecNode
{
public:
    const std::string& getTypeName() const override = 0;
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

} // namespace ymf
