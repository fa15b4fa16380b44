#pragma once

#include "measurement/PendingNode.h"
#include "vk/base/SmartEnum.h"

#include <string>

namespace vk::measurement {
class DeviceDescription;
class Geometry;
namespace geometry {
class Aperture;
} // namespace geometry
} // namespace vk::measurement

namespace ymf {

class YmfBaseNode;
class YmfDeviceSpecNode;
class YmfMeasurementGeometryNode;
class YmfMeasurementApertureNode;

// How the integrating sphere of a sphere emitter lights the sample.
struct SphereGeometryKindBase
{
    enum value_type { Diffuse, SpecularExcluded, SpecularIncluded };
    static const char* const names[3];
};
using SphereGeometryKind = vk::SmartEnum<SphereGeometryKindBase>;

// Writes an instrument into the file's "com.vemko.DeviceSpecs", with all its
// geometries and its preview geometry.
class DeviceSpecWriter
{
public:
    DeviceSpecWriter(YmfBaseNode* collection, const vk::measurement::DeviceDescription& description) noexcept
        : collection(collection), description(description)
    {
    }

    // The new device specification, still pending so that the caller can
    // roll it back; a failure removes it before the error leaves.
    static void write(PendingNode& out, YmfBaseNode* collection,
                      const vk::measurement::DeviceDescription& description);

    void createNode(PendingNode& out) const;
    // "manufacturer.model.serial", escaped and unique in the collection.
    std::string nodeName() const;
    void writeGeometries(YmfDeviceSpecNode& node) const;

private:
    YmfBaseNode* collection;
    const vk::measurement::DeviceDescription& description;
};

// Writes one measurement geometry into a "com.vemko.Geometries" collection.
class GeometryWriter
{
public:
    GeometryWriter(YmfBaseNode* collection, const vk::measurement::Geometry& geometry) noexcept
        : collection(collection), geometry(geometry)
    {
    }

    static YmfMeasurementGeometryNode* write(YmfBaseNode* collection, const vk::measurement::Geometry& geometry);
    // As write, but the node stays pending for the caller.
    static void writePending(PendingNode& out, YmfBaseNode* collection, const vk::measurement::Geometry& geometry);

    std::string nodeName() const;
    // Pickup, emitter and aperture; false for a kind of geometry it does not
    // know.
    bool writeParts(YmfMeasurementGeometryNode& node) const;
    // Name, pixel grid, illumination and standard geometry.
    void writeProperties(YmfMeasurementGeometryNode& node) const;

private:
    YmfBaseNode* collection;
    const vk::measurement::Geometry& geometry;
};

void createMeasurementGeometryNode(PendingNode& out, YmfBaseNode* collection, const std::string& name);
YmfMeasurementApertureNode* writeAperture(const vk::measurement::geometry::Aperture* aperture,
                                          YmfMeasurementGeometryNode& node);

} // namespace ymf
