#pragma once

#include "vk/measurement/SpotGeometry.h"

namespace vk::measurement {
class FixedGeometryDeviceDescription;
}

namespace vk::measurement::detail {

// The instruments whose geometry lists come from the device table.
enum class TableDevice { DVT44, QuikordXI, QuikordGO, HGTColvane, HGTOrvanox, Vardeen2Beta };

// Adds the device's spot geometries, then its image geometries of the given
// pixel size; geometries the description holds already are kept once.
void addTableGeometries(FixedGeometryDeviceDescription& description, TableDevice device, ImageSize imageSize = {});

} // namespace vk::measurement::detail
