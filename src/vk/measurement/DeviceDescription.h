#pragma once

#include "vk/serialization/ObjectArchiving.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vk::measurement {

class Geometry;

namespace geometry {
class Aperture;
} // namespace geometry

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
    // The version of the instrument's software kit that took the measurement;
    // empty when unknown. Not archived.
    const std::wstring& getSDKVersion() const noexcept { return sdkVersion; }

    void setName(std::wstring text) { name = std::move(text); }
    void setManufacturer(std::wstring text) { manufacturer = std::move(text); }
    void setModel(std::wstring text) { model = std::move(text); }
    void setSerialNumber(std::wstring text) { serialNumber = std::move(text); }
    void setCalibrationStandard(std::wstring text) { calibrationStandard = std::move(text); }
    void setFirmwareVersion(std::wstring text) { firmwareVersion = std::move(text); }
    void setSDKVersion(std::wstring text) { sdkVersion = std::move(text); }

    // The same instrument: the same manufacturer, model and serial number and
    // the same kind (single-angle, multi-angle, sphere, or else the same
    // class), so a description read back from a file, which knows only the
    // kind, matches the maker's instrument it was written from. Geometries
    // do not count.
    bool isSameDevice(const DeviceDescription& other) const;

    // The geometry this instrument keeps for `geometry`: an equal one it holds
    // already (isSameGeometry), or `geometry` itself after it was added. An
    // instrument that keeps no geometries returns `geometry`. Throws
    // std::invalid_argument for an empty pointer.
    virtual std::shared_ptr<const Geometry> emplaceGeometry(std::shared_ptr<const Geometry> geometry);

    // The aperture this instrument measures with when a file names the
    // aperture only by `name` (may be empty); empty when it has none.
    virtual std::shared_ptr<const geometry::Aperture> createDefaultAperture(const std::wstring& name) const;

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
    std::wstring sdkVersion;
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
