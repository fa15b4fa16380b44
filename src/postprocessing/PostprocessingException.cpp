/*
 * Builds the text a user reads when a postprocessing step or distributed job fails. Each
 * constructor hands the code to the base class, stores what it was given of subject name, exit
 * code and details, and finishes with composeMessage, which reads them back and passes the result
 * to setMessage. The text is composed once, so a value set after that call would not show up in
 * it.
 */
#include "postprocessing/PostprocessingException.h"

#include "postprocessing/ProcessException.h"
#include "utils/logging/DisplayText.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Devices::Postprocessing {
namespace {

using Control::Processes::ProcessException;
using Control::Processes::ProcessExceptionCode;

// The default branch takes Crashed and also values outside the enum, so a process code of 5
// becomes StepCrashed.
PostprocessingExceptionCode codeOf(const ProcessException& error)
{
    switch (error.code()) {
    case ProcessExceptionCode::NotStarted: return PostprocessingExceptionCode::StepNotStarted;
    case ProcessExceptionCode::ExitCode: return PostprocessingExceptionCode::StepExitedWithError;
    default: return PostprocessingExceptionCode::StepCrashed;
    }
}

} // namespace

// The exit code can be copied whatever the code is, because ProcessException already holds 0 for
// everything but ExitCode.
PostprocessingException::PostprocessingException(const ProcessException& error)
    : UserException(codeOf(error))
    , exitCode_(error.exitCode())
{
    composeMessage();
}

PostprocessingException::PostprocessingException(PostprocessingExceptionCode code) : UserException(code)
{
    composeMessage();
}

PostprocessingException::PostprocessingException(PostprocessingExceptionCode code, const std::wstring& subjectName,
                                                 const std::wstring& details)
    : UserException(code)
    , subjectName_(subjectName)
{
    // Details go in first because composeMessage reads them back through details().
    setDetails(details);
    composeMessage();
}

PostprocessingException::PostprocessingException(PostprocessingExceptionCode code, const std::wstring& subjectName,
                                                 std::string_view utf8Details)
    : UserException(code)
    , subjectName_(subjectName)
{
    setDetails(utf8Details);
    composeMessage();
}

void PostprocessingException::composeMessage()
{
    // A grouping locale would print 1234567 with separators; the classic one keeps the digits
    // plain.
    const std::locale classic = std::locale::classic();
    // Step names and details carry a job's names and paths: the message
    // shows a bounded part of them, the members keep them whole.
    const std::wstring subjectName = KELMIRO::utils::cutForDisplay(subjectName_);
    std::wstring message;
    // The labels are the enumerators' numeric values from the header, so both have to change
    // together.
    switch (static_cast<std::int32_t>(code())) {
    case 0: message = L"The postprocessing step could not be started"; break;
    case 1: message = L"The postprocessing step crashed"; break;
    case 2:
        message = (boost::wformat(L"The postprocessing step exited with error code %d", classic) % exitCode_).str();
        break;
    case 3: message = L"The postprocessing step was aborted by the user"; break;
    case 4: message = L"The distribution server is not available"; break;
    case 5: message = L"The distributed processing job could not be found"; break;
    case 6: message = L"The job could not be queued for distributed processing"; break;
    case 7: message = (boost::wformat(L"The job cannot be processed on node \"%s\"", classic) % subjectName).str(); break;
    case 8: message = L"The distributed processing job could not be stopped"; break;
    case 9:
        // Without a name the quoted form would show an empty pair of quotes.
        message = subjectName_.empty()
                      ? std::wstring(L"The distributed processing job could not be deleted")
                      : (boost::wformat(L"The distributed processing job \"%s\" could not be deleted", classic)
                         % subjectName)
                            .str();
        break;
    default:
        message = (boost::wformat(L"Postprocessing exception %d", classic) % static_cast<std::int32_t>(code())).str();
        break;
    }
    // Applies to every code, the default included. Only the details are cut, so the closing
    // parenthesis is kept.
    if (!details().empty())
        message += L" (" + KELMIRO::utils::cutForDisplay(details()) + L")";
    setMessage(std::move(message));
}

} // namespace Libraries::Devices::Postprocessing
