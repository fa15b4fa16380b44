/*
 * Builds log entries from text or a captured exception; the public constructors and makeSeparator
 * all end in the private constructor, so the time stamp is taken in one place.
 */
#include "vk/logging/LogMessage.h"

#include "vk/base/Utf8.h"
#include "vk/base/WideMessage.h"

#include <utility>

namespace vk::logging {
namespace {

std::wstring describe(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined behaviour, so it is answered before the try.
    if (!error)
        return L"Unknown exception.";
    try {
        // Rethrowing lets the handlers select by type. WideMessage must come first: an exception
        // that is also a std::exception would otherwise lose its wide text.
        std::rethrow_exception(error);
    } catch (const vk::WideMessage& exception) {
        // what() of these may be a lossy one-byte copy; the wide message is whole.
        return exception.message();
    } catch (const std::exception& exception) {
        return vk::fromUtf8OrLatin1(exception.what());
    } catch (...) {
        return L"Unknown exception.";
    }
}

LogMessage::TimePoint now()
{
    // The cast drops any fraction of a tick: 1250 ns becomes 12.
    return std::chrono::time_point_cast<LogMessage::Ticks>(std::chrono::system_clock::now());
}

} // namespace

LogMessage::LogMessage(LogLevel level, std::wstring text) : LogMessage(level, std::move(text), false) {}

LogMessage::LogMessage(LogLevel level, std::exception_ptr error) : LogMessage(level, describe(error), false) {}

LogMessage::LogMessage(LogLevel level, std::wstring text, bool separator)
    : created(now())
    , severity(level)
    , text(std::move(text))
    , separator(separator)
{
}

LogMessage LogMessage::makeSeparator()
{
    return LogMessage(LogLevel::Info, std::wstring(), true);
}

} // namespace vk::logging
