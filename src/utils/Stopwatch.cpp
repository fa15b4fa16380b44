/*
 * Sums laps measured in steady-clock ticks, with a start tick of -1 marking a stopped watch.
 */
#include "utils/Stopwatch.h"

#include <chrono>

namespace KELMIRO::utils {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowTicks() { return Clock::now().time_since_epoch().count(); }

// With nanosecond ticks the period is 1 / 1000000000, so 1500000 ticks give 0.0015 s.
constexpr double secondsPerTick = static_cast<double>(Clock::period::num) / static_cast<double>(Clock::period::den);

} // namespace

Stopwatch::Stopwatch(bool enabled) : enabled(enabled) { reset(); }

void Stopwatch::reset()
{
    startTicks = enabled ? nowTicks() : -1;
    total = 0.0;
}

// On a running watch this drops the current lap, which has not been added to the total.
void Stopwatch::start() { startTicks = nowTicks(); }

double Stopwatch::stop()
{
    // Must come before the start tick is cleared, or the lap would read 0.
    total += lapSeconds();
    startTicks = -1;
    return total;
}

double Stopwatch::lapSeconds() const
{
    if (startTicks == -1)
        return 0.0;
    return static_cast<double>(nowTicks() - startTicks) * secondsPerTick;
}

double Stopwatch::elapsed() const { return lapSeconds() + total; }

std::int64_t Stopwatch::ticks() { return nowTicks(); }

double Stopwatch::seconds(std::int64_t tickCount) { return static_cast<double>(tickCount) * secondsPerTick; }

} // namespace KELMIRO::utils
