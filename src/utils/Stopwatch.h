#pragma once

#include <cstdint>

namespace KELMIRO::utils {

class TimingReport;

// A high-resolution wall-clock stopwatch that sums the laps it was running.
class Stopwatch
{
public:
    // Runs from construction when enabled.
    explicit Stopwatch(bool enabled = true);

    // Clears the total; runs again only when enabled.
    void reset();
    // Runs from now, whether enabled or not.
    void start();
    // Adds the running lap to the total and stops; returns the total.
    // Stopping a stopped stopwatch changes nothing.
    double stop();

    // Seconds of the running lap, 0 when stopped.
    double lapSeconds() const;
    // The total plus the running lap, in seconds.
    double elapsed() const;

    // One clock read, and the seconds of a difference of two: for callers
    // that time things run one after another with a read between each.
    static std::int64_t ticks();
    static double seconds(std::int64_t tickCount);

private:
    friend class TimingReport;

    std::int64_t startTicks = -1; // steady-clock ticks, -1 when stopped
    double total = 0.0;
    bool enabled;
};

} // namespace KELMIRO::utils
