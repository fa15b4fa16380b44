#pragma once

#include "vk/measurement/FixedGeometryDeviceDescription.h"

#include <string>

namespace vk::measurement {

// The maker's Kr4x multi-angle spectrophotometers; the model text names the
// family member.
class Kr4xDeviceDescription : public MultiAngleDeviceDescription
{
public:
    explicit Kr4xDeviceDescription(std::wstring model, std::wstring serialNumber = {});
    ~Kr4xDeviceDescription() override;
};

} // namespace vk::measurement
