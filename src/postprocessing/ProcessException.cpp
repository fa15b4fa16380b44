/*
 * Settles exit code and message together at construction. The message is formatted from the stored
 * exit code, not from the parameter, so text and accessor agree.
 */
#include "postprocessing/ProcessException.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Control::Processes {

ProcessException::ProcessException(ProcessExceptionCode code, std::int32_t exitCode)
    : UserException(code)
    , exitCode_(code == ProcessExceptionCode::ExitCode ? exitCode : 0)
{
    // The classic locale keeps numbers free of digit grouping whatever the global locale is:
    // 1234567 prints as 1234567.
    const std::locale classic = std::locale::classic();
    switch (code) {
    case ProcessExceptionCode::NotStarted: setMessage(L"Process not started."); break;
    case ProcessExceptionCode::Crashed: setMessage(L"Process crashed."); break;
    case ProcessExceptionCode::ExitCode:
        setMessage((boost::wformat(L"Process exited with code %d.", classic) % exitCode_).str());
        break;
    default:
        setMessage((boost::wformat(L"Process exception %d.", classic) % static_cast<std::int32_t>(code)).str());
        break;
    }
}

ProcessException::~ProcessException() = default;

} // namespace Libraries::Control::Processes
