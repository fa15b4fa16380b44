/*
 * Forwards model and serial number to the multi-angle base under a fixed manufacturer and adds no
 * geometries.
 */
#include "vk/measurement/Kr4xDeviceDescription.h"

namespace vk::measurement {

Kr4xDeviceDescription::Kr4xDeviceDescription(std::wstring model, std::wstring serialNumber)
    : MultiAngleDeviceDescription(L"Vemko", std::move(model), std::move(serialNumber))
{
}

Kr4xDeviceDescription::~Kr4xDeviceDescription() = default;

} // namespace vk::measurement
