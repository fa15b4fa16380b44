#pragma once

#include "postprocessing/ProgressHandler.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::measurement::postprocessing {
class ProcessingStep;
}

namespace Libraries::Devices::Postprocessing {

// A runner of one post-processing job: the root progress listener of the
// job's steps, which may be paused between steps and aborted.
class PostprocessingHandler : public Control::Progress::ProgressHandler
{
public:
    using StepList = std::vector<std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>>;

    PostprocessingHandler();
    ~PostprocessingHandler() override;

    // True once abort was called, or when the installed cancel callback says so.
    bool isCanceled() const override;

    // Pausing is optional; a runner that cannot pause ignores both.
    virtual void suspend();
    virtual void resume();
    // Callable from any thread; the job stops before its next step.
    virtual void abort();

    // Runs the job: 0 completed, 1 preconditions not met, 2 aborted. Throws
    // what a failed step throws.
    virtual int run(const std::wstring& jobName, const StepList& steps, const std::wstring& outputDirectory) = 0;

private:
    std::atomic<bool> aborted{false};
};

} // namespace Libraries::Devices::Postprocessing
