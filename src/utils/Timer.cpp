/*
 * Measures time on the steady clock, which never runs backwards, so setting the system time does
 * not disturb it. A start of -1 marks a stopped timer, which returns just the accumulated time.
 */
#include "utils/Timer.h"

#include <chrono>

namespace KELMIRO::utils {

namespace {

std::int64_t nowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

Timer::Timer(bool enabled) : enabled(enabled) { reset(); }

void Timer::reset()
{
    start = enabled ? nowMilliseconds() : -1;
    accumulated = 0.0;
}

double Timer::elapsedSeconds() const
{
    if (start == -1)
        return accumulated;
    return static_cast<double>(nowMilliseconds() - start) / 1000.0 + accumulated;
}

} // namespace KELMIRO::utils
