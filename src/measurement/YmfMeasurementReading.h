#pragma once

#include "ymf/core/YmfVersion.h"

#include <memory>
#include <string>
#include <vector>

namespace vk::measurement {
class DeviceDescription;
class Geometry;
} // namespace vk::measurement

namespace ymf {

class YmfBaseNode;
class YmfDeviceSpecNode;
class YmfMeasurementNode;
class YmfMeasurementGeometryNode;

// The summary of a stored measurement; its samples are not read back.
struct MeasurementInfo
{
    std::wstring name;
    YmfVersion version{1, 0, 0};
    // Manufacturer and model of the linked device specification.
    std::wstring instrument;
};

MeasurementInfo readNameAndInstrument(YmfMeasurementNode& node);

// The highest versions the readers understand (1.8.0).
YmfVersion deviceSpecReaderVersion();
YmfVersion geometryReaderVersion();

struct GeometryList
{
    std::vector<std::shared_ptr<const vk::measurement::Geometry>> geometries;
    std::shared_ptr<const vk::measurement::Geometry> preview;
};

// Reads stored device specifications and geometries back into the
// measurement model. Reads never change the file; every failure is a
// std::runtime_error with a short text.
class MeasurementNodeReader
{
public:
    explicit MeasurementNodeReader(YmfVersion supportedVersion) noexcept : supportedVersion(supportedVersion) {}

    std::shared_ptr<vk::measurement::DeviceDescription> readDeviceSpec(YmfBaseNode& node);
    // The first child of the collection that describes the same device, or
    // null.
    YmfBaseNode* findEqualDeviceSpec(YmfBaseNode& collection, const vk::measurement::DeviceDescription& description);
    std::shared_ptr<vk::measurement::Geometry> readGeometry(YmfBaseNode& node);
    YmfBaseNode* findEqualGeometry(YmfBaseNode& collection, const vk::measurement::Geometry& geometry);
    GeometryList readGeometries(YmfBaseNode& collection, const YmfBaseNode* previewNode);

private:
    YmfBaseNode* node = nullptr;
    YmfVersion supportedVersion;
};

// Exactly `count` elements as doubles; datasets tagged "half" are widened.
bool readDoublesAcceptingHalf(const YmfBaseNode& node, const std::string& name, double* buffer, std::size_t count);

} // namespace ymf
