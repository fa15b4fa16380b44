#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace vk::CrashHandling {

// Reports an exception that escaped a thread body or a crash-safe call.
// Receives the thread (or call site) name and the escaped exception.
using CrashHandler = std::function<void(std::string_view where, std::exception_ptr error)>;

// Writes "<where>: <what>" to stderr; "Unknown exception" for non-std exceptions.
void HandleUncaughtThreadException(std::string_view where, std::exception_ptr error);

// The handler named threads use unless given another one.
CrashHandler GetDefaultCrashHandler();

// Text of an exception_ptr for reports: what() or "Unknown exception".
std::string describe(std::exception_ptr error);

// Runs body; an escaping exception goes to the handler and the fallback is returned.
template <typename Result, typename Body>
Result safeCall(std::string_view where, Result fallback, Body&& body) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        try {
            GetDefaultCrashHandler()(where, std::current_exception());
        } catch (...) {
        }
        return fallback;
    }
}

// Names the console as where a region's crash is reported.
struct CrashHandlerConsole
{
};

// Runs body as the crash-safe region `where`. Unlike safeCall it lets the
// body's exceptions through: the caller (a parallel loop collecting the
// errors of its threads) handles them. On this platform a crash is a signal
// that cannot be turned back into control flow, so nothing else is caught.
template <typename Handler, typename Body>
decltype(auto) SafeCallImpl(std::string_view where, Body&& body)
{
    static_cast<void>(where);
    return std::forward<Body>(body)();
}

} // namespace vk::CrashHandling
