/*
 * Defines the name table, whose entries must follow value_type's order.
 */
#include "vk/measurement/StandardGeometry.h"

namespace vk::measurement {

const char* const StandardGeometryBase::names[1] = {"Gloss"};

} // namespace vk::measurement
