/*
 * Moves lists of shared measurement pointers into and out of an archive, with the read going
 * through a temporary vector of not-null pointers.
 */
#include "postprocessing/detail/MeasurementList.h"

#include "vk/measurement/Measurement.h"
#include "vk/serialization/Values.h"

namespace Libraries::Devices::Postprocessing::detail {

void writeMeasurements(vk::serialization::Archiver& archiver, const MeasurementList& measurements)
{
    vk::serialization::write(archiver, measurements);
}

void readMeasurements(vk::serialization::Unarchiver& unarchiver, MeasurementList& measurements)
{
    std::vector<vk::not_null<std::shared_ptr<vk::measurement::Measurement>>> read;
    vk::serialization::read(unarchiver, read);
    MeasurementList list;
    list.reserve(read.size());
    for (auto& measurement : read)
        list.push_back(std::move(measurement).pointer());
    // Assigned last, so a read that throws leaves the caller's list as it was.
    measurements = std::move(list);
}

} // namespace Libraries::Devices::Postprocessing::detail
