#pragma once

#include "vk/base/SmartEnum.h"

namespace vk::measurement {

// Geometries that a standard defines. A default-constructed value means
// none; a name the program does not know becomes a value of its own.
struct StandardGeometryBase
{
    enum value_type { Gloss };
    static const char* const names[1];
};

using StandardGeometry = vk::SmartEnum<StandardGeometryBase>;

} // namespace vk::measurement
