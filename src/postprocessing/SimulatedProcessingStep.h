#pragma once

#include "postprocessing/ProcessingStep.h"

#include <string>

namespace Libraries::Devices::Postprocessing {

// Exercises the job machinery without tools: waits for `duration` seconds
// while it reports progress and polls cancellation every 100 ms, then
// succeeds. A cancellation ends the wait without an error.
class SimulatedProcessingStep : public KELMIRO::measurement::postprocessing::ProcessingStep
{
public:
    SimulatedProcessingStep() = default;
    SimulatedProcessingStep(const SimulatedProcessingStep&) = default;

    // The stored display name, without translation context.
    vk::LocalizableString name() const override;
    // The duration in whole seconds, at least 1.
    std::uint64_t progressWeight() const override;
    void execute(const KELMIRO::utils::Progress& progress) const override;
    void checkPreconditions() const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    std::vector<vk::LocalizableString> describeSettings() const override;
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    // Called once the wait is over, before the final progress.
    virtual void simulateFailure() const;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    std::wstring displayName;
    // Seconds.
    double duration = 0.0;
};

} // namespace Libraries::Devices::Postprocessing
