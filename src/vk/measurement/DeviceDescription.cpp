#include "vk/measurement/DeviceDescription.h"

#include "vk/measurement/Geometry.h"
#include "vk/serialization/Values.h"

namespace vk::measurement {
namespace {

// The measuring library's own form of the preview geometry: a nullable
// geometry pointer. Nothing reads it back.
void serializePreviewGeometry(vk::serialization::Archiver& archiver, const std::shared_ptr<const Geometry>& geometry)
{
    vk::serialization::write(archiver, geometry);
}

} // namespace

DeviceDescription::DeviceDescription(std::wstring name) : name(std::move(name)) {}

DeviceDescription::~DeviceDescription() = default;

void DeviceDescription::archive(vk::serialization::Archiver& archiver) const
{
    for (const std::wstring* text : {&name, &manufacturer, &model, &serialNumber, &calibrationStandard, &firmwareVersion})
        archiver.writeWString(*text);
    serializePreviewGeometry(archiver, previewGeometry);
}

} // namespace vk::measurement
