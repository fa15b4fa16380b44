/*
 * Passes on what a job's steps report: progress and action texts go out as signals, log lines to
 * the job's log. Progress and the last action text are updated under separate locks and emitted
 * after the lock is released, so a slot may call back into the handler. The stored progress is the
 * raw sum; only the emitted value is clamped.
 */
#include "postprocessing/ProgressHandler.h"

#include "basics/FilesystemException.h"

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Libraries::Control::Progress {
namespace {

double clamped(double value)
{
    // std::clamp makes no provision for NaN, so it is returned before the call.
    if (std::isnan(value))
        return value;
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

ProgressHandler::ProgressHandler() = default;

ProgressHandler::~ProgressHandler() = default;

void ProgressHandler::log(const std::wstring& text)
{
    logInfoMessage(text);
}

bool ProgressHandler::isCanceled() const
{
    // Calling an empty function would throw, so it is tested first.
    return cancelCallback && cancelCallback();
}

void ProgressHandler::setProgress(double fraction)
{
    {
        std::lock_guard guard(lock);
        progress = fraction;
    }
    emitProgress(fraction);
}

void ProgressHandler::incrementProgress(double delta)
{
    double sum = 0.0;
    {
        std::lock_guard guard(lock);
        progress += delta;
        // Copied under the lock, so that this call emits the sum its own increment produced.
        sum = progress;
    }
    emitProgress(sum);
}

void ProgressHandler::setActionText(const std::wstring& text)
{
    bool changed = false;
    {
        // Parallel workers may set action texts too; the comparison and the
        // store must not interleave.
        std::lock_guard guard(actionTextLock);
        changed = !text.empty() && text != lastActionText;
        // An empty text is stored too, so "A", "", "A" logs "A" twice.
        lastActionText = text;
    }
    if (changed)
        logInfoMessage(text);
    actionTextChanged(text);
}

KELMIRO::utils::ThreadingHint ProgressHandler::threadingHint() const
{
    return hint;
}

void ProgressHandler::setCancelCallback(std::function<bool()> callback)
{
    // Neither mutex guards the callback, so install it while no other thread asks isCanceled.
    cancelCallback = std::move(callback);
}

void ProgressHandler::clearActionText()
{
    {
        std::lock_guard guard(actionTextLock);
        lastActionText.clear();
    }
    actionTextChanged(std::wstring());
}

void ProgressHandler::emitProgress(double value)
{
    progressChanged(ProcessingProgress{clamped(value)});
}

void ProgressHandler::logFileNotWritable(const std::filesystem::path& path, std::error_code) const
{
    // The exception carries the path but not the error code.
    throw Libraries::Basics::Exceptions::FilesystemException(
        Libraries::Basics::Exceptions::FilesystemExceptionCode::FileNotWritable,
        boost::filesystem::path(path.native()));
}

} // namespace Libraries::Control::Progress
