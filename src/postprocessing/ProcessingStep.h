#pragma once

#include "vk/base/LocalizableString.h"
#include "vk/serialization/Forward.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KELMIRO::utils {
class Progress;
}

namespace vk::logging {
class LoggingHandler;
}

namespace KELMIRO::measurement::postprocessing {

// One step of a post-processing job. The job run checks the preconditions of
// every step before the first one runs, logs their parameters, weighs their
// shares of the job's progress and then executes them in order, all on the
// job's thread. A step does not change once it has been read or cloned.
class ProcessingStep
{
public:
    ProcessingStep& operator=(const ProcessingStep&) = delete;
    virtual ~ProcessingStep() = 0;

    virtual vk::LocalizableString name() const = 0;
    // The step's share of the job, relative to the other steps' weights.
    virtual std::uint64_t progressWeight() const = 0;
    // Throws on failure; a cancellation is not a failure of the step.
    virtual void execute(const KELMIRO::utils::Progress& progress) const = 0;
    // Throws when the step cannot run.
    virtual void checkPreconditions() const = 0;
    // Writes at least one line through the handler's log.
    virtual void logParameters(vk::logging::LoggingHandler& handler) const = 0;
    // For logs and displays; empty unless a step has settings worth showing.
    virtual std::vector<vk::LocalizableString> describeSettings() const;
    virtual std::shared_ptr<ProcessingStep> clone() const = 0;

    // Nested at the start of every step's payload: version 1, empty.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

protected:
    ProcessingStep() = default;
    // For clone: steps are copied whole, never sliced.
    ProcessingStep(const ProcessingStep&) = default;
};

} // namespace KELMIRO::measurement::postprocessing
