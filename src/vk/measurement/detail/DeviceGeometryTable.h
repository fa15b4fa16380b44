#pragma once

#include "vk/measurement/SpotGeometry.h"

#include <memory>
#include <string>

namespace vk::measurement {
class FixedGeometryDeviceDescription;
}

namespace vk::measurement::detail {

// The instruments whose geometry lists come from the device table.
enum class TableDevice { DVT44, QuikordXI, QuikordGO, HGTColvane, HGTOrvanox, Vardeen2Beta };

// Adds the device's spot geometries, then its image geometries of the given
// pixel size; geometries the description holds already are kept once.
void addTableGeometries(FixedGeometryDeviceDescription& description, TableDevice device, ImageSize imageSize = {});

// The geometry of that name, added to the description on its first lookup
// when the name is a multi-angle name in the instrument's plane ("r45as15",
// "r15as-15", the "r" optional): a spot geometry of that illumination and
// aspecular angle. Empty for other names and for angles that put the light
// or the view below the sample.
std::shared_ptr<const Geometry> multiAngleGeometryByName(FixedGeometryDeviceDescription& description,
                                                         const std::wstring& name);

} // namespace vk::measurement::detail
