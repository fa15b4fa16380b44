#pragma once

#include "distribution/ProcessingHandler.h"
#include "vk/logging/LogMessage.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELMIRO::measurement::postprocessing {
class ProcessingStep;
}

namespace Libraries::Control::Progress {
struct ProcessingProgress;
}

namespace Libraries::Devices::Postprocessing {
class LocalPostprocessingHandler;
}

namespace Libraries::Devices::Postprocessing::Distributed {

// The node's job handler: unpacks the job parameters the slave received
// (a ProcessingParametersWrapper), runs the job through one
// LocalPostprocessingHandler per job and forwards the run's log messages and
// progress to the slave. A new handler is made at each start of the node;
// once aborted it aborts every job it is given.
class SlavePostprocessingHandler final : public Distribution::ProcessingHandler
{
public:
    SlavePostprocessingHandler();
    ~SlavePostprocessingHandler();

    SlavePostprocessingHandler(const SlavePostprocessingHandler&) = delete;
    SlavePostprocessingHandler& operator=(const SlavePostprocessingHandler&) = delete;

    // Any thread, any time: a running job stops before its next step (a step
    // that is running is not interrupted), and later jobs stop before their
    // first. Never undone.
    void abort();

protected:
    // False, without a message, when the parameters are missing or not a
    // ProcessingParametersWrapper. False when the output folder or a step's
    // precondition fails: the event handler then gets the failure, "The job
    // cannot be processed on node ..." and a separator.
    bool preparePostprocessing(Distribution::ProcessingEventHandler& eventHandler, const std::string& nodeName,
                               const Distribution::Protocol::ProcessingParameters* parameters) override;
    // True only when the job completed; a failure is reported to the event
    // handler as one error message.
    bool performPostprocessing(const std::string& nodeName, StopFunction shouldStop) override;

private:
    using StepList = std::vector<std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>>;

    // Slots of the runner's signals, on whichever thread reports.
    void forwardProgress(const Control::Progress::ProcessingProgress& progress);
    void forwardLogMessage(const std::shared_ptr<const vk::logging::LogMessage>& message);

    // Guards everything below but abortRequested; never held while the job runs.
    std::mutex mutex;
    std::wstring jobName;
    StepList steps;
    std::wstring outputDirectory;
    std::shared_ptr<LocalPostprocessingHandler> localHandler;
    Distribution::ProcessingEventHandler* eventHandler = nullptr;
    std::atomic<bool> abortRequested{false};
};

// The message's time cut to whole seconds (UTC), as the protocol carries it.
boost::posix_time::ptime toProtocolTime(vk::logging::LogMessage::TimePoint time);

// Levels 0 to 2 become 0 (information), 3 becomes 1 (warning), 4 and 5 become
// 2 (error); a separator is 3 whatever its level.
Distribution::Protocol::LogMessage toProtocolLogMessage(const vk::logging::LogMessage& message);

} // namespace Libraries::Devices::Postprocessing::Distributed
