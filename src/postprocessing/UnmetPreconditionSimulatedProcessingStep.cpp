/*
 * Provides a step whose precondition check throws unconditionally, whatever its settings hold. It
 * adds no state of its own, so copying and archiving only have to carry the base class part.
 */
#include "postprocessing/UnmetPreconditionSimulatedProcessingStep.h"

#include "basics/InternalException.h"
#include "vk/serialization/Values.h"

namespace Libraries::Devices::Postprocessing {

void UnmetPreconditionSimulatedProcessingStep::checkPreconditions() const
{
    throw Basics::Exceptions::InternalException(L"Simulated precondition failed");
}

// Returns this one label without asking the base class, so nothing described there is included.
std::vector<vk::LocalizableString> UnmetPreconditionSimulatedProcessingStep::describeSettings() const
{
    return {vk::LocalizableString("Fail on Precondition",
                                  "Libraries::Devices::Postprocessing::UnmetPreconditionSimulatedProcessingStep")};
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>
UnmetPreconditionSimulatedProcessingStep::clone() const
{
    return std::make_shared<UnmetPreconditionSimulatedProcessingStep>(*this);
}

void UnmetPreconditionSimulatedProcessingStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FailingSimulatedProcessingStep&>(*this));
}

// The version goes unused because the content is the base part alone, read back exactly as archive
// wrote it.
void UnmetPreconditionSimulatedProcessingStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<FailingSimulatedProcessingStep&>(*this));
}

} // namespace Libraries::Devices::Postprocessing
