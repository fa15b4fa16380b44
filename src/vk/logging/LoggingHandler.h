#pragma once

#include "vk/base/not_null.h"
#include "vk/logging/LogMessage.h"

#include <boost/signals2/signal.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace vk::logging {

// Writes a job's log: every message is emitted on `messageLogged`, and while
// a log file is open it is also appended to that file as one UTF-8 entry
// (local time, level, text). Safe to use from several threads.
class LoggingHandler
{
public:
    using MessagePointer = vk::not_null<std::shared_ptr<const LogMessage>>;

    LoggingHandler();
    virtual ~LoggingHandler();

    LoggingHandler(const LoggingHandler&) = delete;
    LoggingHandler& operator=(const LoggingHandler&) = delete;

    // Opens `fileName` in `folder` for appending, creating it when missing,
    // after closing a file that is still open. Throws
    // Libraries::Basics::Exceptions::FilesystemException (file not writable)
    // when the file cannot be opened.
    void openLogFile(const std::filesystem::path& folder, const std::wstring& fileName);
    // Does nothing when no file is open.
    void closeLogFile();

    void logInfoMessage(const std::wstring& text);
    // An error message describing the exception (see LogMessage).
    void logException(std::exception_ptr error);
    void logSeparator();

    // One information message.
    virtual void log(const std::wstring& text);
    // Writes the message to the open file, then emits it.
    virtual void logMessage(const MessagePointer& message);

    // Every message, whether or not a file is open, on the thread that logged it.
    boost::signals2::signal<void(const MessagePointer&)> messageLogged;

private:
    std::mutex fileMutex;
    std::ofstream file;
};

} // namespace vk::logging
