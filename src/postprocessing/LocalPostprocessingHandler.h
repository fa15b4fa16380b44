#pragma once

#include "postprocessing/PostprocessingHandler.h"

#include <boost/signals2/signal.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Libraries::Devices::Postprocessing {

enum class SuspensionStatus : std::int32_t
{
    // A pause was requested; it takes effect before the next step.
    SuspensionRequested = 1,
    // The run waits before its next step.
    Suspended = 2,
    Running = 3,
};

// Runs one job on this node: checks the output folder and every step's
// preconditions, writes "Postprocessing.log" into the output folder, then
// executes the steps in order, each on its share of the job's progress
// (its weight over the sum of all weights). Cancellation is looked at before
// and after every step; a pause takes effect only before a step.
//
// run and everything it calls happen on the job's thread; suspend, resume and
// abort may come from any thread. One run per object.
class LocalPostprocessingHandler : public PostprocessingHandler
{
public:
    // `maximumThreadCount` caps the threads of parallel code inside the steps.
    explicit LocalPostprocessingHandler(std::optional<std::uint64_t> maximumThreadCount = std::nullopt);
    ~LocalPostprocessingHandler() override;

    // Throws InternalException "Processing steps are empty" before anything
    // else when there are no steps. Returns 1, without creating the log, when
    // checkPreconditions fails; 2 when the job was cancelled (also when that is
    // noticed only after the last step); 0 when it completed. An exception of
    // a step closes the log and leaves run; a failed tool leaves as a
    // PostprocessingException.
    int run(const std::wstring& jobName, const StepList& steps, const std::wstring& outputDirectory) override;

    // The output folder must exist and accept a test write; then every step's
    // check runs in order until the first that throws. A failure is logged as
    // an error message and gives false.
    bool checkPreconditions(const StepList& steps, const std::wstring& outputDirectory);

    void suspend() override;
    void resume() override;

    // The configured maximum (at least 1) at the default priority; the
    // default hint without a maximum or with 4294967295 and above.
    KELMIRO::utils::ThreadingHint threadingHint() const override;

    // Emitted outside the lock, so the order across threads is not fixed.
    boost::signals2::signal<void(SuspensionStatus)> suspensionStatusChanged;

private:
    void logParameters(const std::wstring& jobName, const StepList& steps);
    void computeStepWeights(const StepList& steps);
    void executeStep(const KELMIRO::measurement::postprocessing::ProcessingStep& step);
    void waitWhileSuspended();

    const std::optional<std::uint64_t> maximumThreadCount;
    std::uint64_t currentStepIndex = 0;
    std::vector<double> stepWeights;

    std::mutex suspensionMutex;
    std::condition_variable suspensionCondition;
    SuspensionStatus suspensionStatus = SuspensionStatus::Running;
};

} // namespace Libraries::Devices::Postprocessing
