#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <ratio>
#include <string>

namespace vk::logging {

// Severity of a log message; the job code creates Info and Error.
enum class LogLevel : std::int32_t
{
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Fatal = 5,
};

// One entry of a log: when it was made, how severe it is and its text. A
// separator is an entry of its own that only marks a section boundary.
class LogMessage
{
public:
    // System-clock time in 100-ns ticks since 1970-01-01 00:00 UTC.
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;

    LogMessage(LogLevel level, std::wstring text);
    // The text describes the exception: the wide message of the system's own
    // exceptions, what() (read as UTF-8) of other standard exceptions, and
    // "Unknown exception." for anything else or a null pointer.
    LogMessage(LogLevel level, std::exception_ptr error);

    static LogMessage makeSeparator();

    TimePoint time() const noexcept { return created; }
    LogLevel level() const noexcept { return severity; }
    const std::wstring& getMessage() const noexcept { return text; }
    bool isSeparator() const noexcept { return separator; }

private:
    LogMessage(LogLevel level, std::wstring text, bool separator);

    TimePoint created;
    LogLevel severity;
    std::wstring text;
    bool separator;
};

} // namespace vk::logging
