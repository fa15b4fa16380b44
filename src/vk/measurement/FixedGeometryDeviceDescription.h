#pragma once

#include "vk/measurement/DeviceDescription.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vk::measurement {

// An instrument that measures with a fixed list of geometries, in the order
// they were added.
class FixedGeometryDeviceDescription : public DeviceDescription
{
public:
    using GeometryList = std::vector<std::shared_ptr<const Geometry>>;

    ~FixedGeometryDeviceDescription() override;

    const GeometryList& getGeometries() const noexcept { return geometries; }
    // The first geometry of that name; empty when there is none. Instruments
    // that know their geometries by a naming rule add the geometry a name
    // describes on its first lookup, hence not const.
    virtual std::shared_ptr<const Geometry> getGeometry(const std::wstring& name);

    std::shared_ptr<const Geometry> emplaceGeometry(std::shared_ptr<const Geometry> geometry) override;

protected:
    // The name is the manufacturer and the model joined by a blank (either
    // alone when the other is empty).
    FixedGeometryDeviceDescription(std::wstring manufacturer, std::wstring model, std::wstring serialNumber);
    FixedGeometryDeviceDescription(const FixedGeometryDeviceDescription&) = default;

private:
    GeometryList geometries;
    // Lookups by name come once per sample read from a file.
    std::unordered_map<std::wstring, std::shared_ptr<const Geometry>> geometriesByName;
};

// A single-angle spectrophotometer (one geometry, or a few of one kind).
class SingleAngleDeviceDescription : public FixedGeometryDeviceDescription
{
public:
    explicit SingleAngleDeviceDescription(std::wstring manufacturer = {}, std::wstring model = {},
                                          std::wstring serialNumber = {});
    ~SingleAngleDeviceDescription() override;
};

// A multi-angle spectrophotometer.
class MultiAngleDeviceDescription : public FixedGeometryDeviceDescription
{
public:
    explicit MultiAngleDeviceDescription(std::wstring manufacturer = {}, std::wstring model = {},
                                         std::wstring serialNumber = {});
    ~MultiAngleDeviceDescription() override;
};

} // namespace vk::measurement
