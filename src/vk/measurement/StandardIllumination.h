#pragma once

#include "vk/base/SmartEnum.h"
#include "vk/serialization/ObjectArchiving.h"

namespace vk::measurement {

// The standard illuminations of measuring instruments. A default-constructed
// value is the default illumination; a name the program does not know
// becomes a value of index 8.
struct StandardIlluminationBase
{
    enum value_type { M0, M1, M2, M3, Flash, LED, Ambient, Custom };
    static const char* const names[8];
};

using StandardIllumination = vk::SmartEnum<StandardIlluminationBase>;

} // namespace vk::measurement

// Archived by its name, version 2. Only written.
template <>
struct vk::serialization::ObjectArchiving<vk::measurement::StandardIllumination>
{
    static constexpr std::int32_t version = 2;
    static void write(Archiver& archiver, const vk::measurement::StandardIllumination& illumination);
};
