/*
 * Takes a job from its checks to its result: run checks the preconditions, opens the log, turns
 * step weights into shares of the progress and executes the steps one by one. It answers with a
 * return code, or lets an exception out once the log is closed. computeStepWeights has to come
 * before the first executeStep, which reads the shares and the step index it sets up. The
 * suspension status is shared between threads: suspend and resume change it under the mutex, and
 * waitWhileSuspended acts on it between steps.
 */
#include "postprocessing/LocalPostprocessingHandler.h"

#include "basics/FilesystemException.h"
#include "basics/FolderChecks.h"
#include "basics/InternalException.h"
#include "postprocessing/PostprocessingException.h"
#include "postprocessing/ProcessException.h"
#include "postprocessing/ProcessingStep.h"
#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/base/Utf8.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <climits>
#include <exception>
#include <filesystem>
#include <numeric>

namespace Libraries::Devices::Postprocessing {
namespace {

using Basics::Exceptions::FilesystemException;
using Basics::Exceptions::FilesystemExceptionCode;
using Basics::Exceptions::InternalException;

const std::wstring logFileName = L"Postprocessing.log";

// Narrow paths are UTF-8 here; converting the text ourselves keeps the
// locale out of it.
std::string nativePath(const std::wstring& path)
{
    return vk::toUtf8Replacing(path);
}

} // namespace

LocalPostprocessingHandler::LocalPostprocessingHandler(std::optional<std::uint64_t> maximumThreadCount)
    : maximumThreadCount(maximumThreadCount)
{
}

LocalPostprocessingHandler::~LocalPostprocessingHandler() = default;

int LocalPostprocessingHandler::run(const std::wstring& jobName, const StepList& steps,
                                    const std::wstring& outputDirectory)
{
    if (steps.empty())
        throw InternalException(L"Processing steps are empty");
    // A failed check is logged while no log file is open, so it reaches the listeners of the
    // message signal but leaves no file behind.
    if (!checkPreconditions(steps, outputDirectory))
        return 1;

    try {
        openLogFile(std::filesystem::path(nativePath(outputDirectory)), logFileName);
        logParameters(jobName, steps);
        logInfoMessage(L"Starting postprocessing...");
        computeStepWeights(steps);
        // Cancellation does not break the loop: executeStep returns at once for each remaining
        // step, and the check below decides the result.
        for (const auto& step : steps)
            executeStep(*step);

        if (isCanceled()) {
            logException(std::make_exception_ptr(PostprocessingException(PostprocessingExceptionCode::StepAbortedByUser)));
            logSeparator();
            closeLogFile();
            return 2;
        }
        // The last step ends at a sum of fractions that rounding can leave just off 1; this
        // reports exactly 1.
        setProgress(1.0);
        logInfoMessage(L"Postprocessing completed successfully");
        logSeparator();
        closeLogFile();
        return 0;
    } catch (...) {
        // The caller reports the failure; the log only has to be closed.
        closeLogFile();
        throw;
    }
}

bool LocalPostprocessingHandler::checkPreconditions(const StepList& steps, const std::wstring& outputDirectory)
{
    try {
        const boost::filesystem::path folder(nativePath(outputDirectory));
        // The write test alone would pass a missing folder whose parent is
        // writable; the log could then not be opened.
        boost::system::error_code ignored;
        if (!boost::filesystem::is_directory(folder, ignored))
            throw FilesystemException(FilesystemExceptionCode::FolderNotFound, folder);
        Basics::checkFolderWritable(folder);
        for (const auto& step : steps)
            step->checkPreconditions();
        return true;
    } catch (const std::exception&) {
        logException(std::current_exception());
    } catch (...) {
        logException(std::make_exception_ptr(InternalException(L"Unexpected exception occurred")));
    }
    return false;
}

void LocalPostprocessingHandler::suspend()
{
    {
        std::lock_guard lock(suspensionMutex);
        if (suspensionStatus != SuspensionStatus::Running)
            return;
        suspensionStatus = SuspensionStatus::SuspensionRequested;
    }
    // The lock is released by now: a listener that calls resume would otherwise lock the same
    // non-recursive mutex twice.
    suspensionStatusChanged(SuspensionStatus::SuspensionRequested);
}

void LocalPostprocessingHandler::resume()
{
    bool changed = false;
    {
        std::lock_guard lock(suspensionMutex);
        // A request that has not taken effect yet is withdrawn as well, so the run passes its next
        // step without pausing.
        if (suspensionStatus == SuspensionStatus::Suspended
            || suspensionStatus == SuspensionStatus::SuspensionRequested) {
            suspensionStatus = SuspensionStatus::Running;
            changed = true;
        }
    }
    suspensionCondition.notify_all();
    if (changed)
        suspensionStatusChanged(SuspensionStatus::Running);
}

KELMIRO::utils::ThreadingHint LocalPostprocessingHandler::threadingHint() const
{
    if (maximumThreadCount && *maximumThreadCount < 4294967295u) {
        // Counts beyond the int range would wrap to a single thread.
        const auto count = static_cast<int>(std::min<std::uint64_t>(*maximumThreadCount, INT_MAX));
        return KELMIRO::utils::ThreadingHint(count, KELMIRO::utils::ThreadingHint::defaultPriority);
    }
    return KELMIRO::utils::ThreadingHint();
}

void LocalPostprocessingHandler::logParameters(const std::wstring& jobName, const StepList& steps)
{
    logInfoMessage(L"Postprocessing parameters:");
    logInfoMessage(L"Job name: \"" + jobName + L"\"");
    for (const auto& step : steps)
        step->logParameters(*this);
    logSeparator();
}

// Replaces the raw weights by fractions that add up to 1: 1, 1, 2 become 0.25, 0.25, 0.5.
void LocalPostprocessingHandler::computeStepWeights(const StepList& steps)
{
    stepWeights.clear();
    for (const auto& step : steps)
        stepWeights.push_back(static_cast<double>(step->progressWeight()));
    const double sum = std::accumulate(stepWeights.begin(), stepWeights.end(), 0.0);
    // Steps that all weigh nothing share the job equally.
    if (sum > 0.0)
        std::transform(stepWeights.begin(), stepWeights.end(), stepWeights.begin(),
                       [sum](double weight) { return weight / sum; });
    else
        std::fill(stepWeights.begin(), stepWeights.end(), 1.0 / static_cast<double>(stepWeights.size()));
    currentStepIndex = 0;
}

void LocalPostprocessingHandler::executeStep(const KELMIRO::measurement::postprocessing::ProcessingStep& step)
{
    // Looked at before the pause, so a cancellation that arrives while the run is paused stops
    // only the steps after this one.
    if (isCanceled())
        return;
    waitWhileSuspended();

    logSeparator();
    logInfoMessage(L"Step " + std::to_wstring(currentStepIndex + 1) + L": " + step.name().untranslated());

    const double share = stepWeights.at(currentStepIndex);
    // The sum of the shares before this step. With shares 0.25, 0.25, 0.5 the third step starts at
    // 0.5 and covers 0.5 to 1.
    const double start = std::accumulate(stepWeights.begin(),
                                         stepWeights.begin() + static_cast<std::ptrdiff_t>(currentStepIndex), 0.0);
    // Maps the step's own 0 to 1 onto its range: the second of those steps reporting 0.5 gives
    // 0.25 + 0.5 * 0.25 = 0.375.
    const KELMIRO::utils::ProxyProgress<KELMIRO::utils::SubProgressListenerProxy, KELMIRO::utils::Progress> progress(
        static_cast<KELMIRO::utils::ProgressListener*>(this), start, start + share, std::wstring(), std::wstring());

    // A step that repeats the previous step's action text gets it logged again.
    clearActionText();
    progress.setProgress(0.0);
    try {
        step.execute(progress);
    } catch (const Control::Processes::ProcessException& error) {
        throw PostprocessingException(error);
    }
    // A cancelled step keeps the progress it reached, as its share was not completed.
    if (!isCanceled())
        progress.setProgress(1.0);
    ++currentStepIndex;
}

void LocalPostprocessingHandler::waitWhileSuspended()
{
    std::unique_lock lock(suspensionMutex);
    if (suspensionStatus == SuspensionStatus::SuspensionRequested) {
        suspensionStatus = SuspensionStatus::Suspended;
        lock.unlock();
        suspensionStatusChanged(SuspensionStatus::Suspended);
        lock.lock();
    }
    // The mutex was free during the signal, so the status is read again. Running means a resume
    // came in between, and the wait is skipped; a new request made in that gap is taken over as
    // Suspended without a second signal.
    if (suspensionStatus == SuspensionStatus::SuspensionRequested || suspensionStatus == SuspensionStatus::Suspended) {
        suspensionStatus = SuspensionStatus::Suspended;
        // The wait gives up the mutex while it sleeps, so resume can change the status; the
        // condition sends a spurious wake-up back to sleep.
        suspensionCondition.wait(lock, [this] { return suspensionStatus != SuspensionStatus::Suspended; });
        suspensionStatus = SuspensionStatus::Running;
        lock.unlock();
        // resume has already announced Running itself, so listeners hear it twice when the run
        // really waited.
        suspensionStatusChanged(SuspensionStatus::Running);
    }
}

} // namespace Libraries::Devices::Postprocessing
