#pragma once

#include "distribution/ProtocolRecords.h"

#include <functional>
#include <string>

namespace Distribution {

// What the job handler reports while a job runs: the slave implements it and
// turns the reports into notifications. Called on whichever thread of the job
// handler reports; held as a reference, never deleted through this type.
class ProcessingEventHandler
{
public:
    // The job's progress as a fraction in [0, 1].
    virtual void progressChanged(double progress) = 0;
    virtual void logMessage(const Protocol::LogMessage& message) = 0;

protected:
    ~ProcessingEventHandler() = default;
};

// The job handler that the slave drives, one job at a time, on the job's
// thread: preparePostprocessing first and, when it agrees, performPostprocessing.
// Held as a non-owning pointer, never deleted through this type.
class ProcessingHandler
{
public:
    // True when the job is to stop; the run asks it before and after every step.
    using StopFunction = std::function<bool()>;

    // nodeName is the node's host name (UTF-8), for messages only; parameters
    // is null when the job carries none. True when the job can run.
    virtual bool preparePostprocessing(ProcessingEventHandler& eventHandler, const std::string& nodeName,
                                       const Protocol::ProcessingParameters* parameters) = 0;
    // True when the run completed.
    virtual bool performPostprocessing(const std::string& nodeName, StopFunction shouldStop) = 0;

protected:
    ~ProcessingHandler() = default;
};

} // namespace Distribution
