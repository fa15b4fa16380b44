#pragma once

#include <string>

namespace vk {

class LocalizableString;

// Receives log lines of an operation.
class LoggingListener
{
public:
    LoggingListener() = default;
    virtual ~LoggingListener();

    // `text` may hold several lines separated by line feeds.
    virtual void log(const std::wstring& text) = 0;

protected:
    LoggingListener(const LoggingListener&) = default;
    LoggingListener& operator=(const LoggingListener&) = default;
};

// Receives the progress, the action text and the log of an operation and
// answers whether it is to stop.
class ProgressListener : public LoggingListener
{
public:
    virtual bool isCanceled() const = 0;

    // The fraction of the work done, 0 to 1.
    virtual void setProgress(double fraction) = 0;

    // Listeners that do not translate get the untranslated text through the
    // wide overload.
    virtual void setActionText(const LocalizableString& text);
    virtual void setActionText(const std::wstring& text) = 0;
};

} // namespace vk
