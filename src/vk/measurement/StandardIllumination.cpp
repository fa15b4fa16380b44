/*
 * Defines the illumination names and writes an illumination to an archive as text, not as a
 * number.
 */
#include "vk/measurement/StandardIllumination.h"

#include "vk/serialization/Archiver.h"

namespace vk::measurement {

// Entry order must match value_type: Flash is 4, Custom is 7.
const char* const StandardIlluminationBase::names[8] = {"M0", "M1", "M2", "M3", "Flash", "LED", "Ambient", "Custom"};

} // namespace vk::measurement

namespace vk::serialization {

void ObjectArchiving<vk::measurement::StandardIllumination>::write(
    Archiver& archiver, const vk::measurement::StandardIllumination& illumination)
{
    archiver.writeWString(illumination.wstring());
}

} // namespace vk::serialization
