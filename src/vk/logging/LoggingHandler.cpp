/*
 * Turns log messages into text lines, appends them to the open file and hands each message to the
 * listeners of the signal. The info, exception and separator calls build a LogMessage and pass it
 * to the virtual logMessage, so an override there sees them too. One mutex guards the file while
 * it is opened, closed or written to, and the signal is emitted after that mutex is released.
 */
#include "vk/logging/LoggingHandler.h"

#include "utils/logging/DisplayText.h"
#include "vk/base/Utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace vk::logging {
namespace {

std::string_view levelWord(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Fatal: return "FATAL";
    }
    // Reached only by a value that matches none of the cases above.
    return "LEVEL";
}

// "2024-03-01 14:05:09.123" in local time.
std::string timeText(LogMessage::TimePoint time)
{
    using namespace std::chrono;
    // Rounding down keeps the remainder within 0 to 999 ms even before the epoch: -0.25 s becomes
    // second -1 and 750 ms, where truncation would give a negative fraction.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(time - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm local{};
    localtime_r(&whole, &local);
    std::array<char, 32> buffer{};
    const std::size_t length = std::strftime(buffer.data(), buffer.size(), "%Y-%m-%d %H:%M:%S", &local);
    std::array<char, 8> fraction{};
    std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>(milliseconds));
    return std::string(buffer.data(), length) + fraction.data();
}

// A separator carries neither time nor level.
std::string entryText(const LogMessage& message, std::size_t displayLength)
{
    if (message.isSeparator())
        return std::string(80, '-') + '\n';
    std::string entry = timeText(message.time());
    entry += ' ';
    entry += levelWord(message.level());
    entry += ' ';
    // Cut first, then escape: the limit counts the message's own characters, and no escape
    // sequence is split. The closing line break is added afterwards so that it stays a real one.
    entry += vk::toUtf8Replacing(KELMIRO::utils::escapeControlCharacters(
        KELMIRO::utils::cutForDisplay(message.getMessage(), displayLength)));
    entry += '\n';
    return entry;
}

// Appends the whole entry. A log that cannot take an entry does not stop the
// job: the entry is still emitted.
void writeEntry(int descriptor, std::string_view entry)
{
    // A write may take only part of the entry; the loop goes on with the rest.
    while (!entry.empty()) {
        const ssize_t written = ::write(descriptor, entry.data(), entry.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        entry.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

LoggingHandler::LoggingHandler() = default;

LoggingHandler::~LoggingHandler() = default;

void LoggingHandler::openLogFile(const std::filesystem::path& folder, const std::wstring& fileName)
{
    // Narrow paths are UTF-8 here; going through the text keeps the locale out.
    const std::filesystem::path path = folder / std::filesystem::path(vk::toUtf8Replacing(fileName));
    std::lock_guard guard(fileMutex);
    // The old file is given up first, so after a failed open no file is open and messages are only
    // emitted.
    file = vk::FileDescriptor();
    std::error_code error;
    file = vk::openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, error);
    // The mutex is still held here, so an override of logFileNotWritable must not log through this
    // handler.
    if (!file)
        logFileNotWritable(path, error);
}

void LoggingHandler::logFileNotWritable(const std::filesystem::path& path, std::error_code error) const
{
    throw std::filesystem::filesystem_error("cannot open the log file", path, error);
}

void LoggingHandler::closeLogFile()
{
    std::lock_guard guard(fileMutex);
    file = vk::FileDescriptor();
}

void LoggingHandler::logInfoMessage(const std::wstring& text)
{
    logMessage(std::make_shared<const LogMessage>(LogLevel::Info, text));
}

void LoggingHandler::logException(std::exception_ptr error)
{
    logMessage(std::make_shared<const LogMessage>(LogLevel::Error, std::move(error)));
}

void LoggingHandler::logSeparator()
{
    logMessage(std::make_shared<const LogMessage>(LogMessage::makeSeparator()));
}

void LoggingHandler::log(const std::wstring& text)
{
    logInfoMessage(text);
}

void LoggingHandler::logMessage(const MessagePointer& message)
{
    {
        // Held across the whole entry, so one written in several pieces is not mixed with another
        // thread's.
        std::lock_guard guard(fileMutex);
        if (file) {
            // Written per entry so the log survives a crash of the node.
            const std::string entry = entryText(*message, displayLength);
            writeEntry(file.get(), entry);
        }
    }
    // Outside the lock: a slot may log again.
    messageLogged(message);
}

} // namespace vk::logging
