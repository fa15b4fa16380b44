#pragma once

#include "vk/serialization/Forward.h"

#include <memory>
#include <vector>

namespace vk::measurement {
class Measurement;
}

namespace Libraries::Devices::Postprocessing::detail {

using MeasurementList = std::vector<std::shared_ptr<vk::measurement::Measurement>>;

// The measurement lists of the step payloads: written as they are (an empty
// entry is not checked), read as not-null pointers, so an empty entry in the
// stream fails the read.
void writeMeasurements(vk::serialization::Archiver& archiver, const MeasurementList& measurements);
void readMeasurements(vk::serialization::Unarchiver& unarchiver, MeasurementList& measurements);

} // namespace Libraries::Devices::Postprocessing::detail
