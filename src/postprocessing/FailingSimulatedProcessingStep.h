/*
 * Declares a variant of the simulated step that differs in its described settings and in its
 * failure, and keeps no state beyond the base class.
 */
#pragma once

#include "postprocessing/SimulatedProcessingStep.h"

namespace Libraries::Devices::Postprocessing {

// Waits like SimulatedProcessingStep, then fails with
// Libraries::Basics::Exceptions::InternalException "Simulated processing
// step failed".
class FailingSimulatedProcessingStep : public SimulatedProcessingStep
{
public:
    FailingSimulatedProcessingStep() = default;
    FailingSimulatedProcessingStep(const FailingSimulatedProcessingStep&) = default;

    std::vector<vk::LocalizableString> describeSettings() const override;
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;
    // Always throws, so control does not return to the caller.
    void simulateFailure() const override;

    // unarchive() ignores the version, so a changed layout needs a new number here and a branch
    // there.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

} // namespace Libraries::Devices::Postprocessing
