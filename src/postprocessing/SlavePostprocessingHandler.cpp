/*
 * Turns one job received over the distribution protocol into a local run and reports what happens
 * to the slave. Preparation stores the job's data and a fresh runner under the mutex; performing
 * copies them out and runs without the lock, because the runner's signals take the same mutex to
 * forward progress and messages. A successful preparation has to come first, and the event handler
 * passed to it has to stay alive while the job runs, since just a raw pointer is kept. The abort
 * flag is not reset between jobs.
 */
#include "postprocessing/SlavePostprocessingHandler.h"

#include "basics/Utf8ToWString.h"
#include "postprocessing/LocalPostprocessingHandler.h"
#include "postprocessing/PostprocessingException.h"
#include "postprocessing/ProcessingParametersWrapper.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/format.hpp>

#include <chrono>
#include <exception>
#include <locale>
#include <optional>
#include <utility>

namespace Libraries::Devices::Postprocessing::Distributed {
namespace {

using vk::logging::LogLevel;
using vk::logging::LogMessage;

std::wstring nodeNameText(const std::string& utf8Name)
{
    return Basics::utf8ToWString(utf8Name);
}

} // namespace

SlavePostprocessingHandler::SlavePostprocessingHandler() = default;

SlavePostprocessingHandler::~SlavePostprocessingHandler() = default;

void SlavePostprocessingHandler::abort()
{
    abortRequested.store(true);
}

bool SlavePostprocessingHandler::preparePostprocessing(Distribution::ProcessingEventHandler& events,
                                                       const std::string& nodeName,
                                                       const Distribution::Protocol::ProcessingParameters* parameters)
{
    // Local copies let checkPreconditions run unlocked. A failed check logs through
    // forwardLogMessage, which locks the same non-recursive mutex and would deadlock if it were
    // still held here.
    std::shared_ptr<LocalPostprocessingHandler> runner;
    StepList jobSteps;
    std::wstring folder;
    {
        std::lock_guard lock(mutex);
        // Dropping the previous runner before the parameters are looked at means that unusable
        // parameters leave none behind, so a later performPostprocessing returns false instead of
        // repeating the old job.
        localHandler.reset();
        eventHandler = &events;

        // The cast gives null for a null pointer as well as for another type, so both take the
        // same silent exit.
        const auto* wrapper = dynamic_cast<const ProcessingParametersWrapper*>(parameters);
        if (wrapper == nullptr)
            return false;
        jobName = wrapper->jobName;
        steps = wrapper->steps;
        outputDirectory = Basics::utf8ToWString(wrapper->outputDirectory.native());

        localHandler = std::make_shared<LocalPostprocessingHandler>(std::nullopt);
        // The runner is owned by this handler and never outlives it.
        localHandler->progressChanged.connect(
            [this](Control::Progress::ProcessingProgress progress) { forwardProgress(progress); });
        localHandler->messageLogged.connect(
            [this](const vk::logging::LoggingHandler::MessagePointer& message) { forwardLogMessage(message); });

        runner = localHandler;
        jobSteps = steps;
        folder = outputDirectory;
    }

    // The runner has logged why; the master also learns which node refused.
    if (!runner->checkPreconditions(jobSteps, folder)) {
        // Built but not thrown: LogMessage takes its text from the exception, so node "node-1"
        // gives: The job cannot be processed on node "node-1".
        const PostprocessingException refusal(PostprocessingExceptionCode::JobNotProcessableOnNode,
                                              nodeNameText(nodeName), std::wstring());
        events.logMessage(toProtocolLogMessage(LogMessage(LogLevel::Error, std::make_exception_ptr(refusal))));
        events.logMessage(toProtocolLogMessage(LogMessage::makeSeparator()));
        return false;
    }
    return true;
}

bool SlavePostprocessingHandler::performPostprocessing(const std::string& nodeName, StopFunction shouldStop)
{
    Distribution::ProcessingEventHandler* events = nullptr;
    std::shared_ptr<LocalPostprocessingHandler> runner;
    StepList jobSteps;
    std::wstring folder;
    std::wstring name;
    {
        // The copied shared pointer keeps this runner alive for the whole run, even if another
        // preparation replaces localHandler meanwhile.
        std::lock_guard lock(mutex);
        events = eventHandler;
        runner = localHandler;
        jobSteps = steps;
        folder = outputDirectory;
        name = jobName;
    }
    if (runner == nullptr)
        return false;

    // Either source stops the job. The slave's function is asked first, the flag when that returns
    // false; a flag left set by an earlier job therefore ends this one too.
    runner->setCancelCallback([this, shouldStop = std::move(shouldStop)] { return shouldStop() || abortRequested.load(); });

    const auto report = [events](const LogMessage& message) {
        if (events != nullptr)
            events->logMessage(toProtocolLogMessage(message));
    };
    // Only the master sees this line: the job log is not open yet.
    report(LogMessage(LogLevel::Info, (boost::wformat(L"Processing job on node \"%s\"", std::locale::classic())
                                       % nodeNameText(nodeName))
                                          .str()));

    // A run counts as done when it returns 0; exceptions are turned into a log message and false,
    // so none from the run reaches the slave.
    try {
        return runner->run(name, jobSteps, folder) == 0;
    } catch (const std::exception&) {
        // current_exception keeps the real type, from which the message text is made: a tool's
        // exit code 3 arrives as "The postprocessing step exited with error code 3".
        report(LogMessage(LogLevel::Error, std::current_exception()));
    } catch (...) {
        report(LogMessage(LogLevel::Error, std::wstring(L"Unknown exception.")));
    }
    return false;
}

void SlavePostprocessingHandler::forwardProgress(const Control::Progress::ProcessingProgress& progress)
{
    // The lock is held during the call, so an event handler must not call preparePostprocessing or
    // performPostprocessing from it; abort takes no lock.
    std::lock_guard lock(mutex);
    if (eventHandler != nullptr)
        eventHandler->progressChanged(progress.fraction);
}

void SlavePostprocessingHandler::forwardLogMessage(const std::shared_ptr<const vk::logging::LogMessage>& message)
{
    // An own reference keeps the message alive while this thread waits for the lock.
    const std::shared_ptr<const LogMessage> kept = message;
    std::lock_guard lock(mutex);
    if (eventHandler != nullptr)
        eventHandler->logMessage(toProtocolLogMessage(*kept));
}

boost::posix_time::ptime toProtocolTime(vk::logging::LogMessage::TimePoint time)
{
    // floor rounds towards the past before 1970 as well: half a second before the epoch becomes
    // -1, where a plain duration_cast would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::seconds(seconds);
}

Distribution::Protocol::LogMessage toProtocolLogMessage(const vk::logging::LogMessage& message)
{
    Distribution::Protocol::LogMessage converted;
    converted.time = toProtocolTime(message.time());
    if (message.isSeparator()) {
        converted.level = 3;
    } else {
        switch (message.level()) {
        case LogLevel::Trace:
        case LogLevel::Debug:
        case LogLevel::Info: converted.level = 0; break;
        case LogLevel::Warning: converted.level = 1; break;
        case LogLevel::Error:
        case LogLevel::Fatal: converted.level = 2; break;
        }
    }
    converted.text = message.getMessage();
    return converted;
}

} // namespace Libraries::Devices::Postprocessing::Distributed
