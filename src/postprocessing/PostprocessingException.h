#pragma once

#include "basics/UserException.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Libraries::Control::Processes {
class ProcessException;
}

namespace Libraries::Devices::Postprocessing {

enum class PostprocessingExceptionCode : std::int32_t
{
    StepNotStarted = 0,
    StepCrashed = 1,
    StepExitedWithError = 2,
    StepAbortedByUser = 3,
    ServerNotAvailable = 4,
    DistributedJobNotFound = 5,
    JobNotQueued = 6,
    JobNotProcessableOnNode = 7,
    JobNotStopped = 8,
    JobNotDeleted = 9,
};

// A job failure a user can meet: a step or its tool that failed, a job the
// user aborted, a job a node cannot process. The message comes from the
// code's table entry, filled with the subject name or the exit code, and is
// followed by the details in parentheses when there are any. Names and
// details longer than KELMIRO::utils::defaultDisplayLength are shown cut in
// the message; the accessors keep them whole.
class PostprocessingException : public Basics::Exceptions::UserException<PostprocessingExceptionCode>
{
public:
    // A tool that was not started stays "not started", a non-zero exit code
    // stays an exit code; every other process failure counts as a crash.
    explicit PostprocessingException(const Control::Processes::ProcessException& error);
    explicit PostprocessingException(PostprocessingExceptionCode code);
    PostprocessingException(PostprocessingExceptionCode code, const std::wstring& subjectName,
                            const std::wstring& details);
    // `utf8Details` is UTF-8 text.
    PostprocessingException(PostprocessingExceptionCode code, const std::wstring& subjectName,
                            std::string_view utf8Details);

    // The node, job or step concerned; empty when not given.
    const std::wstring& subjectName() const noexcept { return subjectName_; }
    // The exit code of a failed tool; 0 when not given.
    std::int32_t exitCode() const noexcept { return exitCode_; }

private:
    void composeMessage();

    std::wstring subjectName_;
    std::int32_t exitCode_ = 0;
};

} // namespace Libraries::Devices::Postprocessing
