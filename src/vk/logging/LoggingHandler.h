#pragma once

#include "utils/logging/DisplayText.h"
#include "vk/base/RegularFileOpening.h"
#include "vk/base/not_null.h"
#include "vk/logging/LogMessage.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace vk::logging {

// Writes a job's log: every message is emitted on `messageLogged`, and while
// a log file is open it is also appended to that file as one UTF-8 line
// (local time, level, text). The text in the file is cut to the display
// length and its control characters are escaped, because it carries a job's
// names and paths and tools' output: one message stays one line of bounded
// length. Safe to use from several threads.
class LoggingHandler
{
public:
    using MessagePointer = vk::not_null<std::shared_ptr<const LogMessage>>;

    LoggingHandler();
    virtual ~LoggingHandler();

    LoggingHandler(const LoggingHandler&) = delete;
    LoggingHandler& operator=(const LoggingHandler&) = delete;

    // Opens `fileName` in `folder` for appending, creating it when missing,
    // after closing a file that is still open. When the file cannot be opened,
    // or is not a regular file (a pipe there must not hold the job), it throws
    // what logFileNotWritable throws.
    void openLogFile(const std::filesystem::path& folder, const std::wstring& fileName);
    // Does nothing when no file is open.
    void closeLogFile();

    void logInfoMessage(const std::wstring& text);
    // An error message describing the exception (see LogMessage).
    void logException(std::exception_ptr error);
    void logSeparator();

    // How many characters of a message's text the file shows; by default
    // KELMIRO::utils::defaultDisplayLength.
    void setDisplayLength(std::size_t characters) noexcept { displayLength = characters; }

    // One information message.
    virtual void log(const std::wstring& text);
    // Writes the message to the open file, then emits it.
    virtual void logMessage(const MessagePointer& message);

    // Every message, whether or not a file is open, on the thread that logged it.
    boost::signals2::signal<void(const MessagePointer&)> messageLogged;

protected:
    // Throws the error for a log file that cannot be opened; by default a
    // std::filesystem::filesystem_error with the error of the failed open.
    // A handler overrides it to report the failure in its own exception type.
    [[noreturn]] virtual void logFileNotWritable(const std::filesystem::path& path, std::error_code error) const;

private:
    std::atomic<std::size_t> displayLength{KELMIRO::utils::defaultDisplayLength};
    std::mutex fileMutex;
    vk::FileDescriptor file;
};

} // namespace vk::logging
