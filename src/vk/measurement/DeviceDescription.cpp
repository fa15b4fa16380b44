/*
 * Gives instruments their common behaviour: telling whether two descriptions mean the same one,
 * handing geometries back unkept, and writing a description to an archive. isSameDevice compares
 * the identifying texts first and then the kind that deviceKindOf finds. Derived instruments
 * override the virtual methods to keep geometries or supply apertures.
 */
#include "vk/measurement/DeviceDescription.h"

#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/serialization/Values.h"

#include <stdexcept>
#include <typeinfo>

namespace vk::measurement {
namespace {

// The measuring library's own form of the preview geometry: a nullable
// geometry pointer. Nothing reads it back.
enum class DeviceKind
{
    SingleAngle,
    MultiAngle,
    Sphere,
    Other,
};

// Casts instead of comparing typeid, so a derived class counts as its base kind: a
// DV61DeviceDescription gives MultiAngle.
DeviceKind deviceKindOf(const DeviceDescription& device)
{
    if (dynamic_cast<const SingleAngleDeviceDescription*>(&device))
        return DeviceKind::SingleAngle;
    if (dynamic_cast<const MultiAngleDeviceDescription*>(&device))
        return DeviceKind::MultiAngle;
    if (dynamic_cast<const SphereDeviceDescription*>(&device))
        return DeviceKind::Sphere;
    return DeviceKind::Other;
}

void serializePreviewGeometry(vk::serialization::Archiver& archiver, const std::shared_ptr<const Geometry>& geometry)
{
    vk::serialization::write(archiver, geometry);
}

} // namespace

DeviceDescription::DeviceDescription(std::wstring name) : name(std::move(name)) {}

DeviceDescription::~DeviceDescription() = default;

bool DeviceDescription::isSameDevice(const DeviceDescription& other) const
{
    if (manufacturer != other.manufacturer || model != other.model || serialNumber != other.serialNumber)
        return false;
    const DeviceKind kind = deviceKindOf(*this);
    // Other lumps unrelated classes together, so there the exact class must match as well.
    return kind == deviceKindOf(other) && (kind != DeviceKind::Other || typeid(*this) == typeid(other));
}

std::shared_ptr<const Geometry> DeviceDescription::emplaceGeometry(std::shared_ptr<const Geometry> geometry)
{
    // Checked although nothing is kept here, so callers meet the same contract as with instruments
    // that do keep geometries.
    if (!geometry)
        throw std::invalid_argument("cannot add an empty geometry to an instrument");
    return geometry;
}

std::shared_ptr<const geometry::Aperture> DeviceDescription::createDefaultAperture(const std::wstring&) const
{
    return nullptr;
}

void DeviceDescription::archive(vk::serialization::Archiver& archiver) const
{
    // This order is the version 1 layout, so a reordered or added text would change the format.
    for (const std::wstring* text : {&name, &manufacturer, &model, &serialNumber, &calibrationStandard, &firmwareVersion})
        archiver.writeWString(*text);
    serializePreviewGeometry(archiver, previewGeometry);
}

} // namespace vk::measurement
