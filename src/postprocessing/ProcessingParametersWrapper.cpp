/*
 * Writes a post-processing job's parameters to an archive, reads them back, and supplies the
 * strategy that handles them through their protocol base class. archive and unarchive mirror each
 * other: base, name, steps, folder. That order is the stored format, so a change to one needs the
 * same change in the other.
 */
#include "postprocessing/ProcessingParametersWrapper.h"

#include "postprocessing/ProcessingStep.h"
#include "vk/base/not_null.h"
#include "vk/serialization/PolymorphicArchiving.h"
#include "vk/serialization/Values.h"

#include <tuple>
#include <utility>

namespace Libraries::Devices::Postprocessing::Distributed {
namespace {

using KELMIRO::measurement::postprocessing::ProcessingStep;

} // namespace

ProcessingParametersWrapper::ProcessingParametersWrapper() = default;

ProcessingParametersWrapper::~ProcessingParametersWrapper() = default;

void ProcessingParametersWrapper::archive(vk::serialization::Archiver& archiver) const
{
    // The cast selects the base class, which is stored as a nested object with its own version and
    // size.
    vk::serialization::write(archiver, static_cast<const Distribution::Protocol::ProcessingParameters&>(*this));
    vk::serialization::write(archiver, jobName);
    vk::serialization::write(archiver, steps);
    vk::serialization::write(archiver, outputDirectory);
}

void ProcessingParametersWrapper::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<Distribution::Protocol::ProcessingParameters&>(*this));
    vk::serialization::read(unarchiver, jobName);
    // A job never holds an empty step; the run dereferences every entry.
    auto stored = vk::serialization::read<std::vector<vk::not_null<std::shared_ptr<ProcessingStep>>>>(unarchiver);
    // The steps are replaced, not appended. Since the whole list has been read by now, a refused
    // null step leaves the old steps in place, although the name is already overwritten.
    steps.clear();
    steps.reserve(stored.size());
    for (auto& step : stored)
        steps.push_back(std::move(step).pointer());
    vk::serialization::read(unarchiver, outputDirectory);
}

std::shared_ptr<vk::serialization::ArchivingStrategy> makeProcessingParametersArchiving()
{
    return std::make_shared<vk::serialization::PolymorphicArchiving<Distribution::Protocol::ProcessingParameters,
                                                                    std::tuple<ProcessingParametersWrapper>>>();
}

} // namespace Libraries::Devices::Postprocessing::Distributed
