#pragma once

#include "postprocessing/FailingSimulatedProcessingStep.h"

namespace Libraries::Devices::Postprocessing {

// Fails its precondition test with
// Libraries::Basics::Exceptions::InternalException "Simulated precondition
// failed", so a job holding it never starts.
class UnmetPreconditionSimulatedProcessingStep : public FailingSimulatedProcessingStep
{
public:
    UnmetPreconditionSimulatedProcessingStep() = default;
    UnmetPreconditionSimulatedProcessingStep(const UnmetPreconditionSimulatedProcessingStep&) = default;

    void checkPreconditions() const override;
    std::vector<vk::LocalizableString> describeSettings() const override;
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

} // namespace Libraries::Devices::Postprocessing
