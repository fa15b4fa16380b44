#pragma once

#include "vk/serialization/Forward.h"

#include <memory>
#include <stdexcept>

namespace Distribution::Protocol {

// The errors a protocol function answers with. Only the class travels (as a
// type index); the reader rebuilds the error with its own fixed text.
class Exception : public std::runtime_error
{
protected:
    explicit Exception(const char* text) : std::runtime_error(text) {}
};

class QueueOverflow : public Exception
{
public:
    QueueOverflow() : Exception("Job queue is full.") {}
};

class JobNotFound : public Exception
{
public:
    JobNotFound() : Exception("Job does not exist.") {}
};

class ErrorRemovingRunningJob : public Exception
{
public:
    ErrorRemovingRunningJob() : Exception("Job is running.") {}
};

class ErrorAlreadyProcessing : public Exception
{
public:
    ErrorAlreadyProcessing() : Exception("Cannot start job; slave is already processing.") {}
};

class ErrorMissingProcessingHandler : public Exception
{
public:
    ErrorMissingProcessingHandler() : Exception("Cannot start job; postprocessing handler is missing.") {}
};

// The exception strategy over the five errors in the order above, which fixes
// their type indexes on both peers. The node adds it to its combined strategy
// before any other.
std::shared_ptr<vk::serialization::ArchivingStrategy> makeExceptionArchiving();

} // namespace Distribution::Protocol
