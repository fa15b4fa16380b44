#pragma once

#include "utils/ProgressListener.h"
#include "utils/ThreadingHint.h"
#include "vk/logging/LoggingHandler.h"

#include <boost/signals2/signal.hpp>

#include <functional>
#include <mutex>
#include <string>

namespace Libraries::Control::Progress {

// A job's progress fraction, clamped to [0, 1] (NaN passes unchanged).
struct ProcessingProgress
{
    double fraction = 0.0;
};

// The root listener of a job's steps: turns their progress into
// `progressChanged`, writes their log lines and every changed action text to
// the job's log, and answers their cancellation question through a callback
// that the job installs.
class ProgressHandler : public KELMIRO::utils::IncrementableProgressListener, public vk::logging::LoggingHandler
{
public:
    ProgressHandler();
    ~ProgressHandler() override;

    using KELMIRO::utils::ProgressListener::log;
    using KELMIRO::utils::ProgressListener::setActionText;

    // An information message of the job's log.
    void log(const std::wstring& text) override;
    // False while no callback is set.
    bool isCanceled() const override;
    // Thread-safe; the signal is emitted after the update, outside the lock,
    // so emissions from different threads may arrive in either order.
    void setProgress(double fraction) override;
    void incrementProgress(double delta) override;
    // Logs the text when it is not empty and differs from the last one, then
    // stores it and emits it, also when it repeats.
    void setActionText(const std::wstring& text) override;
    KELMIRO::utils::ThreadingHint threadingHint() const override;

    void setCancelCallback(std::function<bool()> callback);
    // Forgets the last action text and emits an empty one, so the next
    // step's first text is logged even when it repeats the previous one.
    void clearActionText();

    boost::signals2::signal<void(ProcessingProgress)> progressChanged;
    boost::signals2::signal<void(std::wstring)> actionTextChanged;

protected:
    // A job's log that cannot be opened is the file-system error the master
    // knows ("file not writable").
    [[noreturn]] void logFileNotWritable(const std::filesystem::path& path, std::error_code error) const override;

private:
    void emitProgress(double value);

    std::function<bool()> cancelCallback;
    KELMIRO::utils::ThreadingHint hint;
    std::mutex lock; // guards progress
    double progress = 0.0;
    std::mutex actionTextLock; // guards lastActionText
    std::wstring lastActionText;
};

} // namespace Libraries::Control::Progress
