#pragma once

#include "basics/UserException.h"

#include <cstdint>

namespace Libraries::Control::Processes {

enum class ProcessExceptionCode : std::int32_t
{
    NotStarted = 0,
    Crashed = 1,
    ExitCode = 2,
};

// An external tool that could not be started, crashed or ended with a
// non-zero exit code. The message comes from the code's table entry.
class ProcessException : public Basics::Exceptions::UserException<ProcessExceptionCode>
{
public:
    // `exitCode` is kept only for ExitCode; other codes store 0.
    ProcessException(ProcessExceptionCode code, std::int32_t exitCode);
    ProcessException(const ProcessException&) = default;
    ~ProcessException() override;

    std::int32_t exitCode() const noexcept { return exitCode_; }

private:
    std::int32_t exitCode_;
};

} // namespace Libraries::Control::Processes
