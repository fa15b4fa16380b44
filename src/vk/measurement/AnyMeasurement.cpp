/*
 * Gives measurements an empty archive payload: nothing is written, and nothing read for any
 * version.
 */
#include "vk/measurement/AnyMeasurement.h"

namespace vk::measurement {

AnyMeasurement::~AnyMeasurement() = default;

void AnyMeasurement::archive(vk::serialization::Archiver&) const {}

void AnyMeasurement::unarchive(vk::serialization::Unarchiver&, std::int32_t) {}

} // namespace vk::measurement
