#pragma once

#include "vk/serialization/ObjectArchiving.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vk::measurement {

class Geometry;

// The instrument that took a measurement. The kinds of instrument
// (fixed-geometry, single-angle, multi-angle, sphere and the maker's
// instruments) derive from it.
class DeviceDescription
{
public:
    DeviceDescription() = default;
    explicit DeviceDescription(std::wstring name);
    virtual ~DeviceDescription();

    const std::wstring& getName() const noexcept { return name; }
    const std::wstring& getManufacturer() const noexcept { return manufacturer; }
    const std::wstring& getModel() const noexcept { return model; }
    const std::wstring& getSerialNumber() const noexcept { return serialNumber; }
    const std::wstring& getCalibrationStandard() const noexcept { return calibrationStandard; }
    const std::wstring& getFirmwareVersion() const noexcept { return firmwareVersion; }

    void setName(std::wstring text) { name = std::move(text); }
    void setManufacturer(std::wstring text) { manufacturer = std::move(text); }
    void setModel(std::wstring text) { model = std::move(text); }
    void setSerialNumber(std::wstring text) { serialNumber = std::move(text); }
    void setCalibrationStandard(std::wstring text) { calibrationStandard = std::move(text); }
    void setFirmwareVersion(std::wstring text) { firmwareVersion = std::move(text); }

    // The geometry an instrument previews with; may be empty.
    const std::shared_ptr<const Geometry>& getPreviewGeometry() const noexcept { return previewGeometry; }
    void setPreviewGeometry(std::shared_ptr<const Geometry> geometry) { previewGeometry = std::move(geometry); }

    // Version 1: the six texts in member order, then the preview geometry.
    // Only written: an instrument cannot be created for reading.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;

protected:
    DeviceDescription(const DeviceDescription&) = default;
    DeviceDescription& operator=(const DeviceDescription&) = default;

private:
    std::wstring name;
    std::wstring manufacturer;
    std::wstring model;
    std::wstring serialNumber;
    std::wstring calibrationStandard;
    std::wstring firmwareVersion;
    std::shared_ptr<const Geometry> previewGeometry;
};

} // namespace vk::measurement

template <>
struct vk::serialization::ObjectSize<vk::measurement::DeviceDescription>
    : std::integral_constant<std::uint64_t, 216>
{
};

template <>
struct vk::serialization::ObjectCreation<vk::measurement::DeviceDescription>
{
    static constexpr bool creatable = false;
};
