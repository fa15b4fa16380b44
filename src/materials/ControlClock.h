#pragma once

#include <chrono>
#include <memory>

namespace Libraries::Materials::Control {

// Results of the background controllers go out at most this often, so a
// large run does not flood the listeners.
inline constexpr double batchPeriodMilliseconds = 500.0;

// The wall time that the batch timers of the background controllers read;
// tests inject one they advance themselves.
class ControlClock
{
public:
    virtual ~ControlClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
};

using ControlClockPtr = std::shared_ptr<const ControlClock>;

// std::chrono::steady_clock.
ControlClockPtr steadyControlClock();

// Milliseconds since a start point, restartable.
class BatchTimer
{
public:
    explicit BatchTimer(ControlClockPtr clock);
    void restart();
    double elapsedMilliseconds() const;

private:
    ControlClockPtr clock;
    std::chrono::steady_clock::time_point start;
};

} // namespace Libraries::Materials::Control
