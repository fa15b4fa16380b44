/*
 * Gives a simulated step a failing end: simulateFailure() throws an InternalException, while the
 * waiting is left to the base class. It adds no data of its own, so cloning, writing and reading
 * only have the base part to carry.
 */
#include "postprocessing/FailingSimulatedProcessingStep.h"

#include "basics/InternalException.h"
#include "vk/serialization/Values.h"

namespace Libraries::Devices::Postprocessing {

std::vector<vk::LocalizableString> FailingSimulatedProcessingStep::describeSettings() const
{
    // Both texts use this class as their translation context, so renaming it here separates them
    // from existing translations.
    constexpr const char* context = "Libraries::Devices::Postprocessing::FailingSimulatedProcessingStep";
    return {vk::LocalizableString("Wait", context), vk::LocalizableString("Fail during Processing", context)};
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> FailingSimulatedProcessingStep::clone() const
{
    return std::make_shared<FailingSimulatedProcessingStep>(*this);
}

void FailingSimulatedProcessingStep::simulateFailure() const
{
    throw Basics::Exceptions::InternalException(L"Simulated processing step failed");
}

void FailingSimulatedProcessingStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const SimulatedProcessingStep&>(*this));
}

void FailingSimulatedProcessingStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    // The version is ignored because the layout is the base part alone.
    vk::serialization::read(unarchiver, static_cast<SimulatedProcessingStep&>(*this));
}

} // namespace Libraries::Devices::Postprocessing
