/*
 * Measures elapsed time for batch timers through an injectable clock, with one shared steady clock
 * as the fallback when the source passed in is null.
 */
#include "materials/ControlClock.h"

namespace Libraries::Materials::Control {

namespace {

class SteadyControlClock : public ControlClock
{
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

ControlClockPtr steadyControlClock()
{
    static const ControlClockPtr clock = std::make_shared<SteadyControlClock>();
    return clock;
}

BatchTimer::BatchTimer(ControlClockPtr source)
    : clock(source ? std::move(source) : steadyControlClock())
{
    // Must follow the initialisation of clock, which restart reads to fix the first start point.
    restart();
}

void BatchTimer::restart()
{
    start = clock->now();
}

double BatchTimer::elapsedMilliseconds() const
{
    return std::chrono::duration<double, std::milli>(clock->now() - start).count();
}

} // namespace Libraries::Materials::Control
