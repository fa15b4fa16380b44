/*
 * Turns an escaped exception into one line on stderr and offers that as the default handler.
 */
#include "vk/base/CrashHandling.h"

#include <cstdio>
#include <stdexcept>

namespace vk::CrashHandling {

std::string describe(std::exception_ptr error)
{
    // std::rethrow_exception() must not be given a null pointer.
    if (!error)
        return "Unknown exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

// `where` need not end in a null character, so its length is passed along for "%.*s".
void HandleUncaughtThreadException(std::string_view where, std::exception_ptr error)
{
    const std::string text = describe(error);
    // stderr directly: the logger may be what failed.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(where.size()), where.data(), text.c_str());
    std::fflush(stderr);
}

CrashHandler GetDefaultCrashHandler()
{
    return &HandleUncaughtThreadException;
}

} // namespace vk::CrashHandling
