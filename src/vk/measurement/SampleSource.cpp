#include "vk/measurement/SampleSource.h"

namespace vk::measurement::geometry {

SampleSource::~SampleSource() = default;

} // namespace vk::measurement::geometry
